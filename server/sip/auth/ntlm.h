// NTLM authentication as SIP carries it (MS-SIPAE): NTLMv2 in connectionless mode with extended session
// security and key exchange (MS-NLMP). Once established, every message we send is signed.
#pragma once

#include <optional>

#include "lib/wire/bytes.h"
#include "lib/wire/fields.h"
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
  bool awaiting_challenge = false;  // the negotiate step went out, and no challenge has come since
};

// The value of the credentials header, or empty for none.
std::string AuthNtlmCredentials(const osip_message_t& message, SipEndpoint& endpoint,
                                AuthDirection direction);

// The random parts of an AUTHENTICATE message.
struct NtlmNonces {
  Octets<8> client_challenge{};
  Octets<16> exported_session_key{};
};
NtlmNonces NtlmRandomNonces();

// The AUTHENTICATE message that answers `challenge`, with the four keys stored in the context; nothing when
// the CHALLENGE is short, foreign or lacks a flag we need. `nt_hash` is NTOWFv2 in hexadecimal.
std::optional<Bytes> NtlmBuildAuthenticate(NtlmContext& context, std::string_view user,
                                           std::string_view nt_hash, std::string_view workstation,
                                           std::string_view domain, ByteView challenge,
                                           const NtlmNonces& nonces = NtlmRandomNonces());

struct NtlmV2Response {
  Bytes nt_challenge_response;  // NTProofStr first
  Bytes lm_challenge_response;
  Octets<16> session_base_key{};
};
NtlmV2Response NtlmComputeResponse(ByteView response_key_nt, ByteView server_challenge,
                                   ByteView client_challenge, uint64_t timestamp, ByteView target_info);

using NtlmSignature = Octets<16>;

// With the client keys and the sequence number fixed at 100.
NtlmSignature NtlmSign(const NtlmContext& context, std::string_view text);
// With the server keys.
bool NtlmVerify(const NtlmContext& context, std::string_view text, ByteView signature);

// NTOWFv2 as 32 lower-case hexadecimal digits. The user is upper-cased, the domain is not.
std::string NtlmOwfV2(std::string_view password, std::string_view user, std::string_view domain);

Octets<16> NtlmHmacMd5(ByteView key, ByteView data);
Octets<16> NtlmMd5(ByteView data);

// One code unit for each byte, and a terminating zero unit. Credentials are ASCII.
Bytes NtlmAsciiToUtf16le(std::string_view text);

}  // namespace sip
