// The hardware sections of the configuration report in whole system-logs runs: shelves and cards, wired base
// stations with their radio and cable-delay tables, IP base stations with their synchronisation.
#include <gmock/gmock.h>

#include "filegen/sections.h"
#include "tests/filegen/scripted_system.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the whole system-logs job against a scripted system and looks at the files it delivers. A
// test changes model_ or replaces a responder in run_, calls RunToEnd, then searches the texts
// from Delivered. Responders are keyed by the event in the high byte and the sub-event in the low
// byte.
class HardwareReport : public testing::Test {
 protected:
  void SetUp() override {
    // Its Erlang week peaks from Saturday 23:45 with four quarters of 798 hundredths.
    ScriptSystem(run_);
    // The script shares ownership of model_, so what a test changes in it after SetUp is what the
    // run is answered with.
    ScriptHardware(run_, model_);
  }

  // Counts are taken before the start and only later entries are judged, so one test can call this
  // several times; files is cleared so that Delivered finds this run's output alone. The ASSERTs
  // leave only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE: without
  // that they would go on to search files that never came.
  void RunToEnd() {
    const size_t before = run_.statuses.size();
    const size_t traces = run_.traces.size();
    run_.files.clear();
    run_.StartSystemLogs();
    // A flood of requests also ends the wait, so a run that asks in circles stops early instead of
    // using up the time limit.
    const auto ended = [&] { return run_.statuses.size() > before || run_.requests.size() > kRunaway; };
    ASSERT_TRUE(run_.RunUntil(ended, std::chrono::seconds{1000}, std::chrono::seconds{10}))
        << run_.Progress();
    // RunUntil succeeds on a flood too; only a new status shows that the run really came to its
    // end.
    ASSERT_GT(run_.statuses.size(), before) << run_.Progress();
    ASSERT_EQ(run_.statuses.back(), 1);
    // Without the other shelves' generators a run of several is ended by its supervision.
    for (size_t i = traces; i < run_.traces.size() && model_->shelves.size() == 1; ++i)
      ASSERT_THAT(run_.traces[i], Not(HasSubstr("Back ground timer run out"))) << run_.Progress();
  }

  static constexpr size_t kRunaway = 30000;  // requests, where a run has some 3500

  // A missing file is a non-fatal failure and reads as empty text, so the checks that follow fail
  // or pass on "" and no null pointer is used. Line ends are turned from CR LF into LF, so the
  // expected texts are written with a plain \n.
  std::string Delivered(std::string_view name) {
    const TransferredFile* file = run_.File(name);
    EXPECT_TRUE(file) << name;
    return file ? ReplaceAll(file->content, "\r\n", "\n") : "";
  }

  std::shared_ptr<ScriptedHardware> model_ = std::make_shared<ScriptedHardware>();
  ScriptedRun run_;
};

