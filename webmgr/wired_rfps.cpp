// The base stations on the RFP line cards: the overview collected in the background while the page polls,
// the settings of one RFP, its reset, the software versions and the firmware update with its progress.
#include <array>
#include <span>
#include <vector>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

// Serves the page's commands for wired base stations, keeping results between polls in two
// function-local statics: the RFP overview and the ring of update progress. The overview is a step
// machine that GetRfpsReq starts and GetRfpsCfm advances: two list answers come first, then one
// request and answer per RFP for each further value, with the next request sent only once the last
// answer matched. Polls meanwhile read the same overview and return a percentage, or the list once
// the last step is reached. Progress messages reach the ring through CheckRfpUpdateCfm or
// KeepRfpUpdateProgress, and CheckRfpUpdateReq drains it. Simple one-shot commands are rows of a
// table.
constexpr uint8_t kRfpPcsList_req = 0x48, kRfpPcsList_cfm = 0x49;
constexpr uint8_t kCableDelays_req = 0x36, kCableDelays_cfm = 0x37;
constexpr uint8_t kUpdateStart_req = 0x44, kUpdate_ind = 0x45;
constexpr uint8_t kUpdateInProgress = 13, kUpdateDone = 12;
constexpr size_t kWiredRfps = 512;
constexpr size_t kProgressRing = 30;
// One past the last entry of kSteps: steps 2 to 6 index it as step - 2, and 7 means that the
// overview is complete.
constexpr int kListStep = 7;

const char* RfpStatusText(uint8_t status) {
  switch (status) {
    case 0: return "The transaction was succesful.";
    case 1: return "RFP not present.";
    case 2: return "On some RFPs it is not allowed to perform this operation.";
    case 3: return "RFP is out of allowed range.";
    case 4: return "A request is pending.";
    default: return "Unknown Error.";
  }
}

const char* UpdateStatusText(uint8_t status) {
  switch (status) {
    case 0: return "Updating";
    case 1: return "Already in progress";
    case 2: return "Wrong generation value";
    case 3: return "List of RFP numbers empty.";
    case 4: return "Not possible";
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: return "No reponse from base station";
    case 10: return "Update runtime failed";
    case 11: return "Successfully";
    case 12: return "Update is done";
    case 13: return "Update in progress";
    case 14: return "Invalid firmware source";
    default: return "Unknown Error";
  }
}

// The answer of a set, reset, enable or write: for the RFP asked about, "none" or the command's failure.
std::string RfpStatus(const Payload& p, const char* failure) {
  // Both sides are compared in 16 bits because the request carried the number that way.
  if (p.le16(0) != static_cast<uint16_t>(Number(1))) return "";  // another RFP's
  if (p.u8(2) == 0) return "{\"error\": \"none\"}\n";
  return Format("{\"error\": \"%s: %s\"}\n", failure, RfpStatusText(p.u8(2)));
}

bool RfpAndByte(wire::Writer& out) {
  out.le16(static_cast<uint16_t>(Number(1))).u8(Byte(2));
  return true;
}

// --- The progress of a firmware update.

struct UpdateProgress {
  uint16_t rfp;
  uint8_t status;
  uint8_t progress;
};

// `write` is the next slot to fill and `count` the number of unread entries, so the oldest unread
// one lies `count` slots behind `write`, modulo the array size. `active` says that an update is
// being followed; without it, progress messages are not kept.
struct ProgressRing {
  std::array<UpdateProgress, kProgressRing> entries{};
  size_t write = 0;
  size_t count = 0;
  bool active = false;
};

ProgressRing& Ring() {
  static ProgressRing ring;
  return ring;
}

