// CUCM's remote call control, and the forced authorisation code that it asks for with it. The code goes back
// as key presses, in CUCM's KPML subscription.
#include "lib/qsf/text.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "server/core/text.h"
#include "server/db/db.h"
#include "server/sipcall/call/machine.h"
#include "server/sipcall/xml_path.h"

namespace sip {
namespace {

using Value = std::optional<std::string>;

// The prompt's length travels in one byte, so this has to stay below 256.
constexpr size_t kMaxPrompt = 180;
// Includes the closing '#'.
constexpr size_t kMaxFacDigits = 63;
constexpr uint8_t kEntryVisible = 1;
constexpr uint8_t kEntryHidden = 3;
constexpr uint8_t kCanHideEntry = 0x02;  // in the handset's second capability byte

SipUasSubscription* KpmlSubscription(const SipCall& call) {
  return SipEndpointFindSubscription(*call.endpoint, call, SipUasSubscription::kKpml);
}

// Voicemail outranks an address, and a request with neither turns forwarding off. The handset gets
// a new status text only when the mode differs from the one before.
void UpdateForwarding(SipEndpoint& endpoint, const RemoteCCRequest& request) {
  CallForwardMode mode = request.forward_address ? CallForwardMode::kUnconditional : CallForwardMode::kOff;
  if (request.to_voicemail == "on") mode = CallForwardMode::kVoicemail;
  if (std::exchange(endpoint.call_forward_mode, mode) != mode) SipEndpointSendStatusText(endpoint);
}

// Does nothing unless the call is established and is the endpoint's active one. The endpoint must
// also be in OutgoingHold, which is where CUCMConfRecvBye leaves it after a conference.
void SipEndpointRecvCUCMRemoteCCHoldRetrieveReq(SipEndpoint& endpoint, SipCall& call) {
  if (call.state != ActiveCall || !IsActive(call)) return;
  if (endpoint.state != OutgoingHold) return UnexpectedSignal(endpoint);
  ResumeCall(call);
  Enter(endpoint, Call);
}

// Whether the user attends to this call, so that a tone or text about it makes sense.
bool IsAttended(const SipEndpoint& endpoint, const SipCall& call, const char* request) {
  if (!IsIn(call, SetupOutgoing_WaitResponse, ActiveCall, OutgoingReInvite_WaitResponse)) {
    LogMessage(kLogDebug, "CUCM %s - discarded in call state %s", request, SipCallStateName(call.state));
    return false;
  }
  // Dropped without a log line, unlike the other refusals: the call is in a fitting state but is
  // not the active one.
  if (!IsActive(call)) return false;
  if (HasTwoCalls(endpoint) || IsIn(endpoint, Call, OutgoingHold, IncomingTransferTransferee)) return true;
  LogMessage(kLogDebug, "CUCM %s - discarded in endpoint state %s", request,
             SipEndpointStateName(endpoint.state));
  return false;
}

void SipEndpointRecvCUCMPlayToneReq(const SipEndpoint& endpoint, const SipCall& call,
                                    const std::string& tone) {
  // Three tone names map to two signals: both busy names to the busy tone, DtZipZip to the call
  // waiting tone. Other names are logged and dropped before the call is looked at.
  const bool busy = tone == "DtLineBusyTone" || tone == "DtReorderTone";
  if (!busy && tone != "DtZipZip")
    return LogMessage(kLogDebug, "CUCM playtonereq - unknown tone:%s", tone.c_str());
  if (IsAttended(endpoint, call, "playtonereq"))
    PlayTone(endpoint, busy ? kSignalBusyTone : kSignalCallWaiting);
}

void SipEndpointRecvCUCMStatusLineUpdateReq(SipEndpoint& endpoint, SipCall& call, const std::string& text) {
  if (!IsAttended(endpoint, call, "statuslineupdatereq")) return;
  // While a code is requested, the text is the prompt for it and is kept with the call. At other
  // times it goes straight to the handset.
  if (call.fac_state != FacState::kRequested) return SipSendCcInfo(endpoint.ppid, 0, false, text);
  call.status_line = text;
  // Without a KPML subscription the code could not be sent back, so the prompt is only stored for
  // now.
  if (KpmlSubscription(call)) SipEndpointSendFacPrompt(endpoint, call);
}

// The caller has made sure that the request names a call. If it is none of the first three kinds
// it must therefore be a digitcodereq, which the last branch takes for granted.
void Execute(SipEndpoint& endpoint, SipCall& call, const RemoteCCRequest& request) {
  if (request.retrieve_call) {
    SipEndpointRecvCUCMRemoteCCHoldRetrieveReq(endpoint, call);
  } else if (request.tone_call) {
    SipEndpointRecvCUCMPlayToneReq(endpoint, call, request.tone.value_or(""));
  } else if (request.status_call) {
    if (request.status_action == "notify_display" && request.status_text)
      SipEndpointRecvCUCMStatusLineUpdateReq(endpoint, call, *request.status_text);
  } else {
    call.fac_state = FacState::kRequested;
    call.hide_code = request.hide_code == "true";
  }
}

// Returns the first call id present, in the order in which Execute tests the kinds. The pointer
// leads into `request` and is valid only as long as that is.
const std::string* NamedCallId(const RemoteCCRequest& request) {
  for (const Value* call_id :
       {&request.retrieve_call, &request.tone_call, &request.status_call, &request.code_call})
    if (*call_id) return &**call_id;
  return nullptr;
}

// Takes the digit off before sending it, so fac_digits holds what is still to come. It must not be
// empty on entry.
void NotifyNextDigit(SipCall& call, SipUasSubscription* subscription) {
  const std::string digit = call.fac_digits.substr(0, 1);
  call.fac_digits.erase(0, 1);
  SipEndpointSendNotifyKpmlDigits(*call.endpoint, subscription, false, digit);
}

// The subscription decides how the code is split. For "12#", "one-shot" sends all three characters
// in one NOTIFY, while "persist" sends "1" now and leaves "2#" for later calls. A subscription
// that names no mode counts as "one-shot", and upper or lower case makes no difference.
void StartNotifying(SipCall& call, SipUasSubscription* subscription) {
  call.fac_state = FacState::kNotifying;
  const std::string persist = ToLower(subscription->kpml.persist.value_or("one-shot"));
  if (persist == "one-shot")
    SipEndpointSendNotifyKpmlDigits(*call.endpoint, subscription, true, std::exchange(call.fac_digits, {}));
  else if (persist == "persist")
    NotifyNextDigit(call, subscription);
  else
    LogMessage(kLogError, "%s - Unsupported CUCM FAC Kpml persist.", "CUCMFACNotifyDigits");
}

}  // namespace

// Each path that occurs in the body fills its field, and the others stay empty, which is how the
// kind of request is told apart later. Only a negative result is a failure; a body without a known
// path yields an empty request, which the caller answers with SIP_NOT_IMPLEMENTED.
std::optional<RemoteCCRequest> ParseRemoteCCRequest(std::string_view body) {
  RemoteCCRequest request;
  const int found = XmlPathParse(
      body, {
                {"x-cisco-remotecc-request.cfwdallupdate.linenumber", request.line_number},
                {"x-cisco-remotecc-request.cfwdallupdate.fwdaddress", request.forward_address},
                {"x-cisco-remotecc-request.cfwdallupdate.tovoicemail", request.to_voicemail},
                {"x-cisco-remotecc-request.holdretrievereq.dialogid.callid", request.retrieve_call},
                {"x-cisco-remotecc-request.playtonereq.dialogid.callid", request.tone_call},
                {"x-cisco-remotecc-request.playtonereq.tonetype", request.tone},
                {"x-cisco-remotecc-request.statuslineupdatereq.dialogid.callid", request.status_call},
                {"x-cisco-remotecc-request.statuslineupdatereq.action", request.status_action},
                {"x-cisco-remotecc-request.statuslineupdatereq.statustext", request.status_text},
                {"x-cisco-remotecc-request.digitcodereq.dialogid.callid", request.code_call},
                {"x-cisco-remotecc-request.digitcodereq.hidecode", request.hide_code},
            });
  if (found < 0) return std::nullopt;
  return request;
}

void CUCMRemoteCCRequest(SipEndpoint& endpoint, TransactionId transaction, std::string_view body,
                         bool from_registrar, const SipCall* in_dialog_of) {
  const std::optional<RemoteCCRequest> parsed = ParseRemoteCCRequest(body);
  if (!parsed) return SendResponse(transaction, nullptr, SIP_INTERNAL_SERVER_ERROR);
  const RemoteCCRequest& request = *parsed;
  const std::string* call_id = NamedCallId(request);
  // A forwarding update looks up no call even if the body names one. `call` is then null, so the
  // check below refuses the update to anyone but the registrar.
  SipCall* call = call_id && !request.line_number ? SipFindCallByCallId(endpoint, *call_id) : nullptr;
  // Another party may steer only the call that it shares with us, and the forwarding of nobody.
  if (!from_registrar && (!in_dialog_of || in_dialog_of != call))
    return SendResponse(transaction, nullptr, SIP_FORBIDDEN);
  // Only an established call can be retrieved; any other is left as it is.
  if (call && request.retrieve_call && call->state != ActiveCall)
    return SendResponse(transaction, nullptr, SIP_CALL_TRANSACTION_DOES_NOT_EXIST);
  // Answered before the request is carried out. A registrar that names an unknown call also gets
  // SIP_OK, unless it asks to retrieve it, and nothing more is done.
  SendResponse(transaction, nullptr, request.line_number || call_id ? SIP_OK : SIP_NOT_IMPLEMENTED);
  if (request.line_number) return UpdateForwarding(endpoint, request);
  if (call) Execute(endpoint, *call, request);
}

// A lone "#" stands for an empty code. It is sent at once when the device is not a native one or
// another handset message is outstanding, so that CUCM is not left waiting for an entry.
void SipEndpointSendFacPrompt(SipEndpoint& endpoint, SipCall& call) {
  call.fac_digits = "#";
  // Must be set before CUCMFACNotifyDigits is called, which starts sending only from this state.
  call.fac_state = FacState::kPrompted;
  if (!db_is_native_device(endpoint.ppid) || endpoint.handset_messages.outstanding != kNoHandsetMessage)
    return CUCMFACNotifyDigits(endpoint, call, 0);

  const std::string prompt = Utf8ToDectString(call.status_line, kMaxPrompt);
  // The entry is hidden only if CUCM asks for it and the handset is able to.
  const bool hidden = call.hide_code && (db_get_device_Capabilities(endpoint.ppid)[1] & kCanHideEntry) != 0;
  SendMsfAsciiStrReq(endpoint.ppid,
                     {hidden ? kEntryHidden : kEntryVisible, 0, static_cast<uint8_t>(prompt.size())}, prompt);
  endpoint.handset_messages.outstanding = kFacPrompt;
}

void SipEndpointRecvFacCode(SipEndpoint& endpoint, const Signal& signal) {
  if (!signal.As<MsfAsciiStrCfm>()) return;
  SipCall* const call = endpoint.active_call;
  // An answer that comes after the call has ended or left the prompt is ignored.
  if (!call || call->fac_state != FacState::kPrompted) return;
  SendMsfReleaseReq(endpoint.ppid, 0);
  std::string& digits = call->fac_digits;
  // The entry ends at the first NUL or at the limit, and gets a '#' if it lacks one and there is
  // room. "1234" becomes "1234#", and an empty entry becomes "#".
  digits = wire::TextUpToNul(signal.Tail<MsfAsciiStrCfm>()).substr(0, kMaxFacDigits);
  if (!digits.ends_with('#') && digits.size() < kMaxFacDigits) digits += '#';
  CUCMFACNotifyDigits(endpoint, *call, 0);
}

// Called with status 0 to start, and again with the outcome of each NOTIFY to go on. With
// "persist" and "12#", the start sends "1", a SIP_OK sends "2", the next one "#", and the one
// after that finds no digits left and returns to kNone. `status` counts only in kNotifying.
void CUCMFACNotifyDigits(SipEndpoint& endpoint, SipCall& call, int status) {
  SipUasSubscription* const subscription = KpmlSubscription(call);
  // After a "one-shot" NOTIFY fac_digits is empty, so this is false on the next call and the
  // exchange ends there.
  const bool can_notify = subscription && !call.fac_digits.empty();
  if (call.fac_state == FacState::kPrompted) {
    PlayTone(endpoint, kSignalTonesOff);
    if (can_notify) return StartNotifying(call, subscription);
    call.fac_state = FacState::kNone;
  } else if (call.fac_state == FacState::kNotifying) {
    if (!subscription) LogMessage(kLogError, "%s - Invalid CUCM FAC protocol handler.", __func__);
    if (can_notify && status == SIP_OK) return NotifyNextDigit(call, subscription);
    // Reached when the digits are used up, the subscription has gone or a NOTIFY was not answered
    // with SIP_OK. Digits still unsent are not tried again.
    call.fac_state = FacState::kNone;
  }
}

}  // namespace sip
