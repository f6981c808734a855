/*
 * Decides what a finished string of digits does: carry out a forwarding code on the spot, or
 * become the address of an outgoing call. SipEndpointDialComplete takes the digits of the active
 * call through the emergency check, the forwarding codes and the CUCM services in that order, and
 * a stage may rewrite call.digits for the next one. Feature code patterns come from the
 * configuration and match as prefixes, with "$" marking where an argument starts. An emergency
 * call can also ask for a location; the answer or the timer, whichever comes first, then ends the
 * wait and lets a ready call send its INVITE.
 */
#include "server/sipcall/call/dialling.h"

#include <algorithm>

#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/call/machine.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

constexpr size_t kMaxFeatureArgument = 63;
// ForwardTo checks a number against this before StoreForwardNumber puts it into the fixed-size
// field of the write request.
constexpr size_t kMaxForwardNumber = sizeof(UserDataWriteReq::cfu_number) - 1;
constexpr std::chrono::milliseconds kLocationTimeout = 2s;
constexpr std::string_view kKeypadCharacters = "0123456789*+#\x05";
constexpr std::string_view kDroppedCharacters = "\x12\x14\x16";

// Emergency calls.

bool IsEmergencyNumber(const SipEndpoint& endpoint, std::string_view dialled) {
  // With no emergency string configured the mask is ignored too, so no number counts as an
  // emergency.
  if (endpoint.emergency_dial_string.empty()) return false;
  // A mask of "112;911" makes both numbers count, but only as whole entries: 9112 matches neither.
  const std::vector<std::string_view> mask = Split(endpoint.emergency_dial_mask, ';');
  return dialled == endpoint.emergency_dial_string ||
         std::find(mask.begin(), mask.end(), dialled) != mask.end();
}

void EndLocationWait(SipCall& call) {
  DeleteTimer(call.location_timer);
  // The timer and the location answer both end here, and the exchange lets just the first of them
  // go on. A second INVITE for the same wait is thus ruled out.
  if (!std::exchange(call.endpoint->geo_location_pending, false)) return;
  // The wait may end before the media session is ready. Then nothing is sent from here, and only
  // the flag is cleared.
  if (call.state != SetupOutgoing || !call.session_ready) return;
  SendFirstInvite(call);
  SipTransactionRun();
}

void SipCallEmergencyLocationTimeout(uint32_t sequence_no) {
  if (SipCall* call = SipCallFind(sequence_no)) EndLocationWait(*call);
}

void StartEmergencyCall(SipEndpoint& endpoint, SipCall& call) {
  call.emergency = true;
  // Whichever number of the mask was dialled, the emergency string is what gets called: with the
  // string 112 and the mask "911;999", dialling 999 calls 112.
  call.digits = endpoint.emergency_dial_string;
  // Without a new answer there must be no location rather than the one of an earlier call.
  endpoint.emergency_location.clear();
  const auto& [address, subnet] = endpoint.handset_addresses;
  if (q_sockaddr_is_any(address) || q_sockaddr_is_any(subnet)) return;
  if (!LyncRequestEmergencyLocation(endpoint, call.sequence_no)) return;
  endpoint.geo_location_pending = true;
  // The timer keeps the sequence number and not a pointer, so if the call has gone by then, the
  // lookup finds nothing.
  call.location_timer =
      NewTimeout([id = call.sequence_no] { SipCallEmergencyLocationTimeout(id); }, kLocationTimeout);
}

// Feature codes.

void StoreForwardNumber(const SipEndpoint& endpoint, std::string_view number) {
  auto write = NewUserDataWrite(endpoint, kUserCfuNumber);
  write->cfu_number = number;
  SendSignal(std::move(write), DIST_PROCESS_ID);
}

// Goes straight to SipSendCcInfo and not through PlayTone, so the text is sent even with
// showstatustext off.
void Confirm(const SipEndpoint& endpoint, std::string_view text) {
  SipSendCcInfo(endpoint.ppid, kSignalBusyTone, true, text);
}

void ForwardTo(SipEndpoint& endpoint, const std::string& number) {
  const Address target = SipMakeTargetAddress(endpoint, number);
  // The address must parse even where only the number is stored. The length limit applies to the
  // stored number alone, as Lync mode publishes the address instead.
  if (!target || (!Config().lync_mode && number.size() > kMaxForwardNumber))
    return SipEndpointShowError(endpoint, Config().status_texts.error);
  if (Config().lync_mode)
    LyncPresencePublishRouting(endpoint, true, target.get());
  else
    StoreForwardNumber(endpoint, number);
  Confirm(endpoint, Format(Translate("CFU=>%s"), number.c_str()));
}