// Drops unread entries too, so progress of an earlier update can't show up in the new one.
void StartRing() {
  Ring() = ProgressRing{};
  Ring().active = true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"setrfpfreqband", kRfpManagementEvent, 0x30, RfpAndByte, kRfpManagementEvent, 0x31,
     [](const Payload& p) { return RfpStatus(p, "error_setting_rfp_freq_band"); }},
    {"setrfptimeslot", kRfpManagementEvent, 0x36, RfpAndByte, kRfpManagementEvent, 0x37,
     [](const Payload& p) { return RfpStatus(p, "error_setting_rfp_timeslot"); }},
    {"resetrfp", kRfpManagementEvent, 0x34, [](wire::Writer& out) { out.le16(static_cast<uint16_t>(Number(1))); return true; },
     kRfpManagementEvent, 0x35, [](const Payload& p) { return RfpStatus(p, "error_enable/disable_rfp"); }},
    {"rfpportenable", kRfpManagementEvent, 0x52, RfpAndByte, kRfpManagementEvent, 0x53,
     [](const Payload& p) { return RfpStatus(p, "error_resetting_rfp"); }},
    {"WriteRfpInfo", kRfpManagementEvent, 0x5A, [](wire::Writer& out) {
       // On the wire the byte from parameter 3 goes before the text from parameter 2.
       out.le16(static_cast<uint16_t>(Number(1))).u8(Byte(3)).text(ParamCut(2, 31));
       return true; },
     kRfpManagementEvent, 0x5B, [](const Payload& p) { return RfpStatus(p, "error_writing_info_rfp"); }},
    {"getrfppcs", kRfpManagementEvent, 0x46, [](wire::Writer& out) { out.u8(Byte(1)); return true; },
     kRfpManagementEvent, 0x47, [](const Payload& p) {
       if (p.u8(1) != 0) return std::string{"{\"error\": \"error_receiving_rfp_sw_description_confirm\"}"};
       size_t at = 2;
       // Both strings lie back to back from byte 2: the first call leaves `at` behind its string,
       // so the order of these two calls decides which text is which.
       const auto builtin = GetNullTerminatedStrArray(10, p.view(), at);
       const auto loaded = GetNullTerminatedStrArray(10, p.view(), at);
       return Format("{\"error\": \"none\", \"builtin\":\"%s\",  \"loaded\":\"%s\"}",
                     HtmlEscapedAscii(builtin.value_or("")).c_str(), HtmlEscapedAscii(loaded.value_or("")).c_str()); }},
    {"rfpupdatestatus", kRfpManagementEvent, 0x64, nullptr, kRfpManagementEvent, 0x65, [](const Payload& p) {
       // An update that is already running becomes followable here, without UpdateRfpsReq having
       // started it from this page. Progress kept so far is discarded by the restart.
       if (p.u8(0) != 0) StartRing();
       return Format("{\"error\":\"none\", \"activ\": \"%u\", \"owner\": \"%u\", \"type\": \"%u\", \"source\": \"%u\" }",
                     p.u8(0), p.u8(1), p.u8(2), p.u8(3)); }},
};
// clang-format on

// --- The overview.

struct WiredRfp {
  uint32_t number = 0;
  std::string pcs, part_number;
  uint32_t cable_delay = 0;
  uint8_t band = 0, slot = 0, port_enable = 0, available = 0, possible = 0, external_antenna = 0;
  std::string description;
  uint8_t antenna_mode = 0;
  // Set when a step reports failure and not cleared by later steps; a new collection starts with
  // fresh entries.
  bool error = false;
};

// Step 0 waits for the PCS list, step 1 for the cable delays, steps 2 to 6 for one value group of
// each RFP in turn, and kListStep marks the end. `cursor` is the entry whose answer is awaited and
// has meaning in steps 2 to 6 only.
struct RfpOverview {
  std::vector<WiredRfp> entries;
  size_t cursor = 0;
  int step = 0;
};

RfpOverview& Overview() {
  static RfpOverview overview;
  return overview;
}

struct StepRequest {
  uint8_t request;
  uint8_t answer;
};
// Steps 2 to 6.
constexpr StepRequest kSteps[] = {{0x32, 0x33}, {0x38, 0x39}, {0x50, 0x51}, {0x54, 0x55}, {0x58, 0x59}};

// Needs a step from 2 to 6 and a cursor inside `entries`; NextStep and GetRfpsCfm see to both
// before they call it.
ssize_t RequestStep() {
  RfpOverview& overview = Overview();
  wire::Writer out;
  out.le16(static_cast<uint16_t>(overview.entries[overview.cursor].number));
  return SendEmd(kRfpManagementEvent, kSteps[overview.step - 2].request, out.view());
}

std::string ProgressObject() {
  const RfpOverview& overview = Overview();
  const int entries = static_cast<int>(overview.entries.size());
  const int cursor = static_cast<int>(overview.cursor);
  int percent = 0;
  const char* text = "Unknown";
  switch (overview.step) {
    case 0: percent = 1, text = "Collecting PCS"; break;
    case 1: percent = 2, text = "Collecting cable delay"; break;
    // With 10 entries and the cursor at 5 this gives 2 + 48 * 5 / 10 = 26 percent. The
    // multiplication comes first, as the integer division would otherwise give 0 for every cursor
    // below the entry count.
    case 2: percent = entries ? 2 + 48 * cursor / entries : 50, text = "Collecting region setting"; break;
    case 3:
      percent = entries ? 50 + 48 * cursor / entries : 98, text = "Collecting timeslot in air setting";
      break;
    case 4: percent = 98, text = "Collecting port status"; break;
    case 5: percent = 99, text = "Collecting hardware infomations"; break;
    default: break;
  }
  return Format("{\"error\":\"none\", \"persent\": \"%03d\", \"desc\":\"%s\"}", percent, text);
}