TEST_F(HardwareReport, ShelfTableShowsTemperaturesAndChecksCardsAndSupplies) {
  ScriptedShelf& shelf = model_->shelves[0];
  // The value is in thousandths of a degree Celsius: 53.0 C, 326.15 K shown as 326.1, and 53 * 1.8
  // + 32 = 127.4 F. It must not bring the heat warning, while 53100 in the next test must.
  shelf.temperature = 53000;
  shelf.power = {1, 0, 0, 0};  // no extra supply for the line card's base stations
  // Index 0 is slot 1. The report evens out the case of the editions, so pcs03ba is shown as
  // PCS03Ba; 06ab lacks the PCS prefix, stays without it as 06Ab and is called a format error.
  shelf.cards[0] = {"WN04", "PCS06A_"};
  shelf.cards[1] = {"TL20", "pcs03ba"};
  shelf.cards[2] = {"PV24", "PCS01Bc"};
  shelf.cards[3] = {"WN04", "06ab"};
  ASSERT_NO_FATAL_FAILURE(RunToEnd());

  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration, HasSubstr("CPU card in shelf number 1 is without link interface. \n\n"));
  EXPECT_THAT(configuration, HasSubstr("Shelf number                 : 1 \n"));
  EXPECT_THAT(configuration, HasSubstr("Flash program date & time    : 2015-03-12T14:05 \n"));
  EXPECT_THAT(configuration, HasSubstr("System ARI in use            : 10443200024  [EIC: 1234] \n"));
  EXPECT_THAT(configuration,
              HasSubstr("---Hardware Configuration---\nShelf number             |     1      |\n"));
  EXPECT_THAT(configuration, HasSubstr("Backplane HW pcs         | PCS05Ab    |\n"));
  EXPECT_THAT(configuration, HasSubstr("Temperature Kelvin       |    326.1   |\n"));
  EXPECT_THAT(configuration, HasSubstr("Celsius (Centigrade)     |     53.0   |\n"));
  EXPECT_THAT(configuration, HasSubstr("Fahrenheit               |    127.4   |\n"));
  EXPECT_THAT(configuration, HasSubstr("Card 2 - Card type       | TL20       |\n"));
  EXPECT_THAT(configuration, HasSubstr("Card 2 - HW pcs          | PCS03Ba    |\n"));
  EXPECT_THAT(configuration, HasSubstr("Card 4 - HW pcs          | 06Ab       |\n"));
  EXPECT_THAT(configuration,
              HasSubstr("backplane   ( hardware PCS05Ab ) : 0123 4567 89AB CDEF  2011-04-05 10:11:12 \n"));
  EXPECT_THAT(configuration,
              HasSubstr("CPU card    ( hardware PCS03B_ ) : ---  ---  ---  ---   2012-01-02 \n"));
  EXPECT_THAT(configuration,
              HasSubstr("Interface card 1 (WN04  PCS06A_) : FFFF FFFF 0000 1111  2014-02-03 \n"));

  const std::string warnings = Delivered("Warnings.txt");
  EXPECT_THAT(warnings,
              HasSubstr("Runtime firmware: 14205700 PCS22Aa  \nFirmware build time: 2015-03-12T14:05 \n"));
  // The spelling has to be the program's own: with "too hot" this negative check would pass
  // whatever the report said.
  EXPECT_THAT(warnings, Not(HasSubstr("to hot")));
  EXPECT_THAT(warnings,
              HasSubstr("AB card in shelf number 1, slot 2 is an old version (edition \"PCS03Ba\")"));
  EXPECT_THAT(warnings, HasSubstr("PV24 card in shelf number 1, slot 3 is a version (edition \"PCS01Bc\")"));
  EXPECT_THAT(warnings, HasSubstr("BIF card in shelf number 1, slot 4 (edition \"06Ab\" - format error )"));
  // Slots 1 and 4 hold the two WN04 cards, the ones whose base stations need the supply that is
  // switched off above.
  for (const int slot : {1, 4}) {
    EXPECT_THAT(warnings,
                HasSubstr(Format("connected to WN04 card in shelf number 1, slot %d is missing!", slot)));
  }
  // The CPU card's number is all dashes and that of card 1 starts with FFFF FFFF. The
  // configuration prints both as they came, and the warnings name both.
  EXPECT_THAT(warnings,
              HasSubstr("CPU card in shelf 1 has P-ID number ---  ---  ---  ---; it is must likely"));
  EXPECT_THAT(warnings, HasSubstr("Card in position 1 in shelf 1 hasn't a proper P-ID number"));
  EXPECT_THAT(warnings, Not(HasSubstr("CPU card in Shelf 1 (edition")));  // the current CPU card

  // The analog card's settings and the media card's addresses are asked for.
  EXPECT_EQ(run_.Count(CardConfigurationEvent, 0x20), 1u);
  EXPECT_EQ(run_.Count(SystemOptionsEvent, 0x88), 2u);

  const std::string index = Delivered("read_me.txt");
  EXPECT_THAT(index, HasSubstr(" 1: \""));
  EXPECT_THAT(index, HasSubstr("configuration.txt\"   \n"));
  EXPECT_THAT(index, HasSubstr("eng1.tar.gz\" \n"));
  EXPECT_THAT(index, HasSubstr("Busy hour starts on Saturday at 23:45:00 (2.00 Erl) \n\n\n"));
}

