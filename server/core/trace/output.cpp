// Where a trace line goes: the buffers, the log and the EMD clients.
#include <algorithm>
#include <utility>

#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/emd/trace.h"
#include "server/core/handsets.h"
#include "server/core/trace.h"
#include "server/core/trace/state.h"

namespace core {

TraceState& trace() {
  static TraceState state;
  return state;
}

bool TraceFilters::Pass(std::string_view keys, std::span<const uint32_t> values) const {
  bool filtered = false;
  for (size_t i = 0; i < std::min(keys.size(), values.size()); ++i) {
    const auto& wanted = keys[i] == 'p' ? ppids : keys[i] == 'l' ? lines : rfps;
    if (wanted.contains(values[i])) return true;
    filtered = filtered || !wanted.empty();
  }
  return !filtered;
}

namespace {

// Most lines about a handset leave it to this to say which.
std::string HandsetPrefix(std::string_view keys, std::span<const uint32_t> values) {
  const size_t at = keys.find('p');
  if (at >= values.size() || values[at] > kMaxPpid) return {};
  return Format("(HS[%5s][%04u]) ", UserOfHandset(static_cast<Ppid>(values[at])).number.c_str(), values[at]);
}

std::string StampedLine(std::string_view text) {
  const auto now = GetTime();
  std::string line =
      FormatLocalTime("%d-%m %H:%M:%S", now) + Format(".%03d ", static_cast<int>(now.count() % 1000));
  line += text;
  line.resize(std::min(line.size(), TraceBuffer::kMaxText - 1));
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

void Keep(int level, const std::string& line) {
  TraceState& state = trace();
  state.start_up.Add(line);
  if (level <= kTraceAbnormal) state.abnormal.Add(line);
  if (level <= kTraceCalls) state.calls.Add(line);
  state.debug.Add(line);
}

__attribute__((format(printf, 4, 0))) void Trace(int level, std::string_view keys,
                                                 std::initializer_list<uint32_t> values, const char* format,
                                                 va_list arguments) {
  if (level == kTraceSip) return;
  const std::string message = FormatV(format, arguments);
  const std::string text = HandsetPrefix(keys, values) + message;
  const std::string line = StampedLine(text);
  Keep(level, line);

  const bool shown = level <= trace().level && trace().filters.Pass(keys, values);
  LogMessage(shown ? kLogInfo : kLogTrace, "%s", text.c_str());
  if (shown && trace().serving_clients) {
    SendEmdIndication(EMD_FROM_TRACE, TraceEvent, TRACE_TEXT_ind, wire::Writer{}.text(line).view());
  }
}

}  // namespace
}  // namespace core

using core::trace;

void TracePrint(int level, const char* keys, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  core::Trace(level, keys, {}, format, arguments);
  va_end(arguments);
}

void TracePrint(int level, const char* keys, uint32_t key, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  core::Trace(level, keys, {key}, format, arguments);
  va_end(arguments);
}

void TracePrint(int level, const char* keys, uint32_t key1, uint32_t key2, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  core::Trace(level, keys, {key1, key2}, format, arguments);
  va_end(arguments);
}

void TracePrint(int level, const char* keys, uint32_t key1, uint32_t key2, uint32_t key3, const char* format,
                ...) {
  va_list arguments;
  va_start(arguments, format);
  core::Trace(level, keys, {key1, key2, key3}, format, arguments);
  va_end(arguments);
}

uint8_t GetTraceLevel() { return trace().level; }

uint8_t GetTraceMessageFlags() { return trace().flags; }

uint8_t SetTraceLevel(uint8_t level) { return std::exchange(trace().level, level & core::kTraceLevelMask); }

bool IsMsfTraceEnabled() { return trace().msf_trace; }

void SetMsfTrace(bool on) { trace().msf_trace = on; }

void SendPpCallActionInd(CallAction action, Ppid ppid, ByteView data) {
  const auto code = static_cast<uint8_t>(action);
  if ((code & trace().flags) == 0) return;
  const auto length = static_cast<uint8_t>(std::min<size_t>(data.size(), UINT8_MAX));
  wire::Writer out;
  out.u8(code).le16(ppid).u8(length).bytes(data.first(length));
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, TRACE_CALL_ACTION_ind, out.view());
}

void SendRfpUpDownInd(RfpNo rfp, bool up) {
  if (rfp >= kRfpCount || trace().rfps_up[rfp] == up) return;
  trace().rfps_up[rfp] = up;
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, TRACE_RFP_UP_DOWN_ind,
                    wire::Writer{}.le16(rfp).u8(up).view());
}
