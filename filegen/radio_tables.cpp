// What the wired base stations hear: the tables of base stations of this installation and of other DECT
// systems that the two newest generations keep, and the statistics of the cable delay that every RFP reads
// at its line card. Each answer asks for the next table, so that one RFP is walked at a time.
#include "filegen/hardware.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/emd/rfp_management.h"

namespace filegen {
namespace hw {
namespace {

constexpr uint8_t kOwnSystem = 0;
constexpr uint8_t kOtherSystems = 1;
constexpr uint8_t kClassA = 0;
constexpr uint8_t kClassB = 1;
constexpr uint8_t kSecondPair = 4;
constexpr size_t kEntrySize = 9;
constexpr size_t kCableDelayEntrySize = 5;
constexpr int kColumnLineEvery = 20;
constexpr uint8_t kDect6Band = 4;
constexpr uint32_t kManyAliensNoted = 15;
constexpr size_t kHistogramAbove = 20;

struct RadioEntry {
  uint8_t age;  // hours
  uint8_t ari_class;
  uint16_t emc;  // EMC for class A, EIC for class B
  uint32_t fpn;
  uint8_t rpn;
  uint8_t rssi;  // dB
};

// The limits of "high", "problematic" and "extreme", above which a count of alien base stations falls.
struct AlienLimits {
  uint32_t high;
  uint32_t problematic;
  uint32_t extreme;
};
constexpr AlienLimits kDect6Limits = {20, 28, 40};
constexpr AlienLimits kOtherBandLimits = {40, 56, 80};

void CannotOpen(int line, const char* path) {
  FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, line, path);
}

void Append(const char* path, const std::string& text, int line) {
  if (ReportFile file{path}) {
    file.Write(text);
  } else {
    CannotOpen(line, path);
  }
}

char ClassLetter(uint8_t code) { return static_cast<char>('A' + code); }
bool SameLow6(unsigned a, unsigned b) { return (a & 0x3F) == (b & 0x3F); }

struct Rfpi {
  uint64_t value;
  unsigned lower12;
};

Rfpi RfpiOf(const RadioEntry& e) {
  if (e.ari_class == kClassA) return {(uint64_t{e.emc} << 17) + e.fpn, (e.fpn * 8 + e.rpn) % 4096};
  return {(e.fpn + (uint64_t{1} << 28) + (uint64_t{e.emc} << 12)) * 4, (e.fpn * 256 + e.rpn) % 4096};
}

// The RSSI counts of one table, from the weakest interval up.
struct Histogram {
  std::array<uint32_t, 6> counts{};
  void Add(uint8_t rssi) {
    const size_t interval = rssi < 51    ? 0
                            : rssi <= 60 ? 1
                            : rssi <= 70 ? 2
                            : rssi <= 80 ? 3
                            : rssi <= 90 ? 4
                                         : 5;
    ++counts[interval];
  }
};

void ExplainAliens() {
  HardwareTables& hw = Hardware();
  if (hw.alien_explained) return;
  hw.alien_explained = true;
  AddWarning("In some situations the DECT standard is only using the lower 12 bit of RFPI.\n");
  AddWarning(
      "Residential (Class A) DECT uses the lower 3 bit for RPN, so residential DECT the lower 9 bit of the "
      "ARI has "
      "to be a match \n");
  AddWarning(
      "Multi cell DECT (Class B) uses the lower 8 bit for RPN, so only the lower 4 bit of an ARI has to "
      "match, "
      "before it can create a problem.\n");
  AddWarning(
      "In location registration (Handset power on) this can result in loss of subscription in handset\n");
  AddWarning(
      "Out going call: Handset can try on wrong DECT system, depending on setting in that system either "
      "fails, "
      "loss subscription or ...\n");
  AddWarning(
      "In coming call: Handset from alien system can steal the call, and at least our handset doesn't get "
      "the call "
      "(probably doesn't even start to ring) \n");
}

void WriteAlienEntry(std::string& out, uint16_t r, const RadioEntry& e, const Rfpi& rfpi) {
  out +=
      Format("  %c    %04Xh  %05Xh  %02Xh    %3d \n", ClassLetter(e.ari_class), e.emc, e.fpn, e.rpn, e.rssi);
  if ((rfpi.lower12 & 0xFF) != r || (rfpi.lower12 >> 8) != Hardware().ari_digit) return;
  const std::string text = Format(
      "Alien system %011llo %03d (lower 12 bit 0x%03X) can generate loss of subscription in handsets or make "
      "call "
      "setup fail, when trying to make calls on our RFP %d (%03X) \n",
      static_cast<unsigned long long>(rfpi.value), e.rpn, rfpi.lower12, r, r);
  out += text;
  AddWarning(text);
  ExplainAliens();
}

bool LineCardInSlot(int shelf, int slot) { return IsLineCardType(CardTypeAt(shelf - 1, slot - 1)); }

// A class B base station of this installation that no line card and no IP base station can be.
void CheckRepeater(uint16_t r, uint8_t rpn) {
  const HardwareTables& hw = Hardware();
  const int slot = (rpn / 8) % 8 + 1;
  const int shelf = rpn / 64 + 1;
  if (LineCardInSlot(shelf, slot) || LineCardInSlot(shelf + 4, slot) || hw.rpn_used[rpn]) return;
  AddWarning(
      Format("RPN (Radio Part Number) %d (%02Xh) seen by RFP %d (%03Xh), but no matching BIF card and not "
             "belonging to an IP-RFP, so it must be a repeater.",
             rpn, rpn, r, r));
  AddWarning("Please check the repeater for HW & SW PCS and for which RPN it is \"connected\" to \n");
  for (int s = 1; s <= kMaxShelves; ++s) {
    if (LineCardInSlot(s, slot)) return;
  }
  for (int offset = 0; offset < 256; offset += 64) {
    if (hw.rpn_used[rpn % 64 + offset]) return;
  }
  AddWarning(
      Format("No BIF card to drive a RFP nor an IP-RFP, that can give the right RPN offset for the assumed "
             "WRFP %d (%02Xh)\n",
             rpn, rpn));
}

// Returns whether the entry is one more base station of the installation.
bool WriteOwnEntry(std::string& out, uint16_t r, const RadioEntry& e) {
  const uint8_t own_rpn = r % 256;
  if (e.ari_class != kClassB) {
    AddWarning(Format("Error: RPN (Radio Part Number) %d/%02Xh seen by RFP %d/%03Xh, but class is %c \n",
                      e.rpn, e.rpn, r, r, ClassLetter(e.ari_class)));
  } else {
    CheckRepeater(r, e.rpn);
  }
  const bool offset = Hardware().rfp_offset;
  const bool duplicate = e.rpn == own_rpn;
  const bool low6 = SameLow6(e.rpn, own_rpn);
  const char* note = duplicate         ? "ERROR !!!!!- DUPLICATE RPN"
                     : !offset && low6 ? "WARNING - offset 64 problem"
                                       : " ";
  out += Format(" %05Xh   %3d/%02Xh    %3d %s \n", e.fpn, e.rpn, e.rpn, e.rssi, note);
  if (!low6) return true;
  const char* seen = duplicate ? " DUPLICATE RPN" : !offset ? "RFP/WRFP with offset 64, 128 or 192" : " ";
  AddWarning(Format("Digital RFP: %03d/%03X  RPN: %d/%02Xh  RSSI: %3d - has seen RPN %3d/%02X %s \n", r, r,
                    own_rpn, own_rpn, e.rssi, e.rpn, e.rpn, seen));
  return false;
}

void JudgeAliens(std::string& out, uint16_t r, uint32_t n, size_t entries, const Histogram& histogram) {
  if (n > kManyAliensNoted) out += Format("%d (alien) RFPI seen by RFP %d (0x%03X) \n", n, r, r);
  const AlienLimits& limits = Hardware().rfps[r].band == kDect6Band ? kDect6Limits : kOtherBandLimits;
  std::string judged;
  if (n > limits.extreme) {
    judged = Format(
        "Extreme high number (%d) of base stations belonging to other DECT systems; detected by RFP %d "
        "(%03Xh) \n",
        n, r, r);
  } else if (n > limits.problematic) {
    judged = Format(
        "Problematic high number (%d) of base stations belonging to other DECT systems; detected by RFP "
        "%d (%03Xh) \n",
        n, r, r);
  } else if (n > limits.high) {
    judged = Format(
        "High number (%d) of base stations belonging to other DECT systems; detected by RFP %d (%03Xh) \n", n,
        r, r);
  }
  if (!judged.empty()) {
    AddWarning(judged);
    out += "Detecting high number of base stations belonging to other DECT systems\n";
    Run().many_alien_rfps = true;
  }
  if (n == 0) return;
  out += "RFPI will stay in list as long as it has been seen within the last 7 days. \n";
  if (entries <= kHistogramAbove) return;
  const auto& c = histogram.counts;
  out += "\nRSSI interval   Number of alien base stations";
  out += Format("\nAbove 90 dB . . . : %3d", c[5]);
  out += Format("\nbetween 81 & 90 dB: %3d", c[4]);
  out += Format("\nbetween 71 & 80 dB: %3d", c[3]);
  out += Format("\nbetween 61 & 70 dB: %3d", c[2]);
  out += Format("\nbetween 51 & 60 dB: %3d", c[1]);
  out += Format("\nbelow 51 dB . . . : %3d\n", c[0]);
}

void RequestRssi(uint16_t rfp, uint8_t kind) {
  Hardware().radio_rfp = rfp;
  Hardware().radio_table = kind;
  SendEmdRequest(RfpManagementEvent, RfpRssiTableReadReq, wire::Writer{}.le16(rfp).u8(kind).view());
}

std::optional<uint16_t> NextReadable(uint16_t from) {
  for (uint16_t m = from; m < kRfps; ++m) {
    if (Hardware().rfps[m].radio_tables) return m;
  }
  return std::nullopt;
}

std::string ConnectorOf(uint16_t r) {
  const int c = r % 8;
  return c < 4 ? Format("A%d", c + 1) : Format("B%d", c - 3);
}

void WriteCableDelayIntroduction() {
  Append(
      kStatisticsFile,
      " \n \n"
      "When a RFP boots up, the cable delay value is read and controlled, that value is the used until RFP "
      "powers "
      "down.\n"
      "To control the installation quality, the server continues to read the cable delay values and \n"
      "collect those values in a statistic. If the cable delay value for a RFP is NOT stable then there is a "
      "problem\n"
      "with either cable, connectors or electromagnetic interference/pollution\n"
      "List of different Cable Delay Values readings for each RFP cable\n"
      " \n",
      __LINE__);
}

}  // namespace

void HandleCableDelayTable(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t requested = hw.cable_delay_rfp;
  uint16_t r = in.le16();
  if (!in.ok()) r = requested;
  const size_t entries = r < kRfps ? in.remaining() / kCableDelayEntrySize : 0;
  if (r >= kRfps || !InCollectionRun()) {
    if (r < kRfps) FactsOf(r).cable_delay_difference = 0;
    return RequestCableDelayTable(static_cast<uint16_t>(requested + 1));
  }
  const bool second_pair = LineStateOf(r) == kSecondPair;
  const uint16_t shown = second_pair ? r ^ 1 : r;
  std::string out = Format(second_pair ? "RFP %03d (%03Xh) 2nd pair shelf %d, Card %d, connector/pair %s"
                                       : "RFP %03d (%03Xh) shelf %d, Card %d, connector/pair %s",
                           shown, shown, r / 64 + 1, (r / 8) % 8 + 1, ConnectorOf(r).c_str());
  if (entries == 0) {
    out += " : No data \n";
  } else {
    std::string values, counts;
    int unstable = 0;
    for (size_t i = 0; i < entries; ++i) {
      values += Format("  %03d    ", in.u8());
      const uint32_t seen = in.le32();
      counts += Format("%08u ", seen);
      if (seen > 2) ++unstable;
    }
    out += " :\n";
    out += Format("Cable delay values  : %s\n", values.c_str());
    out += Format("Number of times seen: %s\n", counts.c_str());
    if (unstable > 2) {
      out += "Unstable Cable Delay Value indicates a cable or connector issue \n";
      AddWarning(Format(second_pair
                            ? "Cable Delay Value for 2nd pair on RFP %d (%03Xh) may be unstable - please "
                              "check cable (CAT5)& connectors \n"
                            : "Cable Delay Value for RFP %d (%03Xh) may be unstable - please check cable "
                              "(CAT5)& connectors \n",
                        shown, shown));
    }
  }
  out += " \n";
  Append(kStatisticsFile, out, __LINE__);
  FactsOf(r).cable_delay_difference = static_cast<int>(entries);
  RequestCableDelayTable(static_cast<uint16_t>(r + 1));
}

void HandleRssiTable(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  uint16_t r = in.le16();
  const uint8_t error = in.u8();
  uint8_t kind = in.u8();
  // An answer too short to name its RFP and table answers the request, so the walk goes on from there.
  if (!in.ok()) kind = hw.radio_table;
  if (!in.ok() || r >= kRfps) r = hw.radio_rfp;
  const uint16_t rpn = r % 256;
  std::string out =
      kind == kOtherSystems
          ? Format("\n\n   Other DECT system(s) detected by RFP %d (%03X) (RPN %d/%03Xh): ", r, r, rpn, rpn)
          : Format(
                "\n   Base station(s) or repeater(s) belonging to this installation detected by RFP "
                "%d/%03Xh (RPN %d/%03Xh): ",
                r, r, rpn, rpn);
  const size_t entries = in.remaining() / kEntrySize;
  uint32_t counted = 0;
  Histogram histogram;
  if (error != 0) {
    out += Format(" Error %d\n", error);
  } else if (entries == 0) {
    out += " No data\n";
  } else {
    out += " \n";
    bool invalid_seen = false;
    for (size_t i = 0; i < entries; ++i) {
      if (i % kColumnLineEvery == 0) {
        out += kind == kOtherSystems ? "Age hours     RFPI        Class  EMC/IEC  FPN   RPN    RSSI (dB)\n"
                                     : "Age hours     RFPI           FPN    RPN/RPN    RSSI (dB)\n";
      }
      RadioEntry e{};
      e.age = in.u8();
      e.ari_class = in.u8();
      e.emc = in.le16();
      e.fpn = in.le16() | uint32_t{in.u8()} << 16;
      e.rpn = in.u8();
      e.rssi = in.u8();
      histogram.Add(e.rssi);
      invalid_seen = invalid_seen || (e.ari_class != kClassA && e.ari_class != kClassB);
      if (invalid_seen) {
        out += Format("RFPI: error ARI class=%c EMC/EIC=%04Xh, FPN=%05Xh, RPN=%2d/%02Xh : RSSI = %d \n",
                      ClassLetter(e.ari_class), e.emc, e.fpn, e.rpn, e.rpn, e.rssi);
        continue;
      }
      const Rfpi rfpi = RfpiOf(e);
      out += Format("  %3d     %011llo %03d ", e.age, static_cast<unsigned long long>(rfpi.value), e.rpn);
      if (kind == kOtherSystems) {
        WriteAlienEntry(out, r, e, rfpi);
        ++counted;
      } else if (WriteOwnEntry(out, r, e)) {
        ++counted;
      }
    }
  }
  RfpRecord& record = hw.rfps[r];
  if (kind != kOtherSystems) {
    Append(kConfigurationFile, out, __LINE__);
    record.own_count = counted;
    FactsOf(r).own_rfps_seen = static_cast<int>(counted);
    return RequestAlienRssi(static_cast<uint16_t>(r + 1));
  }
  JudgeAliens(out, r, counted, entries, histogram);
  Append(kConfigurationFile, out, __LINE__);
  record.alien_count = counted;
  FactsOf(r).alien_rfps_seen = static_cast<int>(counted);
  RequestOwnRssi(r);
}

void HandleRfpSystemConfig(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t error = in.u8();
  const uint8_t offset_mode = in.u8();
  if (in.ok() && error == 0) Hardware().rfp_offset = offset_mode == 1;
  ReportSequencer();
}

void RequestOwnRssi(uint16_t rfp) {
  if (const auto m = NextReadable(rfp)) return RequestRssi(*m, kOwnSystem);
  FileGenTrace(5, " ", "No more RFP to read own RSSI from (%d)\n", rfp);
  ReportSequencer();
}

}  // namespace hw

