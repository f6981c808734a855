// The server's trace facility steered from the web pages, the trace status messages that it sends while a
// trace runs, and one line typed into the engineering console.
#include <span>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/indications.h"

namespace webmgr {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kConsoleLine = 0x20;
constexpr uint32_t kHasUser = 1u << 23, kHasSecond = 1u << 11, kHasLocalNumber = 1u << 1;
constexpr auto kTraceStatusPoll = 5000ms;
constexpr size_t kStatusListLength = 1800;

const char* FilterStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1: return "Invalid PPID.";
    case 2: return "Invalid LID.";
    case 3: return "Invalid RFP No.";
    case 4: return "Invalid Local Number.";
    default: return "Unknown Error.";
  }
}

bool SetTraceFilter(wire::Writer& out) {
  const std::string& second = Param(3);
  const std::string& local = Param(4);
  const bool has_user = Number(2) > 0;
  const bool has_second = !second.starts_with('-');  // an empty one counts as 0
  const bool has_local = !local.empty() && !local.starts_with('-');
  out.u8(Byte(1)).le32((has_user ? kHasUser : 0) | (has_second ? kHasSecond : 0) |
                       (has_local ? kHasLocalNumber : 0));
  if (has_user) out.le16(static_cast<uint16_t>(Number(2)));
  if (has_second) out.le16(static_cast<uint16_t>(Number(3)));
  if (has_local) out.text(ParamCut(4, 12));
  return true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"settracelevel", kTraceEvent, 0x27, [](wire::Writer& out) { out.u8(Byte(1) & 0x0F); return true; },
     kTraceEvent, 0x28, [](const Payload& p) {
       return ErrorText(p.u8(0) == 0 ? "none" : "error_receiving_trace_level_write_confirmation"); }},
    {"gettracelevel", kTraceEvent, 0x25, nullptr, kTraceEvent, 0x26,
     [](const Payload& p) { return Json{}("trace_level", p.u8(0)).str(); }},
    {"settracefilter", kTraceEvent, 0x20, SetTraceFilter, kTraceEvent, 0x21,
     [](const Payload& p) { return ErrorText(FilterStatusText(p.u8(0))); }},
    {"cleartracefilters", kTraceEvent, 0x23, nullptr, kTraceEvent, 0x24, [](const Payload& p) {
       // A refusal is not taken: the time-out answers.
       return p.u8(0) == 0 ? ErrorText("none") : std::string{}; }},
    {"capturescenariotrace", kTraceEvent, 0x40, [](wire::Writer& out) {
       if (Byte(1) != 2) out.u8(Byte(1));
       return true; },
     kTraceEvent, 0x41, [](const Payload& p) {
       if (p.u8(0) > 1) return ErrorText("error_receiving_trace_scenario_capture_wr_confirm");
       return Format("{\"error\": \"none\", \"capturestatus\":\"%x\"}", p.u8(0)); }},
};
// clang-format on

bool console_lines = false;

}  // namespace

std::span<const SimpleCommand> TraceRows() { return kRows; }

int SendCommandReq() {
  console_lines = false;
  wire::Writer out;
  out.chars(ParamCut(1, 511)).chars("\r\n").u8(0);
  return SendEmd(kCommandmodeEvent, kConsoleLine, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int SendCommandCfm(const EmdFrame& message) {
  if (!Is(message, kCommandmodeEvent, kConsoleLine)) return CGI_CFM_NOT_MINE;
  // The line without its last character, the console's line end.
  const Payload p{message.payload};
  Bytes text;
  for (size_t i = 0; i < p.size() && p.u8(i) != 0 && text.size() < 1023; ++i) text.push_back(p.u8(i));
  if (!text.empty()) text.pop_back();
  text.push_back(0);
  const std::string line = Payload{text}.text_at(0, 1024 * 6);
  const std::string piece = console_lines ? "&#10;" + line : "{\"error\": \"none\", \"message\": \"" + line;
  if (State().cgi.output.size() + piece.size() + 2 < kAnswerLimit) {
    State().cgi.output += piece;
    console_lines = true;
  }
  return CGI_CFM_MORE;
}

int SendCommandTimeout() {
  if (console_lines) {
    State().cgi.output += "\"}";
  } else {
    State().cgi.output = ErrorText("no_message_received");
  }
  console_lines = false;
  return 0;
}

int GetMoreTraceStatusMessageReq() {
  Daemon& daemon = State();
  if (!daemon.trace_status_timer)
    daemon.trace_status_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kTraceStatusTimer);
  StartTimer(daemon.trace_status_timer, kTraceStatusPoll);
  std::string entries;
  auto& queue = TraceStatusQueue();
  while (entries.size() < kStatusListLength && !queue.empty()) {
    const TraceStatus status = std::move(queue.front());
    queue.pop_front();
    Bytes text{status.text.begin(), status.text.end()};
    text.push_back(0);
    if (!entries.empty()) entries += ',';
    entries += Format("{\"error\":\"none\", \"SrcId\":\"%u\", \"text_string\":\"%s\"}", status.source,
                      Payload{text}.text_at(0, 2000).c_str());
  }
  daemon.cgi.output = entries.empty() ? "{\"error\":\"no_progress_received\"}"
                                      : "{\"error\": \"none\", \"debug\":[" + entries + "]}";
  return CGI_REQ_DONE;
}

}  // namespace webmgr
