// The hardware sections of a system-logs run on a whole shelf whose hardware is simulated: the board with an
// RFP line card and an analog card, wired base stations at the line card's ports and IP base stations on the
// test's own event loop. What the report says of them is what the real server processes have learnt.
#include <gmock/gmock.h>

#include <list>

#include "host/radio/ip_base_station.h"
#include "host/radio/wired_base_station.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/rfp_management.h"
#include "tests/filegen/logs_client.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr uint8_t kLineCardSlot = 0;  // card 1 of the shelf
constexpr uint8_t kAnalogCardSlot = 2;
constexpr size_t kAliens = 45;
constexpr uint8_t kUsBand = 4;  // DECT 6.0
constexpr uint8_t kEuropeBand = 0;
constexpr size_t kIpRecordSize = 209;
constexpr uint16_t kLinePorts = 8;
constexpr unsigned kRfpPower = 0x0008;              // of a port's control register
constexpr unsigned kCdvBeyondTheStatistics = 2400;  // raw, a delay of 213

// Fixed parts of another system, all heard well.
std::vector<std::pair<Octets<5>, uint8_t>> Aliens() {
  std::vector<std::pair<Octets<5>, uint8_t>> heard;
  for (size_t i = 0; i < kAliens; ++i)
    heard.push_back({Octets<5>{0x10, 0x98, 0x70, static_cast<uint8_t>(i), 0x08}, 30});
  return heard;
}

// An IP base station by its RPN, the RPN of its source, and the level at which it hears that source.
struct IpBase {
  uint8_t rpn;
  uint8_t source;
  uint8_t level;
};

class SimulatedHardware : public testing::Test {
 protected:
  // The test's own loop runs the simulated base stations while the whole sandbox's clock moves on. The steps
  // are short because the server gives a wired RFP two seconds to answer a read of its memory, and the
  // answer takes a few steps: the card's driver polls only as the clock moves.
  [[nodiscard]] static bool Until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds step = 500ms) {
    return JumpUntil(
        [&] {
          const auto end = std::chrono::steady_clock::now() + 20ms;
          while (std::chrono::steady_clock::now() < end) QSFRunOnce(2ms);
          return condition();
        },
        limit, step);
  }

  static void Pass(std::chrono::milliseconds time) {
    const auto end = GetClock() + time;
    EXPECT_TRUE(Until([&] { return GetClock() >= end; }, time + 1s));
  }

  radio::WiredBaseStation& AddWiredBase(uint16_t port, uint8_t band) {
    return *wired_.emplace_back(std::make_unique<radio::WiredBaseStation>(radio::WiredBaseStationOptions{
        .index = static_cast<uint16_t>(kLineCardSlot * 8 + port),
        .card_slot = kLineCardSlot,
        .part_number = "PN:90000600",
        .pcs = "PCS: 15A_",
        .memory = {{0x0E, band}, {0x0F, 0}, {0x12, 0x22}, {0x29, 0}, {0x39, 0xFF}, {0x3A, 0x95}},
        .heard = Aliens(),
        .channels = 4}));
  }

  radio::IpBaseStation& AddIpBase(const IpBase& base) {
    return *ip_.emplace_back(std::make_unique<radio::IpBaseStation>(radio::IpBaseStationOptions{
        .serial = 2001 + static_cast<uint32_t>(ip_.size()),
        .address = SockAddr::FromIpv4(0x7F000010 + static_cast<uint32_t>(ip_.size())),
        .neighbours = {base.source},
        .levels = {{base.source, base.level}}}));
  }

  // The RFP numbers of the IP base stations, by serial number, as the server lists them.
  static std::map<uint32_t, uint16_t> IpRfps(EmdConnection& emd) {
    std::map<uint32_t, uint16_t> rfps;
    emd.Send(AdminOptionsEvent, IP_RFP_LIST_REQ);
    for (bool last = false; !last;) {
      const Bytes answer = emd.Await(AdminOptionsEvent, IP_RFP_LIST_REQ + 1);
      wire::Reader in{answer};
      last = in.u8() != 0 || !in.ok();
      const uint16_t count = in.le16();
      for (uint16_t n = 0; n < count && in.remaining() >= kIpRecordSize; ++n) {
        wire::Reader record{in.bytes(kIpRecordSize)};
        const uint16_t rfp = record.le16();
        record.u8();
        rfps[record.le32()] = rfp;
      }
    }
    return rfps;
  }

  // Air synchronisation on that source, at both priorities.
  static void SetSource(EmdConnection& emd, uint16_t rfp, const IpBase& base) {
    IpRfpSaveReq save{};
    save.rfp = rfp;
    save.description = Format("desk %u", base.rpn);
    save.rpn = base.rpn;
    save.primary_sync_rpn = base.source;
    save.secondary_sync_rpn = base.source;
    const Bytes answer = emd.Ask(AdminOptionsEvent, IP_RFP_SAVE_REQ, wire::BytesOf(save));
    EXPECT_EQ(answer, wire::Writer{}.le16(rfp).u8(0).ToBytes()) << "RFP " << rfp;
  }

  std::vector<std::unique_ptr<radio::WiredBaseStation>> wired_;
  std::vector<std::unique_ptr<radio::IpBaseStation>> ip_;
};

