// The endpoints' RSA keys, made on a thread of their own so that the event loop never waits for one, with
// one key kept in reserve once keys are wanted; and the certificate requests that the certificate service
// signs. Started and stopped by cert_init and cert_shutdown.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sip {

// Gets the private key as PEM text; empty when it could not be made.
using CertKeyCallback = std::function<void(std::string key)>;

// Calls back before it returns when a key is in reserve, else once the next key is made.
void cert_generate_key(CertKeyCallback callback);

// Whether a key waits in reserve, so that the next request is served at once.
bool cert_key_in_reserve();

// A PKCS#10 request in PEM, for the common name `user`, signed with the key.
std::string cert_generate_csr(std::string_view user, std::string_view key);

}  // namespace sip
