// The trace lines for the server's trace process, and the TAP log: a fixed ring of what passed between the
// terminal, the process and the server, written out as a text file when an engineer ends it.
#include <cstdarg>
#include <ctime>
#include <vector>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/signal/trace.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr size_t kTraceTextLimit   = 1023;
constexpr size_t kConvertedLimit   = 2687;
constexpr int    kMaxTraceLevel    = 6;
constexpr size_t kRingEntries      = 32768;
constexpr size_t kEntryData        = 24;
constexpr size_t kEntriesPerChunk  = 20;
constexpr auto   kWriterInterval   = 100ms;
constexpr char   kLogFile[]        = "/bp_data/config/ex_taplog.tmp";
// clang-format on

constexpr const char* kAsciiNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                         "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The control characters that a trace line names; the others pass as they are.
bool IsNamedInTrace(uint8_t byte) {
  switch (byte) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0A:
    case 0x0D:
    case 0x10:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x1A:
    case 0x1B:
    case 0x1E:
    case 0x1F: return true;
    default: return false;
  }
}

struct TapLogEntry {
  char kind;
  uint8_t length;
  char side;
  uint8_t month, day, hour, minute, second;
  std::array<uint8_t, kEntryData> data;
};
static_assert(sizeof(TapLogEntry) == 32);

struct Log {
  int trace_level = 0;
  bool recording = false;
  std::vector<TapLogEntry> ring = std::vector<TapLogEntry>(kRingEntries);
  uint32_t write = 0;
  uint32_t oldest = 0;
  Timer writer;
} log;

tm LocalNow() {
  const time_t now = std::chrono::duration_cast<std::chrono::seconds>(GetTime()).count();
  tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string LineOf(const TapLogEntry& entry) {
  std::string line;
  if (entry.length > kEntryData)
    line += Format("Error in log array length %d, max length is %d \n", entry.length,
                   static_cast<int>(kEntryData));
  const std::string stamp =
      Format(entry.side == 'P' ? "Page [%02d-%02dT%02d:%02d:%02d]" : "DECT [%02d-%02dT%02d:%02d:%02d]",
             entry.month, entry.day, entry.hour, entry.minute, entry.second);
  const int length = entry.length;
  switch (entry.kind) {
    case 'F': line += Format("FLUSH (%2d) %s: ", length, stamp.c_str()); break;
    case 'M': line += Format("   (%2d)                      : ", length); break;
    case 'N': line += Format("PS (%2d) %s: ", length, stamp.c_str()); break;
    case 'R': line += Format("RX (%2d) %s: ", length, stamp.c_str()); break;
    case 'T': line += Format("TX (%2d) %s: ", length, stamp.c_str()); break;
    case 't': line += Format("tx (%2d) %s: ", length, stamp.c_str()); break;
    default: break;
  }
  const size_t shown = std::min<size_t>(entry.length, kEntryData);
  for (size_t i = 0; i < shown; ++i) line += Format(" %02X", entry.data[i]);
  while (line.size() <= 73) line.append(28, ' ');
  while (line.size() <= 93) line.append(10, ' ');
  while (line.size() <= 104) line.push_back(' ');
  for (size_t i = 0; i < shown; ++i) {
    const uint8_t byte = entry.data[i];
    line += byte < 0x20 ? Format("<%s>", kAsciiNames[byte]) : std::string(1, static_cast<char>(byte));
  }
  return line;
}

void WriteTapLogFile() {
  const std::string time = FormatLocalTime("%FT%T", GetTime());
  log.recording = false;
  if (!WriteFile(kLogFile, "")) return TapTrace(2, "cannot open file %s\n", kLogFile);
  TapTrace(2, "Creating file %s\n", kLogFile);
  std::string head = Format("TAP TRACE %s %s\n\n", "TIME (y-m-dTh:m:s): ", time.c_str());
  if (log.oldest == log.write) head += "\nThe TAP (Telocator Alphanumeric Protocol) log is empty. \n\n ";
  AppendToFile(kLogFile, head);
  if (log.oldest == log.write) return;
  log.writer = NewTimer(QIF_TAP_PROCESS_ID, kLogWriterTimer);
  StartTimer(log.writer, kWriterInterval);
}

}  // namespace

