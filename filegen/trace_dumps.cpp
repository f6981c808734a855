// The server's trace buffers copied into the trace files, the trace level, and the heads of the RS232 and
// EMD logs.
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr EmdSubEvent TRACE_BLOCK_START_req = 0xF0;
constexpr EmdSubEvent TRACE_BLOCK_NEXT_req = 0xF2;
constexpr int kMaxRs232TraceLevel = 5;

struct TraceKind {
  uint8_t kind;
  const char* file;
  const char* done;
};

// clang-format off
constexpr TraceKind kKinds[] = {
    {32, "/tmp/trace_start_up", "TRACE_STARTUP completed\n"},
    {34, "/tmp/level_2_trace",  "TRACE_LEVEL_2 completed\n"},
    {35, "/tmp/level_3_trace",  "TRACE_LEVEL_3 completed\n"},
    {36, "/tmp/level_4_trace",  "TRACE_LEVEL_4 completed\n"},
    {37, "/tmp/level_5_trace",  "TRACE_LEVEL_5 completed\n"},
};
// clang-format on

const TraceKind* KindOf(uint8_t kind) {
  for (const TraceKind& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// The e-mail leaves out the two most detailed levels.
std::optional<uint8_t> NextKind(uint8_t kind) {
  switch (kind) {
    case 32: return 34;
    case 34: return 35;
    case 35: return Run().email_run ? std::nullopt : std::optional<uint8_t>{36};
    case 36: return 37;
    default: return std::nullopt;
  }
}

int MaxRs232TraceLevel() {
  const std::optional<std::string> text = ReadFile("/bp_data/config/master_RS232_max_trace_level.dat");
  if (!text) return kMaxRs232TraceLevel;
  const std::string_view word = Trim(*text);
  if (word.empty() || word[0] < '0') return kMaxRs232TraceLevel;
  const int level = word[0] - '0';
  return level > kMaxRs232TraceLevel ? kMaxRs232TraceLevel : level;
}

}  // namespace

void StartReadTraceLines(uint8_t kind) { SendEmdRequest(TraceEvent, TRACE_BLOCK_START_req, Bytes{kind}); }

void HandleTraceLines(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t kind = in.u8();
  uint8_t last = in.u8();
  const uint16_t block = in.le16();
  const std::string_view text = in.empty() ? std::string_view{} : in.text();
  const TraceKind* row = KindOf(kind);
  if (!row) return FileGenTrace(2, " ", "Error in HandleTraceLines \n");
  // A short block ends its kind: asking for the block after it again would go on for ever.
  if (!in.ok()) {
    LogMalformedEmd(answer);
    last = 1;
  }
  if (last == 0) {
    SendEmdRequest(TraceEvent, TRACE_BLOCK_NEXT_req, wire::Writer{}.u8(kind).le16(block).view());
  }
  if (ReportFile file{row->file}) {
    file.Write(text);
  } else {
    CannotOpenFile();
  }
  // Any flag but 0 asks for no further block, so it must end the kind too.
  if (last == 0) return;
  FileGenTrace(2, " ", "%s", row->done);
  if (const std::optional<uint8_t> next = NextKind(kind)) return StartReadTraceLines(*next);
  ReportSequencer();
}

void OnTraceLevel(const EmdMessage& answer) {
  const uint8_t level = wire::Reader{answer.payload}.u8();
  if (ReportFile file{"/tmp/em_settings"}) {
    file.Print("Trace message level: %d \n", level & 0x0F);
    file.Print("High bits of Trace message level: %X (use for binary code trace messages)\n", level >> 4);
    file.Print("Max trace message level on Primary RS232 port: %d \n\n", MaxRs232TraceLevel());
  } else {
    CannotOpenFile();
  }
  State().trace_threshold = level;
  ReportSequencer();
}

void WriteLogFileHeads() {
  if (!WriteFile("/tmp/em_rs232log.tmp",
                 "RS232 LOG:\nYou have to start the log with a 'T B' (Trace Begin) command \n"
                 "then create the scenario you want to log on RS232 port on CPU card in Master shelf \n"
                 "After that you have to stop the log with a 'T E' (Trace End) command. \n"
                 "Then you can get the trace attached either to an e-mail or \n"
                 "You can use the 'Get Service Report' in WEB interface to get the log file. \n"
                 "You can find the 'T B' & 'T E' commands in the trace command window under 'D' for debug \n"
                 "The log can be up to 24000 lines long and each line can be up to 30 bytes long. \n"
                 "When the log is full, the oldest part will be overwritten by newer data.   \n")) {
    CannotOpenFile();
  }
  if (!WriteFile(
          "/tmp/em_emd_log.tmp",
          "EMD LOG:\nYou can start the log by using the 'Start Capture Scenario' on the WEB interface \n"
          "you can use the 'Get Service Report' in WEB interface to get the log file. \n\n"
          "The log can be up to 32000 lines long and each line can be up to 24 characters long. \n"
          "If the log get full, then the oldest data will be overwritten by newer data.\n")) {
    CannotOpenFile();
  }
}

}  // namespace filegen
