// fuzz options: -max_len=8192
// A datagram on the SIP port: parsed as the transport parses it, to the same structure as oSIP's parser alone
// gives, read as the transaction layer and the handlers read it, and its SDP read as the answer to an offer.
#include <cstdlib>

#include "fuzz/support/sip_structure.h"
#include "server/sip/message_parse.h"
#include "server/sipcall/call/sdp.h"

namespace {

void ReadHeaders(const osip_message_t& message) {
  (void)sip::MethodOf(message);
  (void)sip::CallIdOf(message);
  (void)sip::BranchOf(message);
  (void)sip::EventOf(message);
  (void)sip::ExpiresOf(message);
  (void)sip::ContentTypeOf(message);
  for (const char* name : {"alert-info", "call-info", "www-authenticate", "proxy-authenticate"})
    (void)sip::HeaderValues(message, name);
  for (const osip_from_t* address : {message.from, message.to}) {
    (void)sip::UriOf(address);
    (void)sip::TagOf(address);
    (void)sip::HostOf(address);
  }
  for (const auto* contact : sip::Elements<osip_contact_t>(message.contacts)) {
    const sip::Address copy = sip::Clone(contact);
    (void)sip::ToString(copy.get());
  }
}

// Our text of a message is oSIP's; where oSIP would leave out the value of a header, ours is empty.
void ExpectOsipText(osip_message_t& message, const std::string& text) {
  if (text.empty()) return;
  osip_message_force_update(&message);
  char* expected = nullptr;
  size_t length = 0;
  if (osip_message_to_str(&message, &expected, &length) != 0 || std::string_view{expected, length} != text)
    __builtin_trap();
  osip_free(expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (sip::InitParser(), true);
  (void)initialised;

  const std::string_view text{reinterpret_cast<const char*>(data), size};
  sip::Message message = sip::ParseMessage(text);
  const sip::Message by_osip = sip::ParseMessageWithOsip(text);
  if (!message != !by_osip || (message && fuzz::SipStructure(*message) != fuzz::SipStructure(*by_osip)))
    abort();
  (void)sip::MaskSecrets(sip::FirstLine(text));
  if (!message) return 0;
  (void)sip::UserOf(sip::IsRequest(*message) ? message->to : message->from);
  (void)sip::MaskSecrets(text);
  osip_message_fix_last_via_header(message.get(), "192.0.2.7", 5060);
  ReadHeaders(*message);

  const sip::Message copy = sip::Clone(*message);
  if (copy) ExpectOsipText(*copy, sip::Serialize(*copy));

  if (sip::IsContentType(message->content_type, sip::kSdpType) || sip::BodyOf(*message).starts_with("v=")) {
    sip::SipMediaDescription remote;
    (void)sip::ParseRemoteSdp(remote, sip::BodyOf(*message));
  }
  return 0;
}
