// NTLM authentication (MS-SIPAE, MS-NLMP).
#pragma once

#include "server/sip/auth/challenge.h"

namespace sip {

struct NtlmContext {
  enum State : uint8_t { kInitial, kNegotiateSent, kEstablished };

  Octets<16> client_signing_key{};
  Octets<16> client_sealing_key{};
  Octets<16> server_signing_key{};
  Octets<16> server_sealing_key{};
  uint32_t sequence_number = 0;  // the cnum of the next signed message
  State state = kInitial;
};

// The value of the credentials header, or empty for none.
std::string AuthNtlmCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                AuthDirection direction);

}  // namespace sip
