#include "server/core/trace/process.h"

#include <algorithm>

#include "lib/qsf/qsf.h"
#include "proto/emd/message.h"
#include "proto/emd/trace.h"
#include "proto/signal/trace.h"
#include "server/core/handsets.h"
#include "server/core/qif/forwarders.h"
#include "server/core/trace.h"
#include "server/core/trace/capture.h"
#include "server/core/trace/state.h"

namespace core {
namespace {

constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusFailed = 1;
constexpr uint8_t kChangeFlagsBit = 0x10;
constexpr uint8_t kHighestInterfaceLevel = 6;
constexpr uint8_t kCaptureStop = 0;
constexpr uint8_t kCaptureStart = 1;
constexpr uint32_t kLinesPerCard = 16;
constexpr uint32_t kLineCount = kMaxShelves * kSlotsPerShelf * kLinesPerCard;

void AnswerByte(const EmdMessage& request, uint8_t value) {
  SendEmdAnswer(request, EMD_FROM_TRACE, wire::BytesOf(value));
}

// Analog lines are numbered from 0 through all cards and shelves.
uint32_t AnalogPortKeyOf(uint32_t line) {
  const uint32_t card = line / kLinesPerCard;
  return (card / kSlotsPerShelf + 1) << 24 | (card % kSlotsPerShelf + 1) << 16 | line % kLinesPerCard;
}

// Adds to `filters` all that the request names.
TraceFilterStatus ReadFilter(wire::Reader& in, TraceFilters& filters) {
  const bool is_line = in.u8() == kTraceFilterKindLine;
  const uint32_t mask = in.le32();
  if ((mask & (kTraceFilterHasUserId | kTraceFilterHasSecondNumber | kTraceFilterHasLocalNo)) == 0) {
    return TraceFilterStatus::kInvalidPpid;
  }
  if (mask & kTraceFilterHasUserId) {
    // A handset without a user goes by its own number.
    const uint16_t id = in.le16();
    if (id == 0 || id > kMaxPpid) return TraceFilterStatus::kInvalidPpid;
    const Ppid ppid = HandsetOfUser(id);
    filters.ppids.insert(ppid != kNoPpid ? ppid : id);
  }
  if (mask & kTraceFilterHasSecondNumber) {
    const uint16_t number = in.le16();
    if (!in.ok() || number >= (is_line ? kLineCount : kRfpCount)) {
      return is_line ? TraceFilterStatus::kInvalidLid : TraceFilterStatus::kInvalidRfp;
    }
    is_line ? filters.lines.insert(AnalogPortKeyOf(number)) : filters.rfps.insert(number);
  }
  if (mask & kTraceFilterHasLocalNo) {
    const Ppid ppid = HandsetOfNumber(in.text());
    if (ppid == kNoPpid) return TraceFilterStatus::kInvalidLocalNo;
    filters.ppids.insert(ppid);
  }
  return TraceFilterStatus::kDone;
}

void OnSetFilter(const EmdMessage& request) {
  wire::Reader in{request.payload};
  TraceFilters filters = trace().filters;
  const TraceFilterStatus status = ReadFilter(in, filters);
  if (!in.ok()) LogMalformedEmd(request);
  if (status == TraceFilterStatus::kDone) trace().filters = std::move(filters);
  AnswerByte(request, static_cast<uint8_t>(status));
}

void OnClearFilters(const EmdMessage& request) {
  trace().filters = {};
  AnswerByte(request, kStatusDone);
}

void OnSetLevel(const EmdMessage& request) {
  if (request.payload.empty()) {
    LogMalformedEmd(request);
    return AnswerByte(request, kStatusFailed);
  }
  const uint8_t value = request.payload.front();
  SetTraceLevel(value);
  if (value & kChangeFlagsBit) trace().flags = value & kTraceFlagsMask;

  // The levels between leave the switch as the console has set it.
  const uint8_t level = GetTraceLevel();
  if (level == 0 || level >= kTraceDebug) SetMsfTrace(level != 0);

  auto indication = NewSignal<TraceLevelInd>();
  indication->level = std::min(level, kHighestInterfaceLevel);
  for (const ProcessId to : {QAP_IF_TSI_PROCESS_ID, QIF_TAP_PROCESS_ID}) {
    SendToEveryShelf(indication, to, TraceLevelInd::kEvent, TraceLevelInd::kSubEvent);
  }
  AnswerByte(request, kStatusDone);
}

void OnCapture(const EmdMessage& request) {
  if (!request.payload.empty()) {
    if (request.payload.front() == kCaptureStart) StartCapture();
    if (request.payload.front() == kCaptureStop) StopCapture();
  }
  AnswerByte(request, IsCaptureRunning());
}

// Level-4 lines are dropped, so that level's buffer holds no more than the one below.
const TraceBuffer* FindBuffer(uint8_t id) {
  switch (TraceBufferId{id}) {
    case TraceBufferId::kStartUp: return &trace().start_up;
    case TraceBufferId::kLevel2: return &trace().abnormal;
    case TraceBufferId::kLevel3:
    case TraceBufferId::kLevel4: return &trace().calls;
    case TraceBufferId::kLevel5: return &trace().debug;
  }
  return nullptr;
}

void SendNewestLines(const EmdMessage& request, const TraceBuffer& buffer, size_t count) {
  const auto& lines = buffer.lines();
  for (size_t i = lines.size() - std::min(count, lines.size()); i < lines.size(); ++i) {
    SendEmdAnswer(request, EMD_FROM_TRACE, TRACE_TEXT_ind, wire::Writer{}.text(lines[i]).view());
  }
}

void OnRead(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t id = in.u8();
  const bool from_start = request.sub_event == TRACE_READ_req && in.empty();
  const uint16_t number = from_start ? 0 : in.le16();
  const TraceBuffer* buffer = FindBuffer(id);
  if (!in.ok() || !buffer) return LogMalformedEmd(request);
  if (request.sub_event == TRACE_READ_req && !from_start) return SendNewestLines(request, *buffer, number);

  const TraceBuffer::Block block = buffer->Read(from_start ? buffer->oldest() : number);
  wire::Writer out;
  out.u8(id).u8(block.last).le16(block.next).text(block.text);
  SendEmdAnswer(request, EMD_FROM_TRACE, TRACE_BLOCK_cfm, out.view());
}

void OnEmd(const Signal& signal) {
  const auto request = ReadEmdSignal(signal);
  if (!request) return;
  if (request->event != TraceEvent) return LogUnknownEmd(*request);
  switch (request->sub_event) {
    case TRACE_SET_FILTER_req: return OnSetFilter(*request);
    case TRACE_CLEAR_FILTERS_req: return OnClearFilters(*request);
    case TRACE_GET_LEVEL_req: return AnswerByte(*request, GetTraceLevel() | GetTraceMessageFlags());
    case TRACE_SET_LEVEL_req: return OnSetLevel(*request);
    case TRACE_CAPTURE_req: return OnCapture(*request);
    case TRACE_READ_req:
    case TRACE_READ_NEXT_req: return OnRead(*request);
    default: return LogUnknownEmd(*request);
  }
}

template <SignalLayout T>
std::string TextBehind(const Signal& signal) {
  return std::string{wire::TextUpToNul(signal.Tail<T>())};
}

void OnInterfaceTrace(const Signal& signal, int level) {
  const auto* line = signal.As<InterfaceTraceInd>();
  if (!line) return;
  const std::string text = TextBehind<InterfaceTraceInd>(signal);
  const int shelf = line->header.OrgSrcShelfNo;
  if (line->ppid == kNoPpid) return TracePrint(level, " ", "[Shelf %d] %s", shelf, text.c_str());
  TracePrint(level, "p", line->ppid, "[Shelf %d] %s", shelf, text.c_str());
}

// Whether it was one.
bool PrintText(const Signal& signal) {
  const auto is = [&](Event event, SubEvent sub_event) {
    return signal.event() == event && signal.sub_event() == sub_event;
  };
  const SignalHeader& header = signal.header();
  if (is(QIF_TAP_PRIMITIVE, InterfaceTraceInd::kSubEvent)) {
    OnInterfaceTrace(signal, header.Address.data()[0]);
  } else if (is(QIF_TSI_PRIMITIVE, InterfaceTraceInd::kSubEvent)) {
    OnInterfaceTrace(signal, kTraceDebug);
  } else if (is(AnalogDebugTextInd::kEvent, AnalogDebugTextInd::kSubEvent)) {
    TracePrint(kTraceDebug, " ", "ANALOG_DEBUG: %s\n", TextBehind<AnalogDebugTextInd>(signal).c_str());
  } else if (is(MrCardTextInd::kEvent, MrCardTextInd::kSubEvent)) {
    TracePrint(kTraceAbnormal, " ", "[Shelf %d, card %d] %s", header.OrgSrcShelfNo, header.OrgSrcCardNo,
               TextBehind<MrCardTextInd>(signal).c_str());
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace core

void TraceSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
    case TERMINATE_EVENT: core::trace().serving_clients = signal.event() == INITIALIZE_EVENT; return;
    case APP_EMD_PRIMITIVE: return core::OnEmd(signal);
    default:
      if (!core::PrintText(signal)) LogSignalError(signal, "Unexpected signal in %s", __func__);
  }
}
