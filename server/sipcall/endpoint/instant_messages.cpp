// Instant messages from SIP to the handset.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/apps/apps.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/call.h"

namespace sip {
namespace {

constexpr Octets<8> kMessageOptions{1, 1, 0, 0, 0, 10, 0, 0};
constexpr Octets<8> kInviteMessageOptions{1, 0, 0, 0, 0, 10, 0, 0};
constexpr size_t kMaxBase64Length = 255;

// Returns 100 when the text is on its way, else the code that refuses it.
int Deliver(SipEndpoint& endpoint, const osip_from_t& from, std::string_view utf8, const Octets<8>& options) {
  const std::string whole{wire::TextUpToNul(wire::AsBytes(utf8))};
  LogMessage(kLogDebug, "Message: '%s' From: %s", whole.c_str(), UriOf(&from).c_str());
  if (endpoint.handset_messages.outstanding != kNoHandsetMessage) return SIP_BUSY_HERE;

  const std::string text = Utf8ToDectString(whole);
  const std::string_view sender = SipIsPhoneNumber(UserOf(&from)) ? UserOf(&from) : "";
  if (text.size() > MsfMaxTextLen() || sender.size() > MsfMaxSenderLen()) {
    LogMessage(kLogNotice, "SIP instant message is too long and is discarded");
    return SIP_REQUEST_ENTITY_TOO_LARGE;
  }
  if (endpoint.ppid == kNoPpid) return SIP_TEMPORARILY_UNAVAILABLE;
  SendMsfSetupReq(endpoint.ppid, options, text, sender);
  endpoint.handset_messages.outstanding = kInstantMessage;
  return SIP_TRYING;
}

// Empty when the header holds no plain text.
Bytes TextOfHeader(std::string_view text_format) {
  bool complete = true;
  for (const char* part : {"ms-body", "text/plain", "charset=UTF-8"}) {
    if (TextAfter(text_format, part)) continue;
    LogMessage(kLogInfo, "%s missing in header", part);
    complete = false;
  }
  if (!complete) return {};
  std::string_view encoded = TextAfter(text_format, "ms-body=").value_or("");
  encoded = encoded.substr(0, encoded.find(';'));
  if (encoded.size() >= kMaxBase64Length) LogMessage(kLogInfo, "Received Message too long truncating.");
  return qcrypt_base64_decode(encoded.substr(0, kMaxBase64Length));
}

}  // namespace

void SipEndpointRecvMessage(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                            std::string_view text) {
  if (Config().message_blocking) {
    LogMessage(kLogNotice, "Incoming SIP Message from %s for %s blocked.", UserOf(&from),
               SipEndpointGetUserName(endpoint).c_str());
    return SendResponse(transaction, nullptr, SIP_SERVICE_UNAVAILABLE);
  }
  const int code = Deliver(endpoint, from, text, kMessageOptions);
  if (code == SIP_TRYING) endpoint.handset_messages.message_transaction = transaction;
  SendResponse(transaction, nullptr, code);
}

void SipEndpointRecvInviteMessage(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                                  std::string_view text_format) {
  if (SipEndpointIsDeleted(endpoint)) return SendResponse(transaction, nullptr, SIP_NOT_FOUND);
  if (SipEndpointForwardCall(endpoint, transaction) || SipEndpointBlockInvite(endpoint, transaction, from))
    return;

  // The session itself is never wanted.
  const Bytes text = TextOfHeader(text_format);
  const int code = text.empty() ? SIP_NOT_ACCEPTABLE_HERE
                                : Deliver(endpoint, from, wire::AsText(text), kInviteMessageOptions);
  SendResponse(transaction, nullptr,
               code == SIP_TRYING || code == SIP_BUSY_HERE ? SIP_NOT_ACCEPTABLE_HERE : code);
}

bool SipEndpointBlockInvite(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from) {
  const CallBlocking& blocking = Config().call_blocking;
  const std::string user = SipEndpointGetUserName(endpoint);
  const bool by_name = blocking.mode == SipBlockingReq::kOneUser && blocking.user_name == user;
  if (!by_name && blocking.mode != SipBlockingReq::kAllCalls) return false;
  LogMessage(kLogNotice, "Incoming SIP INVITE from %s for %s blocked.", UserOf(&from), user.c_str());
  SendResponse(transaction, nullptr, by_name ? blocking.response_code : SIP_SERVICE_UNAVAILABLE);
  return true;
}

}  // namespace sip