void StopForwarding(SipEndpoint& endpoint) {
  if (Config().lync_mode)
    LyncPresencePublishRouting(endpoint, false, nullptr);
  else
    StoreForwardNumber(endpoint, "");
  Confirm(endpoint, Translate("CFU disabled"));
  LogMessage(kLogDebug, "CFU disabled");
}

// Whether the digits were a code that the server carries out itself.
bool RunForwardingCode(SipEndpoint& endpoint, std::string_view dialled) {
  // With CUCM interworking the codes for forwarding on and off fall through to false, and
  // ToCucmService later turns them into service URIs.
  const bool cucm = Config().cucm_interworking;
  if (const auto number = SipFeatureCodeArgument(kForwardUnconditionalCode, dialled); number && !cucm) {
    ForwardTo(endpoint, *number);
  } else if (Config().lync_mode && SipFeatureCodeMatch(kForwardToVoicemailCode, dialled)) {
    // Routing switched on without a target means voice mail; StopForwarding also passes null, but
    // switches routing off.
    LyncPresencePublishRouting(endpoint, true, nullptr);
    Confirm(endpoint, Translate("CFM=>Voice mail"));
  } else if (!cucm && SipFeatureCodeMatch(kForwardOffCode, dialled)) {
    StopForwarding(endpoint);
  } else {
    return false;
  }
  return true;
}

struct CucmService {
  FeatureCode code;
  bool has_argument;
  const char* user;
};

// clang-format off
constexpr CucmService kCucmServices[] = {
    {kPickupLocalCode,          false, "x-cisco-serviceuri-pickup"},
    {kPickupGroupCode,          false, "x-cisco-serviceuri-opickup"},
    {kMeetMeCode,               true,  "x-cisco-serviceuri-meetme-"},
    {kForwardUnconditionalCode, true,  "x-cisco-serviceuri-cfwdall-"},
    {kForwardOffCode,           false, "x-cisco-serviceuri-cfwdall"},
};
// clang-format on

// CUCM carries a feature out when its service URI is called.
std::string ToCucmService(const std::string& dialled) {
  // The first matching row wins, so the order of the table decides when one pattern is a prefix of
  // another.
  for (const CucmService& service : kCucmServices) {
    if (!service.has_argument) {
      if (SipFeatureCodeMatch(service.code, dialled)) return service.user;
    } else if (const auto argument = SipFeatureCodeArgument(service.code, dialled)) {
      // With the forwarding pattern "*21*$#", dialling *21*5551# gives
      // "x-cisco-serviceuri-cfwdall-5551".
      return service.user + *argument;
    }
  }
  return dialled;
}

}  // namespace

bool SipFeatureCodeMatch(FeatureCode code, std::string_view dialled) {
  const std::string_view pattern = Config().feature_codes[code];
  // Only the part before "$" has to match, and what follows it is left to SipFeatureCodeArgument.
  // A pattern without "$" is compared in full, but more digits may still follow it.
  return Config().feature_codes_enable && !pattern.empty() &&
         dialled.starts_with(pattern.substr(0, pattern.find('$')));
}

std::optional<std::string> SipFeatureCodeArgument(FeatureCode code, std::string_view dialled) {
  const std::string_view pattern = Config().feature_codes[code];
  const size_t start = pattern.find('$');
  if (start == pattern.npos || !SipFeatureCodeMatch(code, dialled)) return std::nullopt;
  // The match has shown that the digits are at least `start` long, so substr cannot throw here.
  std::string_view argument = dialled.substr(start);
  // A "#" behind the "$" makes the closing "#" compulsory: for "*21*$#", *21*5551# yields 5551 and
  // *21*5551 yields nothing. Without it the argument runs to the end of the digits.
  if (Contains(pattern.substr(start), "#")) {
    if (!Contains(argument, "#")) return std::nullopt;
    argument = argument.substr(0, argument.find('#'));
  }
  if (argument.empty() || argument.size() > kMaxFeatureArgument) return std::nullopt;
  return std::string{argument};
}

