// TLS-DSK authentication (MS-SIPAE): a TLS handshake carried in SIP headers yields the key that signs
// messages.
#pragma once

#include "server/sip/auth/challenge.h"

namespace sip {

struct TlsDskContext {
  uint32_t sequence_number = 0;  // the cnum of the next signed message
  bool established = false;
};

void AuthInit();
void AuthRelease();

// Takes over once the challenge has been stored and the sequence number set.
AuthResult AuthTlsDskSetup(SipEndpoint& endpoint, AuthDirection direction, const Transaction& transaction,
                           const osip_message_t& response);

// The value of the credentials header, or empty for none.
std::string AuthTlsDskCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                  AuthDirection direction);

}  // namespace sip