// Two shelves; the second runs too hot, carries the same firmware in another edition and has no sensor.
TEST_F(HardwareReport, HeatAndFirmwareWarningsNameTheirShelf) {
  model_->shelves.resize(2);
  model_->shelves[0].temperature = 53100;
  // Minus one means no reading. It must not be taken for a temperature, so only the first shelf,
  // at 53.1, is named as hot.
  model_->shelves[1].temperature = -1;
  // The warning needs both halves: the same part number 14205700 on the two shelves and a
  // different PCS, here PCS21Aa against the first shelf's PCS22Aa.
  model_->shelves[1].pcs = "PCS21Aa";
  model_->shelves[1].part_number = "14205700";
  // Type 2 gives the 5400-300 column heading and the sentence about the reduced shelf.
  model_->shelves[1].type = 2;
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const std::string warnings = Delivered("Warnings.txt");
  EXPECT_THAT(warnings, HasSubstr("Shelf number 1 is to hot ( 53.1 Celsius)"));
  EXPECT_THAT(warnings, Not(HasSubstr("Shelf number 2 is to hot")));
  EXPECT_THAT(warnings,
              HasSubstr("Firmware on CPU card in Shelf 2 has same part number (14205700) as firmware on "
                        "CPU card in shelf 1, but the PCS is different (\"PCS21Aa\" <> \"PCS22Aa\")"));
  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration, HasSubstr("Shelf type               |   5400     |  5400-300  |\n"));
  EXPECT_THAT(configuration, HasSubstr("Backup of main ps        | off        | --         |\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Shelf number 2 is a reduced version of the corvanix DECT server 5400 shelf "
                        "called corvanix DECT server 5400 Light"));
  const std::string index = Delivered("read_me.txt");
  EXPECT_THAT(index, HasSubstr("eng2.tar.gz\" \n"));

  // Without a software part number the ARI still stands on its own line.
  model_->shelves.resize(1);
  model_->shelves[0].part_number.clear();
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  EXPECT_THAT(Delivered("configuration.txt"),
              HasSubstr("System ARI in use            : 10443200024  [EIC: 1234] \n"));
  EXPECT_THAT(Delivered("configuration.txt"), Not(HasSubstr("Flash firmware part number")));
}

// Makes entries for base stations of foreign systems. Each has its own fpn, so none can be merged
// with another as a duplicate, and the signal climbs by one from 40: a count of 45 gives 40 to 84.
// The rssi is one byte, so a count above 216 would wrap.
std::vector<RadioEntry> Aliens(int count) {
  std::vector<RadioEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({.ari_class = 1,
                       .emc = 0x2000,
                       .fpn = static_cast<uint32_t>(0x100 + i),
                       .rpn = 3,
                       .rssi = static_cast<uint8_t>(40 + i)});
  return entries;
}

// A media card whose configuration gives no address may well have one: its status tells.
TEST_F(HardwareReport, AMediaCardWithoutAConfiguredAddressIsWarnedOfOnlyWhenItsStatusShowsNone) {
  // Index 2 is the third slot, which the warning calls card 3.
  model_->shelves[0].cards[2] = {"PV24", "PCS02Ab"};
  for (const bool has_address : {true, false}) {
    // Replaces the scripted answer to the configuration request. The first two bytes of the
    // request are echoed, and only a request whose second byte is 0 gets an address; the others
    // get an empty text, so for the media card the status has to decide.
    run_.responders[SystemOptionsEvent << 8 | 0x88] = [](EmdSubEvent, ByteView payload) {
      wire::Writer out;
      out.bytes(payload.first(2)).u8(0).text(payload[1] == 0 ? "192.168.0.10" : "");
      for (const char* text : {"192.168.0.1", "255.255.255.0", "STATIC"}) out.text(text);
      return std::vector<ScriptedAnswer>{{0x89, out.ToBytes()}};
    };
    // The status answer holds an "inet addr:" entry only in the first round. has_address is
    // captured by value because the responder stays in run_ after the loop variable is gone.
    run_.responders[SystemOptionsEvent << 8 | 0x9C] = [has_address](EmdSubEvent, ByteView payload) {
      wire::Writer out;
      out.bytes(payload.first(2))
          .u8(0)
          .text(has_address ? "eth0  inet addr:192.168.0.20  Bcast:192.168.0.255\n"
                            : "eth0  Link encap:Ethernet\n");
      return std::vector<ScriptedAnswer>{{0x9D, out.ToBytes()}};
    };
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    // Compared with the flag in both directions: the warning must come without an address and must
    // stay away with one.
    EXPECT_EQ(Contains(Delivered("Warnings.txt"), "Can't read IP address from card 3 in shelf 1"),
              !has_address)
        << has_address;
  }
}

