/*
 * Turns the state of a call into information elements and sends them to IWU_PROCESS_ID for one
 * handset. The handset primitives fill a Writer with elements, and Send puts the part's PP address
 * on the signal. Nested elements are built from the inside out, since a length stands before the
 * content it counts: an NG message goes into an escape sub-element, that into the envelope, and
 * that into the message. Functions that take just the call dereference current_dect, so the call
 * must have a part by then. The two release functions also change the part, by setting
 * told_to_release.
 */
#include "server/apps/call/iwu_primitives.h"

#include <algorithm>
#include <ctime>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "server/admin/admin.h"
#include "server/apps/call_settings.h"
#include "server/core/text.h"

namespace app_cc {
namespace {

using wire::Writer;

// The bits of `system_event.auth_call`.
constexpr uint8_t kAuthenticateAtSetup = 1 << 3;
// ProcedureCount takes one of these two bits as a mask, so authentication can be on at set-up
// (0x08) and off at connect (0x10), or the reverse.
constexpr uint8_t kAuthenticateAtConnect = 1 << 4;

constexpr uint8_t kSuotaSetupCommand = 2;

// The patterns that a handset knows.
constexpr uint8_t kAlertSignals[] = {kSignalAlertingPattern0,   kSignalAlertingPattern1,
                                     kSignalAlertingPattern2,   kSignalAlertingPattern6,
                                     kSignalAlertingContinuous, kSignalAlertingOff};

void Send(SubEvent primitive, const AppCCDectInstance& part, const Writer& elements) {
  Signal signal = NewSignal(elements.view());
  SetPpAddress(signal.header(), part.pp_address);
  SendSignal(std::move(signal), IWU_PROCESS_ID, IWU_PRIMITIVE, primitive);
}

// The length octet counts kClearDisplay as well as the text, so "Bob" has length 4. An empty text
// still gives an element, of length 1, with only the clear code in it; PutDisplayIfAny is for
// callers that want none.
void PutDisplay(Writer& out, std::string_view text) {
  out.u8(MULTI_DISPLAY).u8(text.size() + 1).u8(kClearDisplay).chars(text);
}

void PutDisplayIfAny(Writer& out, std::string_view text) {
  if (!text.empty()) PutDisplay(out, text);
}

// Serves at two levels: directly in a message, as for the call identifier, and as a sub-element
// inside the envelope. The length counts the type octet, so four octets of data have length 5.
void PutEscape(Writer& out, uint8_t type, ByteView data) {
  out.u8(ESCAPE_FOR_EXTENSION).u8(data.size() + 1).u8(type).bytes(data);
}

// The sub-elements must be complete when they come here, because the length in front is taken from
// their size. Empty ones leave an envelope that holds just kNgEnvelopeHead.
void PutEnvelope(Writer& out, const Writer& sub_elements) {
  out.u8(IWU_TO_IWU).u8(kNgEnvelopeHead.size() + sub_elements.size());
  out.bytes(kNgEnvelopeHead).bytes(sub_elements.view());
}

void PutCallIdentifier(Writer& out, uint32_t identifier) {
  PutEscape(out, kEscapeCallIdentifier, Writer{}.be32(identifier).view());
}

// Asks the stack for the first `count` of: authenticate, then cipher.
void PutSecurity(Writer& out, const AppCCDectInstance& part, size_t count) {
  if (count == 0) return;
  // The order gives `count` its meaning: 1 sends authentication alone, 2 adds the cipher procedure
  // in the form that encrypt_mandatory selects. A count above 2 would run past the array.
  const Octets<2> procedures{kProcedureAuthenticate,
                             part.encrypt_mandatory ? kProcedureCipherMandatory : kProcedureCipher};
  PutEscape(out, kEscapeSecurity, Writer{}.u8(count).bytes(ByteView{procedures}.first(count)).view());
}

// Adds two conditions as 0 or 1, which keeps the result within the 0 to 2 that PutSecurity can
// take.
size_t ProcedureCount(const AppCCDectInstance& part, uint8_t auth_call_bit) {
  return ((part.auth_call & auth_call_bit) != 0) + part.encrypt_voice;
}

// Here the length comes before the code, and counts it. Several messages may follow one another in
// a single kSubNgMessages sub-element, as SetupSubElements does.
void PutNgMessage(Writer& out, uint8_t code, ByteView parameters) {
  out.u8(parameters.size() + 1).u8(code).bytes(parameters);
}

void PutNgEnvelope(Writer& out, uint8_t code, ByteView parameters) {
  // With one parameter octet the message takes 3 octets and the escape around it 6, so the
  // envelope's length is its head plus 6.
  Writer message;
  PutNgMessage(message, code, parameters);
  Writer sub_element;
  PutEscape(sub_element, kSubNgMessages, message.view());
  PutEnvelope(out, sub_element);
}

// Name and number each have their own length, so an empty one is a lone 0 and a reader still finds
// what follows. "Bob" and "12" give 8 octets: 3, the name, the number type, 2, the number.
Bytes NgParty(std::string_view name, std::string_view number) {
  return Writer{}
      .u8(name.size())
      .chars(name)
      .u8(NumberType(number))
      .u8(number.size())
      .chars(number)
      .ToBytes();
}

Bytes NgStatus(uint8_t other_call, ByteView party, std::string_view text, uint8_t status) {
  return Writer{}.u8(other_call).bytes(party).u8(text.size()).chars(text).u8(status).ToBytes();
}

void PutCallStatus(Writer& out, const Call& call, uint8_t status) {
  PutNgEnvelope(out, PBX_NG_STATUS_req, NgStatus(0, NgParty(call.name, call.number), "", status));
}

bool HasParty(const Call& call) { return !call.number.empty() || !call.name.empty(); }

// All four conditions must hold. call.ppid is the line's and part.ppid the handset's; they can
// differ on a shared line, so the two checks are not interchangeable.
bool OffersNg(const Call& call, const AppCCDectInstance& part) {
  return call.ng_flag != 0 && db_is_SIP_PPID(call.ppid) && GetNgCallControl() &&
         db_is_native_device(part.ppid);
}

void PutDateTime(Writer& out) {
  const time_t now = std::chrono::duration_cast<std::chrono::seconds>(GetTime()).count();
  tm local{};
  localtime_r(&now, &local);
  Writer data;
  data.u8(0);
  // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2, and goes out as
  // 24 and 3, in BCD.
  for (const int field :
       {local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec})
    data.u8(DecimalToBcd(field));
  PutEscape(out, kSubDateTime, data.view());
}

// The result is empty when no condition holds, and SendCcSetupToPp then leaves out the envelope
// altogether.
Writer SetupSubElements(const Call& call, const AppCCDectInstance& part) {
  Writer out;
  if (OffersNg(call, part)) {
    Writer messages;
    PutNgMessage(messages, kNgServerCapability, Octets<1>{call.ng_flag});
    if (HasParty(call)) PutNgMessage(messages, kNgParty, NgParty(call.name, call.number));
    PutEscape(out, kSubNgMessages, messages.view());
  }
  if (call.alert_param[0] & kAlertParamPresent) PutEscape(out, kSubAlertParam, call.alert_param);
  if (call.suota_setup) {
    Writer data;
    data.u8(kSuotaSetupCommand);
    // Low octet first, unlike the call identifier. The three values and the command octet make 7
    // octets of data.
    for (const uint16_t value : call.suota_setup->values) data.le16(value);
    PutEscape(out, kSubSuotaSetup, data.view());
  }
  return out;
}

// The header carries `from` too, so swapping the arguments also changes the address under which
// the signal goes out.
void SendJoin(SubEvent primitive, const Pmid& from, const Pmid& to) {
  auto request = NewSignal<CcJoinReq>();
  request->from = from;
  request->to = to;
  SetPpAddress(request->header, from);
  SendSignal(std::move(request), IWU_PROCESS_ID, IWU_PRIMITIVE, primitive);
}

}  // namespace

uint8_t NumberType(std::string_view number) {
  return Contains(number, "@") ? kNumberTypeUri : kNumberTypeUnknown;
}

// The length counts the type and presentation octets: "123" has length 5 in an element of 7
// octets. The whole element is returned, in the form that CallDetails::calling_ie holds.
Bytes CallingPartyNumber(std::string_view number, uint8_t type) {
  Writer out;
  out.u8(CALLING_PARTY_NUMBER).u8(number.size() + 2).u8(type).u8(kPresentationAllowed).chars(number);
  return out.ToBytes();
}

// The part is given explicitly and need not be the current one. calling_ie is written as it
// stands, being a whole element already; an empty one adds nothing.
void SendCcSetupToPp(const Call& call, const AppCCDectInstance& part) {
  Writer out;
  PutDisplayIfAny(out, call.display_text);
  out.bytes(call.calling_ie);
  PutCallIdentifier(out, kNoCallIdentifier);
  PutSecurity(out, part, ProcedureCount(part, kAuthenticateAtSetup));
  // A signal that is not in kAlertSignals is replaced by pattern 0 rather than passed on.
  const bool is_known =
      std::count(std::begin(kAlertSignals), std::end(kAlertSignals), call.alert_signal) != 0;
  out.u8(SIGNAL_ELEMENT).u8(is_known ? call.alert_signal : kSignalAlertingPattern0);
  if (const Writer sub_elements = SetupSubElements(call, part); sub_elements.size() != 0)
    PutEnvelope(out, sub_elements);
  Send(CC_SETUP_prim, part, out);
}

void SendCcSetupAckToPp(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  Writer out;
  PutCallIdentifier(out, kNoCallIdentifier);
  if (part.encrypt_voice)
    LogMessage(kLogDebug, "Encrypt voice (%s)", part.encrypt_mandatory ? "forced" : "GAP");
  // With voice encryption both procedures are requested, whatever auth_call holds. Without it the
  // set-up bit alone decides between authentication and nothing.
  PutSecurity(out, part, part.encrypt_voice ? 2 : ProcedureCount(part, kAuthenticateAtSetup));
  if (OffersNg(call, part)) PutNgEnvelope(out, kNgServerCapability, Octets<1>{call.ng_flag});
  Send(CC_SETUP_ACK_prim, part, out);
}

void SendCcCallProcToPp(const Call& call, std::string_view text) {
  Writer out;
  PutDisplayIfAny(out, text);
  Send(CC_CALL_PROC_prim, *call.current_dect, out);
}

void SendCcAlertingToPp(const Call& call, std::string_view text) {
  Writer out;
  PutDisplayIfAny(out, text);
  if (HasParty(call)) PutCallStatus(out, call, PbxNgStatusReq::kRinging);
  Send(CC_ALERTING_prim, *call.current_dect, out);
}

void SendCcConnectToPp(const Call& call) {
  const AppCCDectInstance& part = *call.current_dect;
  Writer out;
  // The connect primitives carry the line key as identifier, where set-up and its acknowledgement
  // carry kNoCallIdentifier.
  PutCallIdentifier(out, call.line_key);
  PutSecurity(out, part, ProcedureCount(part, kAuthenticateAtConnect));
  // A non-zero ng_status is sent even without a party; name and number then go as empty fields.
  if (HasParty(call) || call.ng_status != 0) PutCallStatus(out, call, call.ng_status);
  Send(CC_CONNECT_prim, part, out);
}

void SendCcConnectAckToPp(const Call& call) {
  Writer out;
  PutCallIdentifier(out, call.line_key);
  Send(CC_CONNECT_ACK_prim, *call.current_dect, out);
}

void SendCcInfoToPp(const Call& call, const PbxCcInfo& info) {
  Writer out;
  if (info.has_signal) out.u8(SIGNAL_ELEMENT).u8(info.signal);
  // A calling number brings a display element with it even when there is no text; that element
  // holds only the clear code.
  if (!info.text.empty() || !info.calling_number.empty()) PutDisplay(out, info.text.view());
  if (!info.calling_number.empty())
    out.bytes(CallingPartyNumber(info.calling_number.view(), kNumberTypeUnknown));
  Send(CC_INFO_prim, *call.current_dect, out);
}

void SendCcDisplayToPp(const Call& call, std::string_view text) {
  Writer out;
  // An empty text is sent too, as a bare clear code, so this can also blank the display.
  PutDisplay(out, text);
  Send(CC_INFO_prim, *call.current_dect, out);
}

// The envelope goes out even with neither date nor cause in it, whereas SendCcReleaseComToPp omits
// an empty one. A release_cause of 0 stands for no cause and is not sent.
void SendCcReleaseToPp(AppCCDectInstance& part) {
  Writer sub_elements;
  if (GetSendDateTime()) PutDateTime(sub_elements);
  if (part.release_cause != 0) PutEscape(sub_elements, kSubReleaseCause, Octets<1>{part.release_cause});
  Writer out;
  PutEnvelope(out, sub_elements);
  Send(CC_RELEASE_prim, part, out);
  part.told_to_release = true;
}

void SendCcReleaseComToPp(AppCCDectInstance& part) {
  Writer out;
  if (GetSendDateTime()) {
    Writer sub_element;
    PutDateTime(sub_element);
    PutEnvelope(out, sub_element);
  }
  Send(CC_RELEASE_COM_prim, part, out);
  part.told_to_release = true;
}

void SendNgInfoToPp(const Call& call, uint8_t code, ByteView parameters) {
  Writer out;
  PutNgEnvelope(out, code, parameters);
  Send(CC_INFO_prim, *call.current_dect, out);
}

void SendNgSetupToPp(const Call& call, const PbxNgSetupReq& setup) {
  Bytes parameters = NgParty(setup.name.view(), setup.number.view());
  parameters.push_back(setup.alert_kind);
  SendNgInfoToPp(call, PBX_NG_SETUP_req, parameters);
}

void SendNgStatusToPp(const Call& call, const PbxNgStatusReq& status) {
  // The party comes from the request, not from the call's own name and number as in PutCallStatus.
  const Bytes party = NgParty(status.name.view(), status.number.view());
  SendNgInfoToPp(call, PBX_NG_STATUS_req,
                 NgStatus(status.other_call, party, status.text.view(), status.status));
}

void SendPpConnectReq(const Pmid& from, const Pmid& to) { SendJoin(CC_PP_CONNECT_req, from, to); }

void SendTsiConnectReq(const Pmid& from, const Pmid& to) { SendJoin(CC_TSI_CONNECT_req, from, to); }

// `line` is the address of the call, while the header names the current handset.
void SendMuteReq(const Call& call, uint8_t mute) {
  auto request = NewSignal<CcMuteReq>();
  request->line = call.pp_address;
  request->mute = mute;
  SetPpAddress(request->header, call.current_dect->pp_address);
  SendSignal(std::move(request), IWU_PROCESS_ID);
}

void ForwardToIwu(const Signal& signal, const AppCCDectInstance& part) {
  // The caller's signal stays as it is; the clone takes the part's address and is given away.
  Signal copy = signal.Clone();
  SetPpAddress(copy.header(), part.pp_address);
  ForwardSignal(std::move(copy), IWU_PROCESS_ID);
}

}  // namespace app_cc
