/*
 * Builds the messages that make a handset ring, connect, show text and play tones, and sends them
 * from the SIP process. Apart from the link requests, a sender gets an addressed primitive from
 * NewPrimitive, fills it and gives it away through Send. Handsets with NG receive a status with
 * the number and name of the other party, while others receive a tone and a line of text; the Show
 * functions choose between the two. The two connect senders also note in the endpoint that the
 * handset is connected, which the code that ends calls depends on.
 */
#include "server/sipcall/call/handset.h"

#include "proto/signal/iwu.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sipcall/call/events.h"

namespace sip {
namespace {

constexpr uint8_t kServerCapability = 0xE4;
constexpr uint8_t kServerCanJoin = 0x10;

// The join bit is not part of the base value, so CUCM interworking turns 0xE4 into 0xF4. Setup and
// its acknowledgement both carry the result.
uint8_t ServerCapability() { return kServerCapability | (Config().cucm_interworking ? kServerCanJoin : 0); }

template <typename T>
SignalOf<T> NewPrimitive(Ppid ppid) {
  SignalOf<T> primitive = NewSignal<T>();
  SetTracePmid(primitive->header, PpidToPmid(ppid));
  primitive->down_ppid = ppid;
  return primitive;
}

// Most primitives have a sub-event of their own as the default. SendResult passes one explicitly,
// because its four responses share the type PbxNgValue.
template <typename T>
void Send(SignalOf<T> primitive, SubEvent sub_event = T::kSubEvent) {
  SendSignal(std::move(primitive), APP_CC_SIP_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, sub_event);
}

// Link requests name the handset by a PMID in the header instead of down_ppid, and go out without
// the protocol handler wrapping that Send adds.
template <typename T>
void SendLinkRequest(Ppid ppid) {
  SignalOf<T> request = NewSignal<T>();
  request->header.Address = kLceLinkForCall;
  SetPpAddress(request->header, PpidToPmid(ppid));
  SetTracePmid(request->header, PpidToPmid(ppid));
  SendSignal(std::move(request), APP_CC_SIP_PROCESS_ID);
}

void SendResult(const SipEndpoint& endpoint, SubEvent sub_event, bool accepted) {
  auto result = NewPrimitive<PbxNgValue>(endpoint.ppid);
  result->value = accepted;
  Send(std::move(result), sub_event);
}

// Works for any primitive with a number and a name field, so the other party is presented alike in
// alerting, connect and the NG messages.
template <typename T>
void NameOtherParty(T& primitive, const SipCall& call) {
  primitive.number = Utf8ToDectString(SipCallGetOtherPartyNumber(call));
  primitive.name = Utf8ToDectString(SipCallGetOtherPartyName(call));
}

}  // namespace

void SipSendLinkReserveReq(const SipEndpoint& endpoint) {
  SendLinkRequest<LceResourceReserveReq>(endpoint.ppid);
}

void SipSendLinkReleaseReq(const SipEndpoint& endpoint) { SendLinkRequest<LceLinkReleaseReq>(endpoint.ppid); }

void SipSendCcSetup(const SipCall& call) {
  auto setup = NewPrimitive<PbxCcSetup>(call.endpoint->ppid);
  setup->alert_kind = call.alert_kind;
  setup->alert_param[0] = call.auto_answer_kind;
  setup->ng_capability = ServerCapability();
  // The called party here is the one from whom the call was diverted, not the user of this
  // handset.
  setup->called_number = Utf8ToDectString(SipGetNumber(call.diverted_from.get()));
  setup->called_name = Utf8ToDectString(SipGetDisplayName(call.diverted_from.get()));
  setup->calling_number = Utf8ToDectString(SipCallGetOtherPartyNumber(call));
  setup->calling_name = Utf8ToDectString(SipCallGetOtherPartyName(call));
  Send(std::move(setup));
}

void SipSendCcSetupAck(Ppid ppid) {
  auto ack = NewPrimitive<PbxCcSetupAck>(ppid);
  ack->ng_capability = ServerCapability();
  Send(std::move(ack));
}

void SipSendCcInfo(Ppid ppid, uint8_t signal, bool apply_signal, std::string_view text) {
  auto info = NewPrimitive<PbxCcInfo>(ppid);
  info->signal = signal;
  // The signal value is filled in either way; this flag tells whether it applies.
  info->has_signal = apply_signal;
  info->text = Utf8ToDectString(text);
  Send(std::move(info));
}

void SipSendCcCallProc(const SipEndpoint& endpoint) { Send(NewPrimitive<PbxCcCallProc>(endpoint.ppid)); }

void SipSendCcAlerting(const SipCall& call) {
  auto alerting = NewPrimitive<PbxCcAlerting>(call.endpoint->ppid);
  // A handset without NG gets the status line only if showstatustext is on; otherwise the message
  // names no party at all.
  if (HasNg(*call.endpoint))
    NameOtherParty(*alerting, call);
  else if (Config().showstatustext)
    alerting->display = Utf8ToDectString(SipCallGetStatusLine(call));
  Send(std::move(alerting));
}

void SipSendCcConnect(const SipCall& call) {
  SipEndpoint& endpoint = *call.endpoint;
  auto connect = NewPrimitive<PbxCcConnect>(endpoint.ppid);
  connect->lid = static_cast<MrLid>(endpoint.mr_lid);
  if (HasNg(endpoint)) {
    NameOtherParty(*connect, call);
    // Tells an NG handset that what it hears now is still early media.
    if (call.early_media) connect->ng_status = kNgEarlyMedia;
  }
  Send(std::move(connect));
  // AbandonIncomingCall reads this: a connected handset must be released even if the call has not
  // rung.
  endpoint.handset_connected = true;
}

void SipSendCcConnectAck(SipEndpoint& endpoint) {
  auto ack = NewPrimitive<PbxCcConnectAck>(endpoint.ppid);
  ack->lid = static_cast<MrLid>(endpoint.mr_lid);
  Send(std::move(ack));
  // The acknowledgement connects the handset just as SipSendCcConnect does, so the flag has to be
  // set here too.
  endpoint.handset_connected = true;
}

void SipSendCcRelease(const SipEndpoint& endpoint, bool completed_elsewhere) {
  auto release = NewPrimitive<PbxCcRelease>(endpoint.ppid);
  if (completed_elsewhere) release->cause = PbxCcRelease::kAnsweredElsewhere;
  Send(std::move(release));
}

void SipSendCcReleaseCom(Ppid ppid) { Send(NewPrimitive<PbxCcReleaseCom>(ppid)); }

void SipSendNgSetupReq(const SipCall& call) {
  auto setup = NewPrimitive<PbxNgSetupReq>(call.endpoint->ppid);
  setup->alert_kind = call.alert_kind;
  NameOtherParty(*setup, call);
  Send(std::move(setup));
}

void SipSendNgReleaseReq(const SipCall& call) {
  auto release = NewPrimitive<PbxNgReleaseReq>(call.endpoint->ppid);
  // The call is told apart by comparing it with active_call at this moment, so the message must be
  // built before that pointer is moved to another call.
  release->other_call = call.endpoint->active_call != &call;
  Send(std::move(release));
}

void SipSendNgStatusReq(const SipCall& call, uint8_t status, std::string_view text) {
  auto request = NewPrimitive<PbxNgStatusReq>(call.endpoint->ppid);
  request->other_call = call.endpoint->active_call != &call;
  request->status = status;
  // Number and name go along with each status, also when the text is empty, so a status request
  // can bring a changed identity to the display.
  NameOtherParty(*request, call);
  request->text = Utf8ToDectString(text);
  Send(std::move(request));
}

void SipSendNgHoldRes(const SipEndpoint& endpoint, bool accepted) {
  SendResult(endpoint, PBX_NG_HOLD_res, accepted);
}

void SipSendNgTransferRes(const SipEndpoint& endpoint, bool accepted) {
  SendResult(endpoint, PBX_NG_TRANSFER_res, accepted);
}

void SipSendNgSwapRes(const SipEndpoint& endpoint, bool accepted) {
  SendResult(endpoint, PBX_NG_SWAP_res, accepted);
}

void SipSendNgJoinRes(const SipEndpoint& endpoint, bool accepted) {
  SendResult(endpoint, PBX_NG_JOIN_res, accepted);
}

void PlayTone(const SipEndpoint& endpoint, uint8_t tone, std::string_view text) {
  // Switching off showstatustext removes the text only; the tone still plays.
  SipSendCcInfo(endpoint.ppid, tone, true, Config().showstatustext ? text : "");
}

void ShowProgress(const SipEndpoint& endpoint, uint8_t tone, std::string_view text) {
  // A handset without NG needs just its PPID, so it can be reached with no active call. An NG
  // status always belongs to a call, and without one nothing is sent.
  if (!HasNg(endpoint)) return PlayTone(endpoint, tone, text);
  if (endpoint.active_call) SipSendNgStatusReq(*endpoint.active_call, kNgText, text);
}

void SipEndpointShowError(const SipEndpoint& endpoint, std::string_view text) {
  // On an NG handset the kNgError status takes the place of the busy tone, and the text goes out
  // whatever showstatustext says.
  if (!HasNg(endpoint)) return PlayTone(endpoint, kSignalBusyTone, text);
  if (endpoint.active_call) SipSendNgStatusReq(*endpoint.active_call, kNgError, text);
}

void SipEndpointShowCallStatus(const SipEndpoint& endpoint) {
  if (!endpoint.active_call) return;
  const SipConfig& config = Config();
  // Without NG there is one line and one tone, so the cases are ranked: a waiting call that rings
  // comes before a hold by the peer. If both apply, the user gets the call waiting tone and "=> "
  // with the second caller.
  const SipCall* second = endpoint.second_call;
  const bool held = endpoint.state == SipEndpointState::IncomingHold;
  // For NG the two facts are combined in one value: the tone flag follows the configuration, and
  // kNgHeldByPeer is added only in IncomingHold.
  if (HasNg(endpoint))
    SipSendNgStatusReq(*endpoint.active_call,
                       (config.onholdtone ? kNgHoldTone : kNgPlain) | (held ? kNgHeldByPeer : kNgPlain));
  else if (endpoint.call_waiting && second && second->state == SipCallState::SetupIncoming_WaitConnect)
    PlayTone(endpoint, kSignalCallWaiting, "=> " + SipCallGetStatusLine(*second));
  else if (held)
    PlayTone(endpoint, config.onholdtone ? kSignalRingBack : kSignalTonesOff, config.status_texts.held);
  else
    PlayTone(endpoint, kSignalTonesOff, SipCallGetStatusLine(*endpoint.active_call));
}

}  // namespace sip