TEST_F(HardwareReport, WiredBaseStationsRowsRadioTablesAndCableDelays) {
  // Base stations 9 to 13 hang on this card in slot 2. Without it their RPNs would match no card.
  model_->shelves[0].cards[1] = {"WN04", "PCS06A_"};
  // RFP 9 and 10 carry the same 45 foreign stations but differ in band and firmware; 11 is an
  // older type with a delay value but no delay counts; 12 sees one entry for each judgement on the
  // own system's table; 13 has an unwritten hardware PCS.
  model_->wired = {
      {.rfp = 9,
       .band = 4,
       .cable_delay = 23,
       .delays = {{20, 1}, {21, 5}, {22, 7}, {23, 9}},
       .alien = Aliens(45)},
      {.rfp = 10,
       .pcs = "PCS: 12A_",
       .band = 0,
       .delays = {{20, 5}, {21, 7}, {22, 1}, {23, 9}},
       .alien = Aliens(45)},
      {.rfp = 11, .part_number = "PN:90000420", .pcs = "PCS: 07", .band = 0, .cable_delay = 7},
      {.rfp = 12,
       .own = {{.rpn = 13, .rssi = 70},
               {.rpn = 12 + 64, .rssi = 71},
               {.rpn = 12, .rssi = 72},
               {.ari_class = 0, .rpn = 9, .rssi = 73},
               {.rpn = 200, .rssi = 74}}},
      // A hardware PCS never written: the bytes of an empty memory.
      {.rfp = 13, .part_number = "PN:90000500", .hw_pcs = "\xff\xff\xff\xff"},
  };
  ASSERT_NO_FATAL_FAILURE(RunToEnd());

  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration, HasSubstr("Connected wired digital base stations: \n"));
  EXPECT_THAT(
      configuration,
      HasSubstr("  9/009h   9/09h  90000600     15A_    BSG6-Q      03Ab    23           USA/CA. DECT 6.0   "
                "100 mW    Not relevant   ABCD 0102 0304 0506    No          ---- ---- --- \n"));
  EXPECT_THAT(
      configuration,
      HasSubstr(" 11/00Bh  11/0Bh  90000420     07      BSG4-QA     ----    7            1G8 Europe DECT    "
                "default   Odd            ---- ---- ---- ----  Not possible  ---- ---- --- \n"));
  // The four 0xFF bytes come out as blanks, so the columns after them keep their place; the next
  // check makes sure that no raw byte gets into the report.
  EXPECT_THAT(configuration, HasSubstr(" 13/00Dh  13/0Dh  90000500     15A_    BSG5-Q              0  "));
  EXPECT_THAT(configuration, Not(HasSubstr("\xff")));
  EXPECT_THAT(configuration, HasSubstr("Other DECT system(s) detected by RFP 9 (009) (RPN 9/009h):  \n"));
  EXPECT_THAT(configuration, HasSubstr("\nRSSI interval   Number of alien base stations"));
  EXPECT_THAT(configuration, HasSubstr(" 00101h    13/0Dh     70   \n"));
  // Seen from RFP 12: 76 is its own number plus 64, the offset case, and 12 is its own number on
  // another station, the duplicate case. 13 is an ordinary neighbour and gets no remark.
  EXPECT_THAT(configuration, HasSubstr(" 00101h    76/4Ch     71 WARNING - offset 64 problem \n"));
  EXPECT_THAT(configuration, HasSubstr(" 00101h    12/0Ch     72 ERROR !!!!!- DUPLICATE RPN \n"));

  const std::string warnings = Delivered("Warnings.txt");
  EXPECT_THAT(warnings,
              HasSubstr("Extreme high number (45) of base stations belonging to other DECT systems; "
                        "detected by RFP 9 (009h)"));
  // The capital H matters: "Extreme high number" does not contain "High number", so this cannot be
  // met by the stronger warning. The same 45 stations are extreme for RFP 9, with band 4, and only
  // high for RFP 10, with band 0.
  EXPECT_THAT(warnings,
              HasSubstr("High number (45) of base stations belonging to other DECT systems; detected by "
                        "RFP 10 (00Ah)"));
  EXPECT_THAT(warnings,
              Not(HasSubstr("Extreme high number (45) of base stations belonging to other DECT systems; "
                            "detected by RFP 10")));
  EXPECT_THAT(warnings, HasSubstr("You should consider updating firmware in RFP 10 (00Ah)"));
  EXPECT_THAT(warnings, HasSubstr("Be aware that RFP 11 (00Bh) does NOT support CLMS Broadcast"));
  // This is the entry with ari_class 0; its RPN 9 is otherwise a valid one on the card.
  EXPECT_THAT(warnings,
              HasSubstr("Error: RPN (Radio Part Number) 9/09h seen by RFP 12/00Ch, but class is A"));
  EXPECT_THAT(warnings,
              HasSubstr("RPN (Radio Part Number) 200 (C8h) seen by RFP 12 (00Ch), but no matching BIF "
                        "card and not belonging to an IP-RFP, so it must be a repeater."));
  // RPN 13 belongs to a base station on the card in slot 2, so it is not taken for a repeater as
  // 200 is.
  EXPECT_THAT(warnings, Not(HasSubstr("RPN (Radio Part Number) 13 (0Dh) seen by RFP 12")));
  // Delay counts 1, 5, 7, 9 are unstable; 5, 7, 1, 9 are too.
  EXPECT_THAT(warnings, HasSubstr("Cable Delay Value for RFP 9 (009h) may be unstable"));
  EXPECT_THAT(warnings, HasSubstr("Cable Delay Value for RFP 10 (00Ah) may be unstable"));

  const std::string statistics = Delivered("statistics.txt");
  // The card's pairs count from RFP 8, so 9 is the second, A2, and 11 the fourth, A4.
  EXPECT_THAT(statistics, HasSubstr("RFP 009 (009h) shelf 1, Card 2, connector/pair A2 :\n"
                                    "Cable delay values  :   020      021      022      023    \n"
                                    "Number of times seen: 00000001 00000005 00000007 00000009 \n"
                                    "Unstable Cable Delay Value"));
  // RFP 11 has a current delay of 7, but the table is built from the counts, and it has none.
  EXPECT_THAT(statistics, HasSubstr("RFP 011 (00Bh) shelf 1, Card 2, connector/pair A4 : No data \n"));
}