bool SipCheckDialledNumber(std::string& text) {
  if (text.starts_with("SIP:")) text.replace(0, 3, "sip");
  if (!Contains(text, "sip:") && !Contains(text, "@")) {
    std::erase_if(text, [](char key) { return kDroppedCharacters.find(key) != std::string_view::npos; });
    // An empty text passes as well; SipEndpointDialComplete refuses empty digits itself.
    return text.find_first_not_of(kKeypadCharacters) == text.npos;
  }
  // An address may stand behind a feature code, and then only the argument has to parse as a URI.
  std::optional<std::string> argument = SipFeatureCodeArgument(kForwardUnconditionalCode, text);
  if (!argument && Config().cucm_interworking) argument = SipFeatureCodeArgument(kMeetMeCode, text);
  return ParseUri(argument.value_or(text)) != nullptr;
}

Address SipMakeTargetAddress(const SipEndpoint& endpoint, std::string_view text) {
  if (text.empty()) return nullptr;
  const std::string domain = SipEndpointGetDomain(endpoint);
  std::string user{text};
  Uri uri;
  // The order matters: "sip:bob@host" is already complete and is parsed as it stands, while
  // "sip:bob" still needs the domain.
  if (Contains(text, "@")) {
    uri = ParseUri(text);
  } else if (Contains(text, "sip:")) {
    uri = ParseUri(user + "@" + domain);
  } else if (SipIsPhoneNumber(text)) {
    // A number with "+" is valid everywhere and needs no context. With the profile "site", 5551
    // becomes the user "5551;phone-context=site".
    if (!text.starts_with('+') && !endpoint.location_profile.empty())
      user += ";phone-context=" + endpoint.location_profile;
    uri = NewUri(SipScheme(), user, domain);
    AddParameter(uri->url_params, "user", "phone");
  } else {
    uri = NewUri(SipScheme(), user, domain);
  }
  return uri ? NewAddress(std::move(uri)) : nullptr;
}

void SipEndpointDialComplete(SipEndpoint& endpoint) {
  const SipConfig& config = Config();
  SipCall& call = *endpoint.active_call;
  SuspendTimer(call.call_timer);
  if (call.digits.empty()) return SipEndpointShowError(endpoint, config.status_texts.error);
  if (config.lync_mode && IsEmergencyNumber(endpoint, call.digits)) StartEmergencyCall(endpoint, call);
  if (RunForwardingCode(endpoint, call.digits)) return;
  if (config.cucm_interworking) call.digits = ToCucmService(call.digits);

  // Only the digits before the first pause are called. The pause and all that follows stay in
  // call.digits; without a pause nothing is left there.
  const std::string target = call.digits.substr(0, call.digits.find(kKeyPause));
  call.other_party = SipMakeTargetAddress(endpoint, target);
  if (!call.other_party) return SipEndpointShowError(endpoint, config.status_texts.error);
  call.digits.erase(0, target.size());
  Enter(call, SetupOutgoing);
  Enter(endpoint, ResourceAlloc);
  ResolveTurnServer(endpoint);
}

// Digits dialled during a hold go straight to an address: emergency numbers, feature codes and
// pauses get no special treatment here.
void SipEndpointHoldDialComplete(SipEndpoint& endpoint) {
  SipCall& held = *endpoint.active_call;
  SuspendTimer(held.call_timer);
  // The digits were collected in the held call and are taken out of it, even if they turn out to
  // give no address.
  Address target = SipMakeTargetAddress(endpoint, std::exchange(held.digits, {}));
  if (!target) return SipEndpointShowError(endpoint, Config().status_texts.error);
  SipCall& call = PushOutgoingCall(endpoint, std::move(target));
  Enter(call, SetupOutgoing);
  Enter(endpoint, TwoCalls_Call);
  SendResourceSessionNewReq(call);
}

void SipEndpointGetLocationsCallback(uint32_t sequence_no, int status, std::string_view error,
                                     std::string_view location) {
  LogTrace(kCallSource, "status=%d error=%s", status, std::string{error}.c_str());
  SipCall* call = SipCallFind(sequence_no);
  if (!call) return;
  // A location that comes after the timeout is still stored, but EndLocationWait then finds the
  // flag cleared and sends nothing.
  call->endpoint->emergency_location = location;
  EndLocationWait(*call);
}

bool SipEndpointForwardCall(SipEndpoint& endpoint, TransactionId transaction) {
  const Address target =
      SipMakeTargetAddress(endpoint, DectToUtf8String(SipEndpointGetCallForwardNumber(endpoint)));
  // Without a valid address no response is sent, and false leaves the transaction for the caller
  // to answer.
  if (target) SendReponseWithRedirect(transaction, nullptr, SIP_MOVED_TEMPORARILY, *target);
  return target != nullptr;
}

}  // namespace sip