std::string RfpList() {
  std::string list = "{\"error\":\"none\", \"persent\": \"100\", \"rfps\": [";
  bool first = true;
  for (const WiredRfp& rfp : Overview().entries) {
    const std::string entry = Format(
        "{\"error\": \"%s\", \"rfp_number\": \"%u\", \"pcs_string\": \"%s\", \"part_number\": \"%s\", "
        "\"cable_delay\": \"%u\", \"freq_band\": \"%d\", \"timeslot\": \"%d\", \"penable\": \"%d\", "
        "\"max_con_avail\": \"%d\", \"max_con_possible\": \"%d\", \"ext_ant_con\": \"%d\", \"Description\": "
        "\"%s\", "
        "\"AntennaMode\": \"%d\"}",
        rfp.error ? "error" : "none", rfp.number, rfp.pcs.c_str(), rfp.part_number.c_str(), rfp.cable_delay,
        rfp.band, rfp.slot, rfp.port_enable, rfp.available, rfp.possible, rfp.external_antenna,
        rfp.description.c_str(), rfp.antenna_mode);
    // The answer ends whole even when 512 entries do not all fit it.
    if (list.size() + entry.size() + 3 >= kAnswerLimit) {
      LogMessage(kLogError, "%s - answer full, %zu entries shown", "getrfps", Overview().entries.size());
      break;
    }
    if (!first) list += ',';
    first = false;
    list += entry;
  }
  return list + "]}";
}

int CollectPcs(const Payload& p) {
  RfpOverview& overview = Overview();
  // Byte 0 tells whether this is the last block, and the records start at byte 1: a 16-bit number,
  // then two strings. A block too short for a record adds nothing but may still end the list.
  if (p.size() >= 7) {
    size_t at = 1;
    while (at + 2 < p.size() && overview.entries.size() < kWiredRfps) {
      const uint16_t number = p.le16(at);
      at += 2;
      std::string pcs = p.text(at, 20);
      // An empty PCS string ends the block's records before an entry is made for it.
      if (pcs.empty()) break;
      WiredRfp& rfp = overview.entries.emplace_back();
      rfp.number = number;
      rfp.pcs = std::move(pcs);
      rfp.part_number = p.text(at, 20);
    }
  }
  // Zero means that further blocks follow, so the step stays at 0 and the next block appends to
  // the same entries.
  if (p.u8(0) == 0) return CGI_CFM_MORE;
  overview.step = 1;
  return SendEmd(kSystemOptionsEvent, kCableDelays_req) > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
}

// Moves to the next value group and asks for its first RFP. With no entries there is nobody to
// ask, so it goes straight to the end. The end returns CGI_CFM_MORE as well: the list itself is
// built by the next poll through GetRfpsReq.
int NextStep() {
  RfpOverview& overview = Overview();
  overview.cursor = 0;
  ++overview.step;
  if (overview.entries.empty() || overview.step >= kListStep) {
    overview.step = kListStep;
    return CGI_CFM_MORE;
  }
  return RequestStep() > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
}

int CollectCableDelays(const Payload& p) {
  RfpOverview& overview = Overview();
  // The two lists choose their RFPs apart: a delay belongs to the RFP that it names.
  for (size_t at = 1; at + 4 <= p.size(); at += 4) {
    const uint16_t number = p.le16(at);
    for (WiredRfp& rfp : overview.entries) {
      if (rfp.number == number) rfp.cable_delay = p.le16(at + 2);
    }
  }
  if (p.u8(0) == 0) return CGI_CFM_MORE;
  // NextStep increments first, so 1 here leads to step 2, the first one held in kSteps.
  overview.step = 1;
  return NextStep();
}