// Two wired base stations of generation 6 hear 45 fixed parts of another system, one on the US band and one
// on the European. Three IP base stations: RPNs 5 and 6 take each other as source, 7 takes 5, and each hears
// its source at its own level.
TEST_F(SimulatedHardware, TheReportDescribesTheBaseStationsAndCardsAsTheServerKnowsThem) {
  Shelf shelf{
      {.board = {"--card", Format("%u=rfp", kLineCardSlot), "--card", Format("%u=analog", kAnalogCardSlot)}}};
  ASSERT_TRUE(shelf.FinishStartUp());
  shelf.board().Operate(Format("card %u cdv 1 1500", kLineCardSlot));
  shelf.board().Operate(Format("card %u cdv 2 2100", kLineCardSlot));
  radio::WiredBaseStation& europe = AddWiredBase(1, kEuropeBand);
  radio::WiredBaseStation& us = AddWiredBase(2, kUsBand);
  ASSERT_TRUE(Until([&] { return europe.is_up() && us.is_up(); }, 2min));
  Pass(20s);  // the server checks their memory

  const IpBase bases[] = {{.rpn = 5, .source = 6, .level = 68},
                          {.rpn = 6, .source = 5, .level = 75},
                          {.rpn = 7, .source = 5, .level = 76}};
  for (const IpBase& base : bases) AddIpBase(base);
  ASSERT_TRUE(
      Until([&] { return std::all_of(ip_.begin(), ip_.end(), [](auto& b) { return b->is_up(); }); }, 2min));
  {
    EmdConnection emd;
    const std::map<uint32_t, uint16_t> rfps = IpRfps(emd);
    ASSERT_EQ(rfps.size(), std::size(bases));
    size_t i = 0;
    for (const auto& [serial, rfp] : rfps) SetSource(emd, rfp, bases[i++]);
  }
  ASSERT_TRUE(Until(
      [&] {
        for (size_t i = 0; i < ip_.size(); ++i)
          if (!ip_[i]->is_up() || ip_[i]->rpn() != bases[i].rpn) return false;
        return true;
      },
      2min));

  // The server's walks ask for the radio tables, the other systems' one every second walk.
  ASSERT_TRUE(
      Until([&] { return us.rssi_table_requests() >= 2 && europe.rssi_table_requests() >= 2; }, 15min, 5s));

  LogsClient client;
  client.Start();
  ASSERT_TRUE(Until([&] { return client.Serve(); }, 60min));
  const std::string configuration = client.File("configuration.txt");
  const std::string warnings = client.File("Warnings.txt");

  // The wired base stations' rows: model, band and cable delay.
  EXPECT_THAT(configuration, HasSubstr("  1/001h   1/01h  90000600     15A_    BSG6-Q  "));
  EXPECT_THAT(configuration, HasSubstr("  99           1G8 Europe DECT    250 mW "));
  EXPECT_THAT(configuration, HasSubstr("  2/002h   2/02h  90000600     15A_    BSG6-Q  "));
  EXPECT_THAT(configuration, HasSubstr("  175          USA/CA. DECT 6.0   100 mW "));
  EXPECT_THAT(warnings,
              HasSubstr("Extreme high number (45) of base stations belonging to other DECT systems; "
                        "detected by RFP 2 (002h)"))
      << warnings;
  EXPECT_THAT(warnings, HasSubstr("High number (45) of base stations belonging to other DECT systems; "
                                  "detected by RFP 1 (001h)"));
  EXPECT_THAT(warnings, Not(HasSubstr("Extreme high number (45) of base stations belonging to other DECT "
                                      "systems; detected by RFP 1")));

  // The IP base stations' sources.
  for (const char* looped : {"IP-RFP 512 (200h) [rpn 5]", "IP-RFP 513 (201h) [rpn 6]"})
    EXPECT_THAT(warnings, HasSubstr(Format("The synchronization chain for %s is a possible loop", looped)));
  EXPECT_THAT(warnings, Not(HasSubstr("chain for IP-RFP 514")));
  EXPECT_THAT(warnings, HasSubstr("IP-RFP 512 (200h) [rpn 5] primary synch source rpn 6 is far too weak. "
                                  "RSSI value is 68 dB"));
  EXPECT_THAT(warnings, HasSubstr("IP-RFP 513 (201h) [rpn 6] primary synch source rpn 5 is too weak. RSSI "
                                  "value is 75 dB"));
  EXPECT_THAT(warnings, Not(HasSubstr("IP-RFP 514 (202h) [rpn 7] primary synch source")));

  // The cards are of current editions, as their EEPROMs say.
  EXPECT_THAT(configuration, HasSubstr("Card 1 - HW pcs          | PCS03A_    |"));
  EXPECT_THAT(configuration, HasSubstr("Card 3 - HW pcs          | PCS04A_    |"));
  EXPECT_THAT(warnings, Not(HasSubstr("BIF card in shelf number 1")));
  EXPECT_THAT(warnings, Not(HasSubstr("AB card in shelf number 1")));

  // The analog card, as the server reads its settings.
  EXPECT_THAT(configuration,
              HasSubstr("\n--- Analogue Card Configuration ---\nShelf number                  :      1\n"
                        "Card number                   :      3\n"));
  EXPECT_THAT(configuration, HasSubstr("Clip type                     :      1 (FSK Bell Core)\n"));
}

