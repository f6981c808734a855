// The wired base stations of the configuration report: their part numbers and editions, and the table of
// connected base stations, gathered by a chain of requests that asks one RFP for one item at a time.
#include "filegen/hardware.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/emd/rfp_management.h"
#include "proto/rfp_models.h"

namespace filegen {
namespace hw {
namespace {

// Collects data on the wired base stations into the shared Hardware() tables and prints them as
// rows of the configuration report. Answers with part numbers and cable delays carry many RFPs and
// a last flag; port and hardware status are walked RFP by RFP, each answer triggering the next
// request. The band walk visits the RFPs that have a part number, takes newer models through
// hardware PCS, TX power and P-ID, then asks for the slot mode, whose answer prints the row. Part
// numbers must therefore be stored before the band walk, and cable delays and hardware status
// before the rows. Each walk or list hands control back through ReportSequencer().
constexpr size_t kTextSize = 19;
constexpr size_t kHwPcsSize = 5;
// The blanks matter: WriteRfpRow looks at the fourth character of the model, and a blank there
// sorts below '5', so an unknown model gets dashes for its P-ID.
constexpr char kUnknownModelText[] = "    ?      ";
constexpr char kNoHwPcs[] = " ?  ";
constexpr char kNoPid[] = "---- ---- ----";
constexpr char kTwoPointFourGhz[] = "2G4 DECT";
constexpr uint8_t kNormalPower = 250;  // mW
constexpr uint8_t kNormalDect6Power = 100;

// The models that the report tells apart, by their place in the common table.
constexpr const RfpModel& kG6 = RfpModelTable[0];
constexpr const RfpModel& kG5 = RfpModelTable[1];
constexpr const RfpModel& kG4M = RfpModelTable[2];
constexpr const RfpModel& kG4I = RfpModelTable[3];
constexpr std::string_view kG3Model = RfpModelTable[5].name;
constexpr size_t kGenerationPrefix = 4;
constexpr std::string_view kG2Model = kVeryOldRfpModel;
constexpr char kG2Note[] = "Base stations of generation 2 are no longer produced and can not be repaired.\n";

// Frequency bands.
constexpr uint8_t kEurope = 0;
constexpr uint8_t kOldChina = 1;
constexpr uint8_t kSouthAmerica = 2;
constexpr uint8_t kTaiwan = 3;
constexpr uint8_t kDect6 = 4;
constexpr uint8_t kTwoPointFour = 128;
// Stored by HandleFrequencyBand when the answer is unusable. It matches no case in BandText or
// TxPowerText, so the row shows "Unknown frequency" and no band-specific power.
constexpr uint8_t kBandError = 255;

// Slot modes.
constexpr uint8_t kEven = 0;
constexpr uint8_t kOdd = 1;
constexpr uint8_t kFollowsRpn = 2;
constexpr uint8_t kFollowsRpnToo = 128;
constexpr uint8_t kNotRelevant = 255;

// Compares the first four characters only, so variants that share a generation prefix count as the
// same generation. IsPart is the exact test, by part number. An empty model matches nothing and
// does not throw, since position 0 is valid in an empty string.
bool IsModel(const std::string& model, const RfpModel& generation) {
  return model.compare(0, kGenerationPrefix, generation.name.substr(0, kGenerationPrefix)) == 0;
}
bool IsNewest(const std::string& model) { return IsModel(model, kG6) || IsModel(model, kG5); }
bool IsPart(const std::string& part_number, const RfpModel& model) {
  return part_number == RfpPartNumberDigits(model);
}

// What an RFP answers carries first; the chain's own RFP when the answer is too short to say.
uint16_t AnsweredRfp(wire::Reader& in, uint16_t expected) {
  // The number is read even when it ends up unused, because the callers go on reading the fields
  // behind it. After a short read the reader stays failed, so their own in.ok() checks still see
  // it.
  const uint16_t rfp = in.le16();
  return in.ok() && rfp < kRfps ? rfp : expected;
}

Bytes RfpNumber(uint16_t rfp) { return wire::Writer{}.le16(rfp).ToBytes(); }

void Ask(EmdSubEvent sub_event, uint16_t rfp) {
  SendEmdRequest(RfpManagementEvent, sub_event, RfpNumber(rfp));
}

// Digits first: the RFP sends its texts as "PN:90000600" and "PCS: 12A_".
std::string FromFirstDigit(std::string_view text) {
  // Drops the label in front: "PCS: 12A_" becomes "12A_". The tests on the first two characters of
  // the PCS depend on this. A text without a digit gives an empty string, which the rest of the
  // code takes as not known.
  const size_t digit = text.find_first_of("0123456789");
  return digit == std::string_view::npos ? "" : std::string{text.substr(digit, kTextSize)};
}

std::string_view ModelOf(const std::string& part_number) {
  for (const RfpModel& model : RfpModelTable) {
    if (IsPart(part_number, model)) return model.name;
  }
  return kUnknownModelText;
}

bool SupportsClmsBroadcast(const std::string& part_number, const std::string& pcs) {
  if (IsPart(part_number, kG6) || IsPart(part_number, kG5)) return true;
  // A G4I qualifies from PCS 11 on: "11A" passes, "10B" does not.
  return IsPart(part_number, kG4I) && LeadingNumber(pcs) > 10;
}

// Expects r.model, r.part_number and r.sw_pcs to be filled in already, and may replace the first
// two. The PCS prefix can overrule the model found from the part number, so the checks on the
// model further down work with the corrected value.
void CheckRfpEditions(uint16_t rfp, RfpRecord& r) {
  RunRecord& run = Run();
  if (!r.sw_pcs.empty() && r.part_number.empty()) {
    // A placeholder instead of an empty part number keeps the RFP in the report:
    // RequestFrequencyBand and ListRemainingRfps both skip records whose part number is empty.
    r.part_number = "-----";
    if (r.sw_pcs.starts_with("03") || r.sw_pcs.starts_with("04")) {
      r.model = kG3Model;
      AddWarning(
          Format("RFP %d is an very old base station (%s PCS %s) and you should consider replacing it with "
                 "a newer version \n",
                 rfp, r.model.c_str(), r.sw_pcs.c_str()));
      run.very_old_rfps = true;
    }
  } else if (r.model == kG3Model && !r.sw_pcs.empty()) {
    AddWarning(
        Format("RFP %d is an very old %s base station (PCS %s) and you should consider replacing it with a "
               "newer version \n",
               rfp, std::string{kG3Model}.c_str(), r.sw_pcs.c_str()));
    run.very_old_rfps = true;
  }
  if (r.sw_pcs.starts_with("02")) {
    r.model = kG2Model;
    AddWarning(Format(
        "RFP %d is an very old base station (%s PCS %s) and you will probably have handover issues! %s", rfp,
        r.model.c_str(), r.sw_pcs.c_str(), kG2Note));
  }
  // Editions are compared as text, which gives numeric order as long as both have two digits: "09"
  // < "12" < "14". A G5 at "12B" gets no advice, while a G6 at "12B" does.
  const std::string_view edition = std::string_view{r.sw_pcs}.substr(0, 2);
  const bool old_g5 = IsModel(r.model, kG5) && edition < "12";
  const bool old_g6 = IsModel(r.model, kG6) && edition < "14";
  if (old_g5 || old_g6) {
    AddWarning(Format("You should consider updating firmware in RFP %d (%03Xh)\n", rfp, rfp));
    (old_g5 ? run.g5_update_advised : run.g6_update_advised) = true;
  }
  if (!SupportsClmsBroadcast(r.part_number, r.sw_pcs)) {
    AddWarning(
        Format("Be aware that RFP %d (%03Xh) does NOT support CLMS Broadcast (like MSFClmsFixedReq and "
               "SMSSetupReq to group or all) \n",
               rfp, rfp));
  }
  if (Hardware().tx_power_configured && !IsNewest(r.model)) {
    AddWarning(
        Format("Be aware that RFP %d (%03Xh) does NOT support TX power level adjustment \n", rfp, rfp));
  }
}

// --- The table of connected base stations

// A hardware PCS that was never written reads as the bytes of an empty memory, which become blanks too.
std::string HwPcsCell(const RfpRecord& r) {
  if (!IsPart(r.part_number, kG6) && !IsPart(r.part_number, kG5)) return "----";
  std::string cell = r.hw_pcs;
  // At most two trailing blanks go, and before the loop below makes new ones, so blanks that stand
  // for unwritten bytes stay in the cell.
  for (int i = 0; i < 2 && !cell.empty() && cell.back() == ' '; ++i) cell.pop_back();
  for (char& c : cell) {
    // The cast is needed where char is signed: a byte of 0xFF would be -1 there and would not
    // compare above 'z'.
    if (static_cast<unsigned char>(c) > 'z') c = ' ';
  }
  return cell;
}

const char* BandText(const RfpRecord& r) {
  // This model is named by its part number, whatever band value was stored for it.
  if (IsPart(r.part_number, kG4M)) return kTwoPointFourGhz;
  switch (r.band) {
    case kEurope: return "1G8 Europe DECT";
    case kOldChina: return "Old China DECT";
    case kSouthAmerica: return "1G9 South American";
    case kTaiwan: return "Taiwan DECT";
    case kDect6: return "USA/CA. DECT 6.0";
    case kTwoPointFour: return kTwoPointFourGhz;
    default: return "Unknown frequency";
  }
}

std::string TxPowerText(const RfpRecord& r) {
  // Both levels at zero means that no adjustment is known. This is tested before model and band,
  // so a G4M without levels also shows "default" and not dashes.
  const bool set = r.dect_tx_power != 0 || r.dect6_tx_power != 0;
  if (!set) return "default";
  if (IsPart(r.part_number, kG4M)) return "-----";
  // Relies on the band numbers: 0 to 3 are the bands that use the DECT level, while 4 has a level
  // of its own. The 2.4 GHz value 128 and the error value 255 fall through to the dashes.
  if (r.band <= kTaiwan) return Format("%d mW", r.dect_tx_power);
  if (r.band == kDect6) return Format("%d mW", r.dect6_tx_power);
  return "-----";
}

const char* SlotText(uint8_t mode) {
  switch (mode) {
    case kEven: return "Even ";
    case kOdd: return "Odd ";
    case kFollowsRpn:
    case kFollowsRpnToo: return "Follows RPN";
    case kNotRelevant: return "Not relevant";
    default: return "Unknown";
  }
}

const char* ChannelsText(const RfpRecord& r) {
  // HandleHwStatus fills this array: wired channels at 0, channels at 1, a derived value at 2 and
  // the antenna at 3. Combinations not listed here, such as a record without a status, show
  // dashes.
  const uint8_t wired = r.hw_status[0];
  const uint8_t channels = r.hw_status[1];
  if (channels == 4) return "4 ch., 4 ch. wired";
  if (channels == 8 && wired == 4) return "8 ch., 4 ch. wired !!";
  if (channels == 8 && wired == 8) return "8 ch., 8 ch. wired";
  return "---- ---- ---";
}

void WriteTableHeading(ReportFile& file) {
  file.Write("Connected wired digital base stations: \n");
  file.Print("%-10s%-8s%-13s%-8s%-12s%-8s%-13s%-19s%-10s%-21s%-15s%-19s%-6s", "RFP no.", "RPN", "SW part no.",
             "SW PCS", "Generation", "HW PCS", "Cable delay", "Frequency band", "TX power", "Odd/Even slot",
             "P-ID", "Ext. Antenna", "Channels\n");
}

void WriteRfpRow(ReportFile& file, uint16_t rfp, uint8_t slot_mode) {
  const RfpRecord& r = Hardware().rfps[rfp];
  // The RPN is the low byte of the RFP number: RFP 300 (12Ch) has RPN 44 (2Ch).
  const uint16_t rpn = rfp % 256;
  if (IsPart(r.part_number, kG6) || IsPart(r.part_number, kG4M)) slot_mode = kNotRelevant;
  file.Print("%-9s%-9s", Format("%3d/%03Xh", rfp, rfp).c_str(), Format("%3d/%02Xh", rpn, rpn).c_str());
  file.Print("%-13s%-8s%-12s%-8s%-13s", r.part_number.c_str(), r.sw_pcs.c_str(), r.model.c_str(),
             HwPcsCell(r).c_str(), std::to_string(r.cable_delay).c_str());
  file.Print("%-19s", BandText(r));
  file.Print("%-7s   ", TxPowerText(r).c_str());
  file.Print("%-13s ", SlotText(slot_mode));
  // The fourth character of the model is compared as a character, and the size test keeps the
  // index valid for shorter names. Below '5' the P-ID column gets dashes instead of r.pid.
  if (r.model.size() > 3 && r.model[3] < '5') {
    file.Write(" ---- ---- ---- ----  ");
  } else {
    file.Print(" %s  ", r.pid.c_str());
  }
  if (IsModel(r.model, kG6)) {
    file.Print("  %-9s  ", r.hw_status[3] == 1 ? "Yes" : "No");
  } else {
    file.Print("%-12s ", "Not possible");
  }
  file.Print(" %-13s \n", ChannelsText(r));
}

// Catches the RFPs that have a part number but got no row from HandleAirTimeSlot, for example
// because their slot answer carried an error. Their lines are shorter, without slot mode, P-ID or
// channels. If the file can't be opened it returns after a trace, and the caller still moves the
// report on.
void ListRemainingRfps() {
  HardwareTables& hw = Hardware();
  ReportFile file{kConfigurationFile};
  if (!file) return FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, __LINE__, kConfigurationFile);
  for (uint16_t rfp = 0; rfp < kRfps; ++rfp) {
    RfpRecord& r = hw.rfps[rfp];
    if (r.part_number.empty() || r.listed) continue;
    if (IsPart(r.part_number, kG6) || IsPart(r.part_number, kG5)) r.radio_tables = true;
    file.Print("%3d/%03Xh   %3d/%02Xh  ", rfp, rfp, rfp % 256, rfp % 256);
    file.Print(" %-14s %-6s %-17s   %s    %7d    ", r.part_number.c_str(), r.sw_pcs.c_str(), r.model.c_str(),
               HwPcsCell(r).c_str(), r.cable_delay);
    if (IsPart(r.part_number, kG4M)) {
      file.Print("%-17s %s  %s \n", kTwoPointFourGhz, "default", "Not relevant");
    } else {
      file.Write(" \n");
    }
  }
}

// --- The chain of one RFP's items

void RequestRfpHwPcs(uint16_t rfp) { Ask(RfpHardwarePcsReq, rfp); }
void RequestTxPower(uint16_t rfp) { Ask(RfpTxLevelsReq, rfp); }
void RequestRfpPid(uint16_t rfp) { Ask(RfpNvmBlockReq, rfp); }
void RequestAirTimeSlot(uint16_t rfp) { Ask(RfpTimeslotReadReq, rfp); }

// The last items of an RFP, and the next RFP's band, are asked together.
void NextRfpOfChain(uint16_t rfp) {
  // The slot request has to go first: the next call may set band_chain_finished, and the slot
  // answer of the last RFP is then what ends the walk. That call also moves band_rfp on, so a slot
  // answer is matched by the RFP number it carries.
  RequestAirTimeSlot(rfp);
  RequestFrequencyBand(static_cast<uint16_t>(rfp + 1));
}

}  // namespace

void HandleRfpPnPcs(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const bool last = in.u8() != 0 || !in.ok();  // an answer too short for its flag ends the list
  bool first = true;
  // Outside a collection run the entries are ignored, but the last flag below is still honoured,
  // so the sequence goes on.
  while (InCollectionRun() && in.remaining() > 0) {
    const uint16_t rfp = in.le16();
    const std::string pcs = FromFirstDigit(in.text());
    const std::string part_number = FromFirstDigit(in.text());
    // A truncated entry is dropped whole; nothing of it has been stored yet.
    if (!in.ok()) break;
    if (first) FileGenTrace(5, " ", "RFP PN & PCS received for RFP %d \n", rfp);
    first = false;
    // Tested after both texts have been read, so the reader already stands at the next entry when
    // this one is skipped.
    if (rfp >= kRfps) continue;
    RfpRecord& r = Hardware().rfps[rfp];
    r.sw_pcs = pcs;
    r.part_number = part_number;
    r.model = ModelOf(part_number);
    r.radio_tables = IsPart(part_number, kG6) || IsPart(part_number, kG5);
    CheckRfpEditions(rfp, r);
    RfpFacts& facts = FactsOf(rfp);
    // Copied after CheckRfpEditions, so the facts hold the placeholder part number too where one
    // was put in.
    facts.sw_part_number = r.part_number;
    facts.sw_pcs = r.sw_pcs;
  }
  if (last) ReportSequencer();
}

void HandleCableDelayValues(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const bool last = in.u8() != 0 || !in.ok();  // an answer too short for its flag ends the list
  // An entry is two 16-bit numbers, so a rest of one to three bytes is ignored.
  while (in.remaining() >= 4) {
    const uint16_t rfp = in.le16();
    const uint16_t value = in.le16();
    if (rfp < kRfps) Hardware().rfps[rfp].cable_delay = value;
  }
  if (last) ReportSequencer();
}

void HandlePortEnable(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t rfp = AnsweredRfp(in, hw.port_rfp);
  const ByteView state = in.bytes(4);
  if (in.ok()) {
    std::copy(state.begin(), state.end(), hw.rfps[rfp].port_state.begin());
    RfpFacts& facts = FactsOf(rfp);
    facts.port_record = true;
    facts.port_result = state[0] != 0;
    facts.port_enabled = state[1] != 0;
  }
  // Steps from the RFP that was asked, not from the one the answer names, so an odd answer can
  // neither repeat nor skip part of the walk. A short answer leaves the record as it was and the
  // walk goes on.
  RequestPortEnable(static_cast<uint16_t>(hw.port_rfp + 1));
}

void HandleHwStatus(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t rfp = AnsweredRfp(in, hw.hw_status_rfp);
  in.skip(1);
  const uint8_t wired = in.u8();
  const uint8_t channels = in.u8();
  const uint8_t antenna = in.u8();
  if (in.ok())
    hw.rfps[rfp].hw_status = {wired, channels, static_cast<uint8_t>(channels == 8 ? 2 : 1), antenna};
  RequestHwStatus(static_cast<uint16_t>(hw.hw_status_rfp + 1));
}

void HandleFrequencyBand(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t asked = hw.band_rfp;
  const uint16_t answered = in.le16();
  const uint8_t error = in.u8();
  const uint8_t band = in.u8();
  // An answer for another RFP counts as a failure of the one asked. The walk goes on from the
  // asked RFP in every case.
  const bool valid = in.ok() && answered == asked && error == 0;
  RfpRecord& r = hw.rfps[asked];
  r.band = valid ? band : kBandError;
  // Only G5 and G6 are asked for hardware PCS, power and P-ID. The others get placeholders for the
  // PCS and P-ID and go straight to the slot request.
  if (IsNewest(r.model)) return RequestRfpHwPcs(asked);
  r.hw_pcs = kNoHwPcs;
  r.pid = kNoPid;
  NextRfpOfChain(asked);
}

void HandleRfpHwPcs(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t rfp = AnsweredRfp(in, hw.band_rfp);
  const uint8_t error = in.u8();
  const std::string_view text = in.text();
  RfpRecord& r = hw.rfps[rfp];
  if (error != 0 || !in.ok()) {
    r.hw_pcs = kNoHwPcs;
  } else {
    r.hw_pcs = std::string{text.substr(0, kHwPcsSize)};
    NormalisePcs(r.hw_pcs);
  }
  // Sent after an error as well, since each step of the walk is started by the answer before it;
  // stopping here would leave the report waiting.
  RequestTxPower(rfp);
}

void HandleTxPower(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t rfp = AnsweredRfp(in, hw.band_rfp);
  const uint8_t error = in.u8();
  RfpRecord& r = hw.rfps[rfp];
  r.dect_tx_power = in.u8();
  r.dect6_tx_power = in.u8();
  // With a configured power level a deviation is expected, so the warnings are left out. The test
  // needs r.band, which HandleFrequencyBand stored earlier in the walk. Example: 200 mW in the
  // Europe band gives a warning, 250 mW does not.
  if (!hw.tx_power_configured) {
    const bool europe_like = r.band == kEurope || r.band == kSouthAmerica || r.band == kTaiwan;
    if (europe_like && r.dect_tx_power != kNormalPower) {
      AddWarning(
          Format("Please be aware that power level has been adjusted on RFP %d (%03Xh) to %d mW (Normal "
                 "level is 250 mW)\n",
                 rfp, rfp, r.dect_tx_power));
    } else if (r.band == kDect6 && r.dect6_tx_power != kNormalDect6Power) {
      AddWarning(
          Format("Please be aware that power level has been adjusted on RFP %d (%03Xh) to %d mW (Normal "
                 "level is 100 mW)\n",
                 rfp, rfp, r.dect6_tx_power));
    }
  }
  FileGenTrace(
      5, " ",
      "RFP TX power adjust setting received for RFP %d, error %d, DECT TX: %d mW, DECT 6.0 TX: %d mW \n", rfp,
      error, r.dect_tx_power, r.dect6_tx_power);
  RequestRfpPid(rfp);
}

void HandleRfpPid(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint16_t rfp = AnsweredRfp(in, hw.band_rfp);
  const uint8_t error = in.u8();
  const ByteView octets = in.bytes(8);
  RfpRecord& r = hw.rfps[rfp];
  // The octets may be indexed only after in.ok() has confirmed that all eight were there.
  if (error != 0 || !in.ok()) {
    r.pid = kNoPid;
  } else {
    r.pid = Format("%02X%02X %02X%02X %02X%02X %02X%02X", octets[0], octets[1], octets[2], octets[3],
                   octets[4], octets[5], octets[6], octets[7]);
  }
  NextRfpOfChain(rfp);
}

void HandleAirTimeSlot(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  // Once the band chain has finished, a slot answer too short to name its RFP is the last one's: the walk
  // must still end.
  const uint16_t rfp = AnsweredRfp(in, hw.band_rfp);
  const uint8_t error = in.u8();
  const uint8_t mode = in.u8();
  FileGenTrace(5, " ", "Air time slot info for RFP %d received \n", rfp);
  if (in.ok() && error == 0 && InCollectionRun()) {
    if (ReportFile file{kConfigurationFile}) {
      if (!hw.table_heading_written) WriteTableHeading(file);
      hw.table_heading_written = true;
      WriteRfpRow(file, rfp, mode);
      // Set only once the row has been written. An RFP whose row failed stays unlisted, and
      // ListRemainingRfps picks it up.
      hw.rfps[rfp].listed = true;
    } else {
      FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, __LINE__, kConfigurationFile);
    }
  }
  // When the band walk finds no further RFP, band_rfp keeps the last one asked. With RFPs 3 and 7,
  // the search from 8 finds nothing, band_rfp stays 7, and the slot answer of 7 ends the walk; a
  // late answer for 3 just writes its row.
  if (hw.band_chain_finished && rfp == hw.band_rfp) {
    ListRemainingRfps();
    ReportSequencer();
  }
}

}  // namespace hw

using namespace hw;

void RequestPortEnable(uint16_t rfp) {
  // Reaching kRfps is the normal end of this walk, which the answer handler gets to by asking for
  // one RFP after the last.
  if (rfp >= kRfps) return ReportSequencer();
  Hardware().port_rfp = rfp;
  Ask(RfpPortStatusReq, rfp);
}

void RequestHwStatus(uint16_t rfp) {
  if (rfp >= kRfps) return ReportSequencer();
  Hardware().hw_status_rfp = rfp;
  Ask(RfpHardwareInfoReq, rfp);
}

void RequestFrequencyBand(uint16_t rfp) {
  HardwareTables& hw = Hardware();
  for (uint16_t m = rfp; m < kRfps; ++m) {
    if (hw.rfps[m].part_number.empty()) continue;
    hw.band_rfp = m;
    return Ask(RfpFreqBandReadReq, m);
  }
  // Past RFP 0 this is a continuation, and a slot answer is still on its way that will end the
  // walk in HandleAirTimeSlot. A search from 0 that finds nothing has sent no request, so no
  // answer would come and the sequencer must be called here.
  if (rfp > 0) {
    hw.band_chain_finished = true;
  } else {
    ReportSequencer();
  }
}

}  // namespace filegen
