#include "server/apps/call/pbx_primitives.h"

#include "server/core/text.h"

namespace app_cc {
namespace {

template <SignalLayout T>
void SendUp(SignalOf<T> primitive, const Call& call) {
  SendToIntf(std::move(primitive), T::kSubEvent, call);
}

template <SignalLayout T>
void SendDown(SignalOf<T> primitive, const Call& call) {
  SendToAppCC(std::move(primitive), T::kSubEvent, call);
}

std::string_view TextToShow(const Call& call, OptionalText text, std::string_view number) {
  if (!text) return {};
  return text->empty() && !HasNativeHandset(call) ? number : *text;
}

}  // namespace

void SendToIntf(Signal primitive, SubEvent sub_event, const Call& call) {
  SendToIntf(std::move(primitive), sub_event, call, AppCCKindToPid(call.kind));
}

void SendToIntf(Signal primitive, SubEvent sub_event, const Call& call, ProcessId process) {
  if (process == APP_CC_PROCESS_ID) return;  // a handset without a line has nobody to tell
  primitive.As<PbxHead>()->up_ppid = call.ppid;
  SetPpAddress(primitive.header(), call.pp_address);
  SendSignal(std::move(primitive), process, APP_CC_PRIMITIVE, sub_event);
}

void SendPbxSetupToIntf(Call& call) {
  auto setup = NewSignal<PbxCcSetup>();
  setup->ng_capability = call.ng_capability;
  setup->called_number = call.number;
  SendUp(std::move(setup), call);
  call.line_engaged = true;
}

void SendPbxAlertingToIntf(const Call& call) { SendUp(NewSignal<PbxCcAlerting>(), call); }

void SendPbxConnectToIntf(const Call& call) {
  auto connect = NewSignal<PbxCcConnect>();
  connect->ng_capability = call.ng_capability;
  SendUp(std::move(connect), call);
}

void SendPbxReleaseToIntf(Call& call) {
  SendUp(NewSignal<PbxCcRelease>(), call);
  call.line_engaged = true;
}

void SendPbxReleaseComToIntf(Call& call, uint8_t reason) {
  auto complete = NewSignal<PbxCcReleaseCom>();
  complete->reason = reason;
  SendUp(std::move(complete), call);
  call.line_engaged = false;
}

void SendToAppCC(Signal primitive, SubEvent sub_event, const Call& call) {
  primitive.As<PbxHead>()->down_ppid = call.ppid;
  SendSignal(std::move(primitive), APP_CC_PROCESS_ID, APP_CC_PRIMITIVE, sub_event);
}

void SendPbxSetupToAppCC(const Call& call, uint8_t alert, std::string_view calling_number,
                         OptionalText calling_name) {
  auto setup = NewSignal<PbxCcSetup>();
  setup->alert_kind = alert;
  setup->called_number = call.number;
  setup->calling_number = calling_number;
  setup->calling_name = TextToShow(call, calling_name, calling_number);
  SendDown(std::move(setup), call);
}

void SendPbxSetupAckToAppCC(const Call& call) {
  auto ack = NewSignal<PbxCcSetupAck>();
  ack->ng_capability = call.ng_capability;
  SendDown(std::move(ack), call);
}

void SendPbxInfoToAppCC(const Call& call, uint8_t signal, OptionalText text, std::string_view number) {
  auto info = NewSignal<PbxCcInfo>();
  if (signal != kNoSignal) {
    info->signal = signal;
    info->has_signal = 1;
  }
  info->text = TextToShow(call, text, number);
  info->calling_number = number;
  SendDown(std::move(info), call);
}

void SendPbxConnectToAppCC(const Call& call) { SendDown(NewSignal<PbxCcConnect>(), call); }

void SendPbxConnectAckToAppCC(const Call& call) { SendDown(NewSignal<PbxCcConnectAck>(), call); }

void SendPbxReleaseToAppCC(const Call& call) { SendDown(NewSignal<PbxCcRelease>(), call); }

void SendPbxReleaseComToAppCC(const Call& call) { SendDown(NewSignal<PbxCcReleaseCom>(), call); }

void ShowOnHandset(const Call& call, uint8_t signal, std::string_view utf8) {
  SendPbxInfoToAppCC(call, signal, Utf8ToDectString(utf8, kMaxCallText));
}

}  // namespace app_cc