// The last base station's slot answer too short to name it still ends the walk, without a row of noise.
TEST_F(HardwareReport, ALastSlotAnswerTooShortToNameItsRfpStillEndsTheWalk) {
  model_->shelves[0].cards[1] = {"WN04", "PCS06A_"};
  // RFP 11 is the last of the two, so no later answer could end the walk in its place.
  model_->wired = {{.rfp = 9}, {.rfp = 11, .part_number = "PN:90000420", .pcs = "PCS: 07"}};
  run_.responders[RfpManagementEvent << 8 | 0x38] = [](EmdSubEvent, ByteView payload) {
    const uint16_t rfp = wire::Reader{payload}.le16();
    // The number takes two bytes and this answer has only one, so it cannot be matched to RFP 11
    // by its content.
    if (rfp == 11) return std::vector<ScriptedAnswer>{{0x39, Bytes{0x0B}}};
    return std::vector<ScriptedAnswer>{{0x39, wire::Writer{}.le16(rfp).u8(0).u8(1).ToBytes()}};
  };
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const std::string configuration = Delivered("configuration.txt");
  // RFP 9 was answered in full and keeps its normal row; the row below has wider spacing, which
  // tells the leftover list from this one.
  EXPECT_THAT(configuration, HasSubstr("  9/009h   9/09h  90000600 "));
  // Unlisted, RFP 11 comes in the rows of those left over.
  EXPECT_THAT(configuration, HasSubstr(" 11/00Bh    11/0Bh   90000420 "));
}

// An answer to the other systems' table too short to say which table it is still answers that one: the RFP's
// own table is asked for after it, under its own heading.
TEST_F(HardwareReport, AShortAnswerToTheOtherSystemsTableDoesNotSkipTheOwnTable) {
  model_->shelves[0].cards[1] = {"WN04", "PCS06A_"};
  model_->wired = {{.rfp = 9, .own = {{.rpn = 13, .rssi = 70}}}};
  // Copies the scripted responder before it is replaced, so the new one can pass other requests on
  // without calling itself. at() throws if the script had set none.
  const Responder tables = run_.responders.at(RfpManagementEvent << 8 | 0x3A);
  run_.responders[RfpManagementEvent << 8 | 0x3A] = [tables](EmdSubEvent sub_event, ByteView payload) {
    // The third request byte selects the table, 1 being that of the other systems. The reply stops
    // after three bytes, before it would say which table it holds.
    if (payload.size() > 2 && payload[2] == 1) return std::vector<ScriptedAnswer>{{0x3B, Bytes{9, 0, 0}}};
    return tables(sub_event, payload);
  };
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration,
              HasSubstr("Other DECT system(s) detected by RFP 9 (009) (RPN 9/009h):  No data\n"));
  EXPECT_THAT(configuration,
              HasSubstr("belonging to this installation detected by RFP 9/009h (RPN 9/009h):  \n"));
  EXPECT_THAT(configuration, HasSubstr(" 00101h    13/0Dh     70   \n"));
  // One request for each table: the short answer causes neither a repeat nor a skip.
  EXPECT_EQ(run_.Count(RfpManagementEvent, 0x3A), 2u);
}