using namespace hw;

void RequestAlienRssi(uint16_t rfp) {
  if (const auto m = NextReadable(rfp)) {
    RequestRssi(*m, kOtherSystems);
    return FileGenTrace(5, " ", "RFPRssiTabelGetReq (Alien RPN)  sent for RFP %d \n", *m);
  }
  FileGenTrace(2, " ", "No more RFP to read Alien RSSI from (%d)\n", rfp);
  ReadOwnRssiTableLanRfp(kFirstIpRfp);
}

void RequestCableDelayTable(uint16_t rfp) {
  HardwareTables& hw = Hardware();
  if (rfp == 0 && InCollectionRun()) WriteCableDelayIntroduction();
  for (uint32_t m = rfp; m < kRfps; ++m) {
    if (hw.rfps[m].part_number.empty() && LineStateOf(static_cast<uint16_t>(m)) != kSecondPair) continue;
    hw.cable_delay_rfp = static_cast<uint16_t>(m);
    return SendEmdRequest(RfpManagementEvent, RfpL2StatisticsReq,
                          wire::Writer{}.le16(static_cast<uint16_t>(m)).view());
  }
  ReportSequencer();
}

// The answers of base-station management, each to its section.
void OnRfpConfiguration(const EmdMessage& answer) {
  struct Row {
    EmdEvent event;
    EmdSubEvent sub_event;
    AnswerHandler handler;
  };
  // clang-format off
  static constexpr Row kRows[] = {
      {SystemOptionsEvent, 0x37, HandleCableDelayValues},
      {SystemOptionsEvent, 0x49, HandleRfpPnPcs},
      {RfpManagementEvent, 0x33, HandleFrequencyBand},
      {RfpManagementEvent, 0x39, HandleAirTimeSlot},
      {RfpManagementEvent, 0x3B, HandleRssiTable},
      {RfpManagementEvent, 0x3D, HandleRfpHwPcs},
      {RfpManagementEvent, 0x3F, HandleCableDelayTable},
      {RfpManagementEvent, 0x49, HandleRfpPid},
      {RfpManagementEvent, 0x4D, HandleTxPower},
      {RfpManagementEvent, 0x51, HandlePortEnable},
      {RfpManagementEvent, 0x55, HandleHwStatus},
      {RfpManagementEvent, 0x61, HandleRfpSystemConfig},
  };
  // clang-format on
  for (const Row& row : kRows) {
    if (row.event == answer.event && row.sub_event == answer.sub_event) return row.handler(answer);
  }
}

}  // namespace filegen