// Expects an answer already matched to `rfp`: bytes 0 and 1 are its number, byte 2 the status, and
// the step's own values start at byte 3.
void TakeStepValues(WiredRfp& rfp, int step, const Payload& p) {
  const bool failed = p.u8(2) != 0;
  switch (step) {
    case 2: rfp.band = p.u8(3); return;
    case 3:
      rfp.slot = p.u8(3);
      // 255 in both fields overwrites the band taken in step 2 as well, so the page shows neither
      // value for this RFP as a real setting.
      if (failed) rfp.band = rfp.slot = 255;
      break;
    case 4: rfp.port_enable = p.u8(3); break;
    case 5:
      rfp.available = p.u8(3);
      rfp.possible = p.u8(4);
      rfp.external_antenna = p.u8(5);
      break;
    case 6: {
      rfp.antenna_mode = p.u8(3);
      const ByteView field =
          p.size() > 4 ? p.view().subspan(4, std::min<size_t>(32, p.size() - 4)) : ByteView{};
      // The copy gets a closing zero because a description that fills all 32 bytes need not carry
      // one of its own.
      Bytes text{field.begin(), field.end()};
      text.push_back(0);
      rfp.description = Payload{text}.text_at(0, 32 * 6);
      break;
    }
    default: return;
  }
  if (failed) rfp.error = true;
}

}  // namespace

std::span<const SimpleCommand> RfpRows() { return kRows; }

// Parameter 1 equal to 0 starts a new collection; any other value only polls the one at hand. A
// finished list stays in place, so later polls get it again until the next start.
int GetRfpsReq() {
  RfpOverview& overview = Overview();
  if (Number(1) == 0) {
    // The reset comes before the request goes out, so the answer finds step 0. A late answer to a
    // per-RFP request of the previous run is then refused as not ours.
    overview = RfpOverview{};
    if (SendEmd(kSystemOptionsEvent, kRfpPcsList_req) <= 0) return CGI_REQ_SEND_ERROR;
  }
  if (overview.step >= kListStep) {
    State().cgi.output = RfpList();
    return CGI_REQ_DONE;
  }
  State().cgi.output = ProgressObject();
  return CGI_REQ_ANSWER_KEEP;
}

int GetRfpsCfm(const EmdFrame& message) {
  RfpOverview& overview = Overview();
  const Payload p{message.payload};
  // Nothing is awaited any more, and this test also keeps the kSteps index below within its five
  // entries.
  if (overview.step >= kListStep) {
    State().cgi.output = Format("{\"error\": \"error_receiving_rfp_data: %s\"}\n", "Unknown Error.");
    return CGI_CFM_DONE;
  }
  if (overview.step == 0)
    return Is(message, kSystemOptionsEvent, kRfpPcsList_cfm) ? CollectPcs(p) : CGI_CFM_NOT_MINE;
  if (overview.step == 1) {
    return Is(message, kSystemOptionsEvent, kCableDelays_cfm) ? CollectCableDelays(p) : CGI_CFM_NOT_MINE;
  }
  if (!Is(message, kRfpManagementEvent, kSteps[overview.step - 2].answer)) return CGI_CFM_NOT_MINE;
  WiredRfp& rfp = overview.entries[overview.cursor];
  // An answer about another RFP leaves cursor and entry untouched, and the wait for the right one
  // goes on.
  if (p.le16(0) != static_cast<uint16_t>(rfp.number)) return CGI_CFM_NOT_MINE;
  TakeStepValues(rfp, overview.step, p);
  // The cursor moves before the next request, since RequestStep reads the RFP number from it. Past
  // the last entry, NextStep resets it to 0.
  if (++overview.cursor >= overview.entries.size()) return NextStep();
  return RequestStep() > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
}