// Card numbers come from answers, a shelf or slot of 0 or 255 among them, and find no card.
TEST(CardTypeAt, IsEmptyOutsideTheShelvesAndTheirSlots) {
  // Indexes count from zero, so a 0 in an answer arrives as -1 and a 255 as 254. The two middle
  // pairs are the first index past each end.
  for (const auto& [shelf, card] :
       {std::pair{-1, 0}, {0, -1}, {kMaxShelves, 0}, {0, kSlotsPerShelf}, {254, 254}})
    EXPECT_EQ(filegen::CardTypeAt(shelf, card), "") << shelf << "/" << card;
}

TEST_F(HardwareReport, IpBaseStationsSourcesAndLoops) {
  // 512 and 513 take their timing from each other, a loop. 514 hears its primary at 68 and its
  // secondary at 75, both weak. 515 hears RPN 7 at 76, which is enough. 516 names itself and so is
  // the master. 517 is on LAN timing, and its source at 50 would be weak by radio rules.
  model_->ip = {
      {.rfp = 512, .rpn = 1, .primary = 2, .secondary = 2, .heard = {{2, 80}}},
      {.rfp = 513, .rpn = 2, .primary = 1, .secondary = 1, .heard = {{1, 80}}},
      {.rfp = 514, .rpn = 3, .primary = 4, .secondary = 5, .heard = {{4, 68}, {5, 75}}},
      {.rfp = 515, .rpn = 4, .primary = 7, .secondary = 7, .heard = {{7, 76}}},
      {.rfp = 516, .rpn = 7, .primary = 7, .secondary = 7, .heard = {}},
      {.rfp = 517, .rpn = 8, .primary = 9, .secondary = 9, .sync = "lan", .sync_type = 2, .heard = {{9, 50}}},
  };
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration, HasSubstr("\nConfigured IP base stations: \n"));
  EXPECT_THAT(configuration,
              HasSubstr("516/204h    7/07h       Radio           PCS01A_    PCS08B_    0011aabb22334455"));
  EXPECT_THAT(configuration, HasSubstr("192.168.0.16  (Synch master)\n"));
  EXPECT_THAT(configuration, HasSubstr("\n     4/04h     68         0     ( primary synch source )\n"));
  EXPECT_THAT(configuration, HasSubstr("RFP 516 (204h) [rpn 7] is a synch master \n"));
  // Sources are given by RPN and reported by base station: RPN 7 is looked up and found to be RFP
  // 516, or 204h.
  EXPECT_THAT(configuration, HasSubstr("RFP 515 (203h) [rpn 4] synch source options: 516/204h[7]; \n"));

  const std::string warnings = Delivered("Warnings.txt");
  for (const char* looped : {"IP-RFP 512 (200h) [rpn 1]", "IP-RFP 513 (201h) [rpn 2]"})
    EXPECT_THAT(warnings, HasSubstr(Format("The synchronization chain for %s is a possible loop", looped)));
  // The chain from 514 goes by RPN 4 to RPN 7 and ends there at the master. The master's reference
  // to itself must not count as a loop either.
  EXPECT_THAT(warnings, Not(HasSubstr("chain for IP-RFP 514")));
  EXPECT_THAT(warnings, Not(HasSubstr("chain for IP-RFP 516")));
  EXPECT_THAT(warnings,
              HasSubstr("IP-RFP 514 (202h) [rpn 3] primary synch source rpn 4 is far too weak. RSSI value "
                        "is 68 dB"));
  EXPECT_THAT(warnings,
              HasSubstr("IP-RFP 514 (202h) [rpn 3] second synch source rpn 5 is too weak. RSSI value is "
                        "75 dB"));
  // 76 passes where 68 and 75 were reported, so this guards the edge of the limit.
  EXPECT_THAT(warnings, Not(HasSubstr("IP-RFP 515 (203h) [rpn 4] primary synch source")));
  // The master hears nobody, and as its own source it must not be reported for a missing or weak
  // one.
  EXPECT_THAT(warnings, Not(HasSubstr("[rpn 7]: Primary synch source")));
  // LAN synchronisation is not checked.
  EXPECT_THAT(warnings, Not(HasSubstr("IP-RFP 517")));
  EXPECT_THAT(configuration, Not(HasSubstr("RFP 517 (205h) [rpn 8] synch source options")));
}

}  // namespace
}  // namespace test
