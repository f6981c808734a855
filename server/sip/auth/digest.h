// Digest authentication with MD5 (RFC 2617).
#pragma once

#include "server/sip/auth/challenge.h"

namespace sip {

// Logs why not.
bool AuthDigestAcceptable(const AuthChallenge& challenge, const osip_message_t& response);

// The value of the credentials header.
std::string AuthDigestCredentials(const osip_message_t& request, SipEndpoint& endpoint,
                                  AuthDirection direction);

std::string DigestHa1(std::string_view user, std::string_view realm, std::string_view password);

// With a `cnonce` it is that of qop "auth".
std::string DigestResponse(std::string_view ha1, std::string_view nonce, std::string_view cnonce,
                           std::string_view method, std::string_view uri);

}  // namespace sip
