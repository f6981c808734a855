// The NTLMv2 AUTHENTICATE message, its keys and the message signature (MS-NLMP 3.3.2, 3.4.4.2).
#include <nettle/arcfour.h>
#include <nettle/md4.h>
#include <nettle/md5.h>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "server/core/text.h"
#include "server/sip/auth/ntlm.h"

namespace sip {
namespace {

constexpr char kSignature[] = "NTLMSSP";  // with its NUL, the first 8 bytes of every message
constexpr size_t kMinChallengeSize = 56;
constexpr uint32_t kAuthenticateType = 3;

// UNICODE, SIGN, DATAGRAM, NTLM, ALWAYS_SIGN, EXTENDED_SESSIONSECURITY, IDENTIFY, TARGET_INFO, VERSION, 128,
// KEY_EXCH and 56.
constexpr uint32_t kRequiredFlags = 0xE2988251;
constexpr uint32_t kAnsweredFlags = 0x62988251;  // the same without NEGOTIATE_56
constexpr uint32_t kRequestTarget = 0x00000004;

constexpr uint16_t kMsvAvEol = 0;
constexpr uint16_t kMsvAvTimestamp = 7;

constexpr size_t kFixedSize = 72;                                  // up to the payload, with the Version
constexpr uint8_t kVersion[] = {5, 1, 0x28, 0x0A, 0, 0, 0, 0x0F};  // 5.1 build 2600, NTLM revision 15

constexpr uint8_t kSequence[] = {0x64, 0, 0, 0};  // connectionless mode signs everything as number 100
constexpr uint8_t kSignatureVersion[] = {1, 0, 0, 0};

constexpr std::string_view kClientSigning = "session key to client-to-server signing key magic constant";
constexpr std::string_view kServerSigning = "session key to server-to-client signing key magic constant";
constexpr std::string_view kClientSealing = "session key to client-to-server sealing key magic constant";
constexpr std::string_view kServerSealing = "session key to server-to-client sealing key magic constant";

Bytes Joined(std::initializer_list<ByteView> parts) {
  Bytes joined;
  for (const ByteView part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The magic constants are hashed with their terminating NUL.
Octets<16> SubKey(ByteView session_key, std::string_view magic) {
  const Bytes nul{0};
  return NtlmMd5(Joined({session_key, wire::AsBytes(magic), nul}));
}

Bytes Rc4(ByteView key, ByteView data) {
  arcfour_ctx rc4{};
  nettle_arcfour_set_key(&rc4, key.size(), key.data());
  Bytes out(data.size());
  nettle_arcfour_crypt(&rc4, out.size(), out.data(), data.data());
  return out;
}

// The timestamp of the server's AV pairs, or 0 without one.
uint64_t TimestampOf(ByteView target_info) {
  wire::Reader pairs{target_info};
  while (pairs.remaining() >= 4) {
    const uint16_t id = pairs.le16();
    const uint16_t length = pairs.le16();
    if (id == kMsvAvEol) break;
    const ByteView value = pairs.bytes(length);
    if (!pairs.ok()) break;
    if (id == kMsvAvTimestamp && value.size() == 8) return wire::Reader{value}.le64();
  }
  return 0;
}

Bytes Utf16(std::string_view text) {
  Bytes units = NtlmAsciiToUtf16le(text);
  units.resize(units.size() - 2);  // fields carry no terminator
  return units;
}

NtlmSignature Signature(ByteView signing_key, ByteView sealing_key, std::string_view text) {
  const Octets<16> mac = NtlmHmacMd5(signing_key, Joined({kSequence, wire::AsBytes(text)}));
  const Octets<16> seal = NtlmMd5(Joined({sealing_key, kSequence}));
  const Bytes checksum = Rc4(seal, ByteView{mac}.first(8));
  NtlmSignature signature{};
  wire::Writer{signature}.bytes(kSignatureVersion).bytes(checksum).bytes(kSequence);
  return signature;
}

}  // namespace

NtlmNonces NtlmRandomNonces() {
  NtlmNonces nonces;
  qcrypt_random_bytes(nonces.client_challenge);
  qcrypt_random_bytes(nonces.exported_session_key);
  return nonces;
}

NtlmV2Response NtlmComputeResponse(ByteView response_key_nt, ByteView server_challenge,
                                   ByteView client_challenge, uint64_t timestamp, ByteView target_info) {
  wire::Writer temp;
  temp.u8(1).u8(1).fill(6).le64(timestamp).bytes(client_challenge).fill(4).bytes(target_info).fill(4);
  const Octets<16> proof = NtlmHmacMd5(response_key_nt, Joined({server_challenge, temp.view()}));
  const Octets<16> lm = NtlmHmacMd5(response_key_nt, Joined({server_challenge, client_challenge}));
  return {.nt_challenge_response = Joined({proof, temp.view()}),
          .lm_challenge_response = Joined({lm, client_challenge}),
          .session_base_key = NtlmHmacMd5(response_key_nt, proof)};
}

std::optional<Bytes> NtlmBuildAuthenticate(NtlmContext& context, std::string_view user,
                                           std::string_view nt_hash, std::string_view workstation,
                                           std::string_view domain, ByteView challenge,
                                           const NtlmNonces& nonces) {
  if (challenge.size() < kMinChallengeSize || wire::TextUpToNul(challenge.first(8)) != kSignature ||
      challenge[7] != 0)
    return std::nullopt;
  wire::Reader fields{challenge.subspan(20)};
  const uint32_t flags = fields.le32();
  const ByteView server_challenge = fields.bytes(8);
  fields.skip(8);  // Reserved
  const uint16_t info_length = fields.le16();
  fields.skip(2);
  const uint32_t info_offset = fields.le32();
  if ((flags & kRequiredFlags) != kRequiredFlags) return std::nullopt;
  ByteView target_info;
  if (info_length != 0 && info_offset != 0) {
    // The field must lie inside the message that names it.
    if (info_offset > challenge.size() || info_length > challenge.size() - info_offset) return std::nullopt;
    target_info = challenge.subspan(info_offset, info_length);
  }

  const Bytes key = HexStringToBytes(nt_hash);
  const NtlmV2Response response = NtlmComputeResponse(key, server_challenge, nonces.client_challenge,
                                                      TimestampOf(target_info), target_info);
  const Bytes encrypted_key = Rc4(response.session_base_key, nonces.exported_session_key);
  const ByteView session_key = nonces.exported_session_key;
  context.client_signing_key = SubKey(session_key, kClientSigning);
  context.server_signing_key = SubKey(session_key, kServerSigning);
  context.client_sealing_key = SubKey(session_key, kClientSealing);
  context.server_sealing_key = SubKey(session_key, kServerSealing);

  const Bytes domain_units = Utf16(domain);
  const Bytes user_units = Utf16(user);
  const Bytes workstation_units = Utf16(workstation);
  const ByteView payload[] = {domain_units,
                              user_units,
                              workstation_units,
                              response.lm_challenge_response,
                              response.nt_challenge_response,
                              encrypted_key};
  wire::Writer message;
  message.chars(kSignature).u8(0).le32(kAuthenticateType);
  size_t offset = kFixedSize;
  wire::Writer described;
  for (const ByteView field : payload) {
    described.le16(static_cast<uint16_t>(field.size())).le16(static_cast<uint16_t>(field.size()));
    described.le32(static_cast<uint32_t>(offset));
    offset += field.size();
  }
  // The fields are described in the order LM, NT, domain, user, workstation, session key.
  const ByteView descriptors = described.view();
  message.bytes(descriptors.subspan(24, 8)).bytes(descriptors.subspan(32, 8));
  message.bytes(descriptors.subspan(0, 24)).bytes(descriptors.subspan(40, 8));
  message.le32((flags & kAnsweredFlags) | kRequestTarget).bytes(kVersion);
  for (const ByteView field : payload) message.bytes(field);
  return message.ToBytes();
}

NtlmSignature NtlmSign(const NtlmContext& context, std::string_view text) {
  return Signature(context.client_signing_key, context.client_sealing_key, text);
}

bool NtlmVerify(const NtlmContext& context, std::string_view text, ByteView signature) {
  return qcrypt_equal(Signature(context.server_signing_key, context.server_sealing_key, text), signature);
}

std::string NtlmOwfV2(std::string_view password, std::string_view user, std::string_view domain) {
  const Bytes units = Utf16(password);
  Octets<MD4_DIGEST_SIZE> nt_hash{};
  md4_ctx md4{};
  nettle_md4_init(&md4);
  nettle_md4_update(&md4, units.size(), units.data());
  nettle_md4_digest(&md4, nt_hash.size(), nt_hash.data());
  const std::string identity = ToUpper(user) + std::string{domain};
  return BytesToHexString(NtlmHmacMd5(nt_hash, Utf16(identity)));
}

Octets<16> NtlmHmacMd5(ByteView key, ByteView data) {
  constexpr size_t kBlock = MD5_BLOCK_SIZE;
  Octets<kBlock> inner{};
  Octets<kBlock> outer{};
  key = key.first(std::min(key.size(), kBlock));
  for (size_t i = 0; i < kBlock; ++i) {
    const uint8_t byte = i < key.size() ? key[i] : 0;
    inner[i] = byte ^ 0x36;
    outer[i] = byte ^ 0x5c;
  }
  const Octets<16> inner_hash = NtlmMd5(Joined({inner, data}));
  return NtlmMd5(Joined({outer, inner_hash}));
}

Octets<16> NtlmMd5(ByteView data) {
  Octets<MD5_DIGEST_SIZE> digest{};
  md5_ctx md5{};
  nettle_md5_init(&md5);
  nettle_md5_update(&md5, data.size(), data.data());
  nettle_md5_digest(&md5, digest.size(), digest.data());
  return digest;
}

Bytes NtlmAsciiToUtf16le(std::string_view text) {
  Bytes units;
  units.reserve(2 * text.size() + 2);
  for (const char c : text) {
    units.push_back(static_cast<uint8_t>(c));
    units.push_back(0);
  }
  units.push_back(0);
  units.push_back(0);
  return units;
}

}  // namespace sip
