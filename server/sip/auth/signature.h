// The text that NTLM and TLS-DSK sign in every message once their security association exists (MS-SIPAE).
#pragma once

#include "server/sip/auth/challenge.h"

namespace sip {

// "<scheme><crand><cnum><realm><targetname><Call-ID>..." with, for a response, its status code at the end.
std::string AuthSignatureString(std::string_view scheme, const osip_message_t& message,
                                const AuthChallenge& challenge, uint32_t crand, uint32_t cnum);

// The four random bytes of a signature, read big-endian.
uint32_t AuthRandomCrand();

}  // namespace sip
