// The byte trace of the port: a ring of what was read and written, written out to a file when it is switched
// off. While the peer is to give its password, what it sends is kept as '*'.
#include <deque>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "qif/serial/serial.h"

namespace serial {
namespace {

// clang-format off
constexpr size_t kRingEntries      = 24576;
constexpr size_t kEntryBytes       = 30;
// A full ring of 24576 entries takes 1229 runs, at 20 ms each about 25 seconds.
constexpr size_t kEntriesPerRun    = 20;
constexpr auto   kWriterInterval   = 20ms;
constexpr char   kTraceFile[]      = "/tmp/em_rs232log.tmp";
// clang-format on

struct Entry {
  TraceKind kind;
  Bytes bytes;
};

struct Trace {
  bool on = false;
  std::deque<Entry> ring;
  Timer writer;
} trace;

std::string PrefixOf(TraceKind kind, int length) {
  switch (kind) {
    case TraceKind::kRead: return Format("RX (%2d): ", length);
    case TraceKind::kFlushed: return Format("RX FLUSH (%2d): ", length);
    case TraceKind::kLinkWrite: return Format("TX (%2d): ", length);
    case TraceKind::kModemWrite: return Format("tx (%2d): ", length);
  }
  return "";
}

std::string LineOf(const Entry& entry) {
  std::string line = PrefixOf(entry.kind, static_cast<int>(entry.bytes.size()));
  for (const uint8_t byte : entry.bytes) line += Format(" %02X", byte);
  // Each byte takes three characters, so the blanks fill up to 31 byte places and the text begins
  // in the same column: 2 bytes get 87 blanks, 30 get 3. Entries never exceed kEntryBytes, or the
  // unsigned difference would wrap.
  line.append((kEntryBytes + 1 - entry.bytes.size()) * 3, ' ');
  for (const uint8_t byte : entry.bytes) line += byte >= 0x20 && byte <= 0x7D ? static_cast<char>(byte) : '.';
  return line;
}

bool IsReceived(TraceKind kind) { return kind == TraceKind::kRead || kind == TraceKind::kFlushed; }

}  // namespace

void TraceBytes(TraceKind kind, ByteView bytes) {
  if (!trace.on) return;
  // The stars replace the bytes before they enter the ring, so the password never reaches the
  // file; only its length shows. What this end writes is kept as it is.
  const bool hidden = IsReceived(kind) && State().conn == SioConnState::kWaitPassword;
  // Empty input makes no entry, so a flush that found nothing leaves no line.
  for (size_t at = 0; at < bytes.size(); at += kEntryBytes) {
    const ByteView piece = bytes.subspan(at, std::min(kEntryBytes, bytes.size() - at));
    Entry entry{kind, Bytes{piece.begin(), piece.end()}};
    if (hidden) std::fill(entry.bytes.begin(), entry.bytes.end(), '*');
    if (trace.ring.size() == kRingEntries) trace.ring.pop_front();
    trace.ring.push_back(std::move(entry));
  }
}

void SwitchTrace(bool on) {
  // Switching on only starts the collecting. Switching off writes the head of the file and leaves
  // the entries to the timer.
  trace.on = on;
  if (on || trace.ring.empty()) return;
  const std::string head =
      Format("RS232 TRACE %s %s\n\n", "TIME (y-m-dTh:m:s): ", FormatLocalTime("%FT%T", GetTime()).c_str());
  if (!WriteFile(kTraceFile, head)) return (void)printf("cannot open file\n");
  trace.writer = NewTimer(SIO_PROCESS_ID, kTraceWriterTimer);
  StartTimer(trace.writer, kWriterInterval);
}

void WriteTraceChunk() {
  std::string lines;
  // A few entries per run keep the program's loop free for the port between the runs.
  for (size_t i = 0; i < kEntriesPerRun && !trace.ring.empty(); ++i) {
    lines += LineOf(trace.ring.front()) + " \n";
    trace.ring.pop_front();
  }
  if (!AppendToFile(kTraceFile, lines)) printf("cannot open file\n");
  if (trace.ring.empty()) return DeleteTimer(trace.writer);
  trace.writer = NewTimer(SIO_PROCESS_ID, kTraceWriterTimer);
  StartTimer(trace.writer, kWriterInterval);
}

}  // namespace serial