void TapTrace(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatV(format, arguments).substr(0, kTraceTextLimit);
  va_end(arguments);
  if (level > log.trace_level) return;
  if (!text.empty()) text.pop_back();  // the line end, as a rule
  std::string converted = TapPrintable(text);
  if (converted.size() > kConvertedLimit) converted.resize(kConvertedLimit);
  auto ind = NewSignal<InterfaceTraceInd>(wire::Writer{}.text(converted).view());
  ind->header.DstShelfNo = kMasterShelf;
  ind->header.Address.data()[0] = static_cast<uint8_t>(level);
  ind->ppid = kTraceFilter;
  QifClientSend(std::move(ind), TRACE_PROCESS_ID, QIF_TAP_PRIMITIVE, InterfaceTraceInd::kSubEvent);
}

void SetTraceLevel(int level) {
  if (level > kMaxTraceLevel) return LogMessage(kLogError, "out of range trace level %d\n", level);
  log.trace_level = level;
}

bool Recording() { return log.recording; }

std::string TapPrintable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    out += IsNamedInTrace(byte) ? Format("<%s>", kAsciiNames[byte]) : std::string(1, c);
  }
  return out;
}

void TapLogAdd(LogKind kind, LogSide side, std::string_view bytes) {
  if (!log.recording || bytes.empty()) return;
  const tm now = LocalNow();
  for (size_t at = 0; at < bytes.size(); at += kEntryData) {
    const std::string_view piece = bytes.substr(at, kEntryData);
    TapLogEntry& entry = log.ring[log.write];
    entry = {.kind = at == 0 ? static_cast<char>(kind) : static_cast<char>(LogKind::kMore),
             .length = static_cast<uint8_t>(piece.size()),
             .side = static_cast<char>(side),
             .month = static_cast<uint8_t>(now.tm_mon + 1),
             .day = static_cast<uint8_t>(now.tm_mday),
             .hour = static_cast<uint8_t>(now.tm_hour),
             .minute = static_cast<uint8_t>(now.tm_min),
             .second = static_cast<uint8_t>(now.tm_sec),
             .data = {}};
    std::copy(piece.begin(), piece.end(), entry.data.begin());
    log.write = (log.write + 1) % kRingEntries;
    if (log.write == log.oldest) log.oldest = (log.oldest + 1) % kRingEntries;
  }
}

void OnLogControl(char action) {
  if (action == 'B') {
    log.recording = true;
    return TapTrace(3, "[%d] SIO_PRIMITIVE, LOG_CONTROL_req rec. with a 'B' \n", GetMyShelfNo());
  }
  if (action != 'E') return;
  if (log.recording) {
    WriteTapLogFile();
    TapTrace(3,
             "[%d] SIO_PRIMITIVE, LOG_CONTROL_req rec. with a 'E' - starting to generate log file (%d-%d)\n",
             GetMyShelfNo(), static_cast<int>(log.oldest), static_cast<int>(log.write));
  }
  log.recording = false;
}

void TapLogWriteChunk() {
  log.recording = false;
  std::string lines;
  for (size_t i = 0; i < kEntriesPerChunk && log.oldest != log.write; ++i) {
    lines += LineOf(log.ring[log.oldest]) + " \n";
    log.oldest = (log.oldest + 1) % kRingEntries;
  }
  if (!AppendToFile(kLogFile, lines)) printf("cannot open file\n");
  if (log.oldest != log.write) return StartTimer(log.writer, kWriterInterval);
  log.oldest = log.write = 0;
  DeleteTimer(log.writer);
  TapTrace(2, "%s completed\n", kLogFile);
}

}  // namespace paging
