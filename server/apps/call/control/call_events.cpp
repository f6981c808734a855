// What call control says to an application over EMD: the answers to its requests, and the events of a call
// that it has started.
#include "proto/emd/call_control.h"
#include "proto/emd/message.h"
#include "proto/signal/pp_rfp_status.h"
#include "server/apps/call/control/control.h"

namespace app_cc {
namespace {

// Writes the messages to an application and addresses them to the origin stored with its latest
// request. Answers are always sent, whereas events pass three filters: the current part must be in
// ClickToDial, the signal must have a row in the table for its side, and the application must have
// asked for the event in its mask. The end of a call is the exception and ignores the mask.
constexpr size_t kMaxEventText = 50;

struct ReportedSignal {
  SubEvent sub_event;
  // A row with 0 here never matches a mask, so it can report nothing but the end of the call.
  uint8_t mask_bit;
  CallEventCode code;
  bool ends_call = false;
};

// clang-format off
constexpr ReportedSignal kLineSignals[] = {
    {PBX_CC_ALERTING_prim,    kReportAlerting,  CallEventCode::kAlerting},
    {PBX_CC_CONNECT_prim,     kReportConnect,   CallEventCode::kConnected},
    {PBX_CC_INFO_prim,        kReportLineInfo,  CallEventCode::kLineInfo},
    {PBX_CC_RELEASE_prim,     kReportRelease,   CallEventCode::kReleasedByLine,    true},
    {CALL_RELEASE_req,        0,                CallEventCode::kEnded,             true},
};

// Both releases share a mask bit, but the code tells the application which of them it was.
constexpr ReportedSignal kHandsetSignals[] = {
    {CC_CONNECT_prim,         kReportConnect,   CallEventCode::kConnected},
    {CC_INFO_prim,            kReportKeys,      CallEventCode::kKeys},
    {HL_ME_PP_RFP_STATUS_ind, kReportRfpChange, CallEventCode::kRfpChanged},
    {CC_RELEASE_prim,         kReportRelease,   CallEventCode::kReleasedByHandset, true},
    {CC_RELEASE_COM_prim,     kReportRelease,   CallEventCode::kLost,              true},
};
// clang-format on

void SendToApplication(const Call& call, EmdSubEvent sub_event, ByteView payload) {
  SendEmd(std::bit_cast<EmdOrigin>(call.click_to_dial_request.origin), EMD_FROM_APP_CC, CallControlEvent,
          sub_event, payload);
}

void SendCallEventInd(const Call& call, CallEventCode code, std::string_view text) {
  const AppCCDectInstance& part = *call.current_dect;
  wire::Writer out;
  out.text(call.local_no).u8(static_cast<uint8_t>(code));
  // Without a current base station, the last one known for the handset is given.
  out.le16(part.rfp != kUnknownRfp ? part.rfp : db_get_device_LastRfp(part.ppid));
  // Empty text is left out altogether, and 60 characters are cut to the first 50.
  if (!text.empty()) out.text(text.substr(0, kMaxEventText));
  SendToApplication(call, CALL_EVENT_ind, out.view());
}

void Report(std::span<const ReportedSignal> reported, const Signal& signal, const Call& call,
            std::string_view text) {
  if (call.current_dect->state != CallState::ClickToDial) return;
  for (const ReportedSignal& row : reported) {
    if (row.sub_event != signal.sub_event()) continue;
    // If the line releases and kReportRelease is set, the application gets kReleasedByLine and
    // then kEnded; without the bit it gets kEnded alone.
    if (call.click_to_dial_request.event_mask & row.mask_bit) SendCallEventInd(call, row.code, text);
    if (row.ends_call) SendCallEventInd(call, CallEventCode::kEnded, {});
  }
}

}  // namespace

void ReportLineCallEvent(const Signal& signal, const Call& call, std::string_view text) {
  Report(kLineSignals, signal, call, text);
}

void ReportPpCallEvent(const Signal& signal, const Call& call, std::string_view text) {
  Report(kHandsetSignals, signal, call, text);
}

void AnswerApplication(const Call& call, SubEvent request, uint8_t result) {
  // An answer has the number after that of its request, so a new request must keep the next number
  // free for it.
  SendToApplication(call, request + 1, wire::Writer{}.text(call.local_no).u8(result).view());
}

}  // namespace app_cc