// The card measures the cable delay of one port after the other, each after 1600 of its polls, and passes
// over the ports that are switched off. A line whose delay keeps changing, so that more than two of its
// values were each seen more than twice, is warned of. The other ports are disabled, as an operator does
// with the ports that have no base station, so that a sample takes some 13 s of the clock and not 100.
TEST_F(SimulatedHardware, ACableDelayThatKeepsChangingIsWarnedOfAsUnstable) {
  Shelf shelf{{.board = {"--card", Format("%u=rfp", kLineCardSlot)}}};
  ASSERT_TRUE(shelf.FinishStartUp());
  struct Delay {
    unsigned cdv;  // what the card's register holds
    uint8_t value;
    uint32_t times;
  };
  const Delay delays[] = {{1495, 99, 1}, {1582, 110, 5}, {1676, 122, 7}, {1534, 104, 9}};
  constexpr uint16_t kStationPort = 1;
  const auto set_cdv = [&](unsigned raw) {
    shelf.board().Operate(Format("card %u cdv %u %u", kLineCardSlot, kStationPort, raw));
  };
  set_cdv(delays[0].cdv);
  radio::WiredBaseStation& base = AddWiredBase(kStationPort, kEuropeBand);
  ASSERT_TRUE(Until([&] { return base.is_up(); }, 2min));

  EmdConnection emd;
  const auto powered = [&](uint16_t port) {
    const std::string control = shelf.board().Operate(Format("card %u port %u", kLineCardSlot, port));
    return (std::stoul(control, nullptr, 16) & kRfpPower) != 0;
  };
  for (uint16_t port = 0; port < kLinePorts; ++port) {
    if (port == kStationPort) continue;
    const uint16_t rfp = kLineCardSlot * kLinePorts + port;
    EXPECT_EQ(emd.Ask(RfpManagementEvent, RfpPortEnableReq, wire::Writer{}.le16(rfp).u8(0).view()),
              wire::Writer{}.le16(rfp).u8(kRfpResultDone).ToBytes());
  }
  ASSERT_TRUE(Until(
      [&] {
        for (uint16_t port = 0; port < kLinePorts; ++port) {
          if (powered(port) != (port == kStationPort)) return false;
        }
        return true;
      },
      1min));

  const auto histogram = [&] {
    const uint16_t rfp = kLineCardSlot * kLinePorts + kStationPort;
    return emd.Ask(RfpManagementEvent, RfpL2StatisticsReq, wire::Writer{}.le16(rfp).view());
  };
  const auto times_seen = [&](uint8_t value) {
    const Bytes answer = histogram();
    wire::Reader in{answer};
    in.le16();
    while (in.remaining() >= 5) {
      const uint8_t seen = in.u8();
      const uint32_t times = in.le32();
      if (seen == value) return times;
    }
    return 0u;
  };
  // Steps well below a sample's time, so that no sample is taken between the last count and the change.
  for (const Delay& delay : delays) {
    set_cdv(delay.cdv);
    ASSERT_TRUE(Until([&] { return times_seen(delay.value) >= delay.times; }, 5min, 1s))
        << +delay.value << ": " << wire::ToHex(histogram());
    EXPECT_EQ(times_seen(delay.value), delay.times) << +delay.value;
  }
  // Then a delay beyond what the statistics keep (above 199), so that the report, which takes a while of the
  // clock, finds the counts as they are.
  set_cdv(kCdvBeyondTheStatistics);

  LogsClient client;
  client.Start();
  ASSERT_TRUE(Until([&] { return client.Serve(); }, 60min));
  EXPECT_THAT(client.File("statistics.txt"),
              HasSubstr("RFP 001 (001h) shelf 1, Card 1, connector/pair A2 :\n"
                        "Cable delay values  :   099      104      110      122    \n"
                        "Number of times seen: 00000001 00000009 00000005 00000007 \n"
                        "Unstable Cable Delay Value indicates a cable or connector issue \n"));
  EXPECT_THAT(client.File("Warnings.txt"), HasSubstr("Cable Delay Value for RFP 1 (001h) may be unstable"));
}

}  // namespace
}  // namespace test