int UpdateRfpsReq() {
  wire::Writer out;
  out.u8(Byte(1)).u8(Byte(2));
  // A nonzero parameter 3 is sent alone and no RFP list follows; zero announces the list built
  // from parameter 4 on.
  if (Number(3) != 0) {
    out.u8(Byte(3));
  } else {
    out.u8(0);
    // A list longer than the message holds is refused whole: updating only its first part would go unnoticed.
    size_t numbers = 0;
    // Three bytes are already used, so (1024 - 3) / 2 = 510 numbers fit, which is below kWiredRfps
    // and therefore decides.
    const size_t limit = std::min<size_t>(kWiredRfps, (kEmdMaxPayload - 3) / 2);
    // The list may be spread over several parameters and ends at the first empty one.
    for (size_t i = 4; i < kParamCount && !Param(i).empty(); ++i) {
      for (std::string_view rest{Param(i)}; !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view number = rest.substr(0, comma);
        // Empty items are skipped and not counted: "3,,7" sends 3 and 7.
        if (!number.empty()) {
          if (++numbers > limit) return CGI_REQ_BAD_ARGUMENT;
          out.le16(static_cast<uint16_t>(LeadingNumber(number)));
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
    }
  }
  if (SendEmd(kRfpManagementEvent, kUpdateStart_req, out.view()) > 0) return CGI_REQ_SENT;
  State().cgi.output = SendFailure("error_requesting_start_rfp_update");
  return CGI_REQ_DONE;
}

int UpdateRfpsCfm(const EmdFrame& message) {
  if (!Is(message, kRfpManagementEvent, kUpdate_ind)) return CGI_CFM_NOT_MINE;
  const uint8_t status = Payload{message.payload}.u8(0);
  // Only this status starts the ring; any other is passed to the page as the reason in words.
  if (status == kUpdateInProgress) {
    StartRing();
    State().cgi.output = "{\"error\": \"none\"}\n";
  } else {
    State().cgi.output = Format("{\"error\": \"%s\"}\n", UpdateStatusText(status));
  }
  return CGI_CFM_DONE;
}

// Hands over unread progress oldest first and empties the ring. Until the end of the update has
// been seen it returns CGI_REQ_ANSWER_WAIT, also when the list came out empty.
int CheckRfpUpdateReq() {
  ProgressRing& ring = Ring();
  if (!ring.active) return CGI_REQ_BAD_ARGUMENT;
  std::string& output = State().cgi.output;
  output = "{\"error\":\"none\", \"rfps\": [";
  bool done = false;
  for (size_t i = 0; i < ring.count && !done; ++i) {
    // With `write` 2 and `count` 5 the first index is (2 + 30 - 5) % 30 = 27, then 28, 29, 0 and
    // 1. Adding kProgressRing keeps the unsigned subtraction from wrapping below zero.
    const UpdateProgress& entry = ring.entries[(ring.write + kProgressRing - ring.count + i) % kProgressRing];
    if (i > 0) output += ',';
    output += Format("{\"status\": \"%u\", \"rfp_number\": \"%u\", \"progress\": \"%u\", \"desc\": \"%s\"}",
                     entry.status, entry.rfp, entry.progress, UpdateStatusText(entry.status));
    // The loop stops at this entry, and anything behind it is dropped with the ring's reset below.
    done = entry.status == kUpdateDone;
  }
  output += "]}";
  // `write` stays where it is: the next read position is derived from it and `count`.
  ring.count = 0;
  if (!done) return CGI_REQ_ANSWER_WAIT;
  ring = ProgressRing{};
  return CGI_REQ_DONE;
}

namespace {

void KeepProgress(const EmdFrame& message) {
  ProgressRing& ring = Ring();
  const Payload p{message.payload};
  if (ring.count == kProgressRing) {
    LogMessage(kLogError, "%s - No rfp update progress ind consumer or consumer is too slow",
               "updaterfpprogressInd");
    // When the ring is full the slot at `write` holds the oldest entry. Lowering the count gives
    // that one up, and the lines below overwrite it, so the newest 30 survive.
    --ring.count;
  }
  // The message has the status first, then the 16-bit RFP number, then the progress, unlike the
  // order of the struct's fields.
  ring.entries[ring.write] = {p.le16(1), p.u8(0), p.u8(3)};
  ring.write = (ring.write + 1) % kProgressRing;
  ++ring.count;
}

}  // namespace

int CheckRfpUpdateCfm(const EmdFrame& message) {
  if (!Is(message, kRfpManagementEvent, kUpdate_ind)) return CGI_CFM_NOT_MINE;
  // The ring becomes inactive once the end of the update was delivered, so there is nothing left
  // to follow.
  if (!Ring().active) return CGI_CFM_ABORT;
  KeepProgress(message);
  return CGI_CFM_MORE;
}

// The server may send the start, the results and the end of an update in one burst, before the page has
// polled once: while an update is followed, its progress is kept whatever command is in hand.
bool KeepRfpUpdateProgress(const EmdFrame& message) {
  if (!Is(message, kRfpManagementEvent, kUpdate_ind) || !Ring().active) return false;
  const CgiCommand* current = State().cgi.current;
  // These two confirms handle the message themselves. Taking it here would hide the start's answer
  // from UpdateRfpsCfm, whose StartRing would also wipe an entry kept just before.
  if (current && (current->confirm == UpdateRfpsCfm || current->confirm == CheckRfpUpdateCfm)) return false;
  KeepProgress(message);
  return true;
}

int LoadRfpFileReq() {
  // StartFileUpload reports success as 0, so the result is turned into the positive value that a
  // sent request must return.
  return StartFileUpload(Number(1) == 4 ? 1 : 2, "/var/www/boa/html/upload/rfpfirmware") == 0
             ? CGI_REQ_SENT
             : CGI_REQ_SEND_ERROR;
}

}  // namespace webmgr
