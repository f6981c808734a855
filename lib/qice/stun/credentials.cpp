// Which key protects a message, and how the relay's challenge is answered.
#include <algorithm>

#include "lib/qice/stun/state.h"
#include "lib/wire/writer.h"

namespace stun {
namespace {

constexpr int kUnauthorized = 401;
constexpr int kStaleNonce = 438;
constexpr uint32_t kLastSha1Version = 2;

struct IntegrityKey {
  qcrypt::Hmac& hmac;
  size_t mac_size;
};

IntegrityKey ShortTermKey(stun_agent& agent, std::string_view password) {
  qcrypt_hmac_init(agent.short_term, wire::AsBytes(password));
  return {agent.short_term, qcrypt::kSha1Size};
}

IntegrityKey LongTermKey(stun_agent& agent, uint32_t server_version) {
  if (agent.ms_turn() && server_version > kLastSha1Version)
    return {agent.credentials.sha256, qcrypt::kSha256Size};
  return {agent.credentials.sha1, qcrypt::kSha1Size};
}

bool HasAccount(const LongTermCredentials& credentials) {
  return !credentials.username.empty() || !credentials.password.empty();
}

void AddLongTermCredentials(stun_agent& agent, stun_message& message, bool fingerprint_follows) {
  const LongTermCredentials& credentials = agent.credentials;
  if (credentials.nonce.empty() || credentials.realm.empty() || !HasAccount(credentials)) return;

  stun_message_add_attribute(message, kUsername, wire::AsBytes(credentials.username));
  if (!agent.ms_turn() || agent.sequence.number == MsSequenceBlock::kUnset) {
    stun_message_add_attribute(message, kNonce, credentials.nonce);
    stun_message_add_attribute(message, kRealm, wire::AsBytes(credentials.realm));
  }
  const IntegrityKey key = LongTermKey(agent, credentials.server_version);
  stun_message_add_integrity(message, key.hmac, key.mac_size, fingerprint_follows);
}

void DeriveMd5Key(LongTermCredentials& credentials) {
  auto md5 = qcrypt_digest_new(qcrypt::DigestType::kMd5);
  qcrypt_digest_update(md5, credentials.username + ":" + credentials.realm + ":" + credentials.password);
  Octets<qcrypt::kMd5Size> key;
  qcrypt_digest_final(md5, key);
  qcrypt_hmac_init(credentials.sha1, key);
}

// One round of the counter-mode key derivation of NIST SP 800-108, for 256 bits.
void DeriveSha256Key(LongTermCredentials& credentials) {
  Octets<qcrypt::kSha256Size> key;
  const auto derive = [&](ByteView from, ByteView input) {
    qcrypt_hmac_init(credentials.sha256, from);
    qcrypt_hmac_update(credentials.sha256, input);
    qcrypt_hmac_final(credentials.sha256, key);
  };
  wire::Writer label;
  label.u8(1).text("TURN").chars(credentials.username).chars(credentials.realm).be32(key.size() * 8);
  derive(credentials.nonce, wire::AsBytes(credentials.password));
  derive(key, label.view());
  qcrypt_hmac_init(credentials.sha256, key);
}

std::string_view Unquote(std::string_view text) {
  if (!text.starts_with('"')) return text;
  text.remove_prefix(1);
  return text.substr(0, text.size() - 1);
}

std::string_view FindText(const MessageView& message, uint16_t type) {
  return wire::AsText(stun_message_find_attribute(message, type).value_or(ByteView{}));
}

// False when the challenge is useless, or is the one that the request had answered: the password is wrong.
bool LearnChallenge(stun_agent& agent, const MessageView& request, const MessageView& challenge) {
  const std::string_view nonce = FindText(challenge, kNonce);
  const std::string_view realm = Unquote(FindText(challenge, kRealm));
  if (nonce.empty() || realm.empty() || !HasAccount(agent.credentials)) return false;
  if (nonce == FindText(request, kNonce) && realm == FindText(request, kRealm)) return false;

  LongTermCredentials& credentials = agent.credentials;
  credentials.nonce = wire::ToBytes(wire::AsBytes(nonce));
  credentials.realm = realm;
  DeriveMd5Key(credentials);
  if (agent.ms_turn()) {
    credentials.server_version = stun_message_find_u32(challenge, kMsVersion).value_or(0);
    if (credentials.server_version > kLastSha1Version) DeriveSha256Key(credentials);
  }
  return true;
}

bool IsXorAddress(uint16_t type) {
  return type == kXorPeerAddress || (type >= kMsRemoteSite && type <= kMsLocalRelaySite);
}

stun_message WithoutProtection(const MessageView& request) {
  constexpr uint16_t kProtection[] = {kUsername, kRealm, kNonce, kMessageIntegrity, kFingerprint};
  stun_message copy = stun_message_new(request.mode, request.header().type);
  AttributeReader attributes{request};
  while (const auto attribute = attributes.Next()) {
    if (std::count(std::begin(kProtection), std::end(kProtection), attribute->type) != 0) continue;
    // An IPv6 address is masked with the transaction id, which is new.
    const auto address = IsXorAddress(attribute->type)
                             ? stun_message_decode_address(request, attribute->value, Encoding::kXor)
                             : std::nullopt;
    if (address) {
      stun_message_add_address(copy, attribute->type, *address, Encoding::kXor);
    } else {
      stun_message_add_attribute(copy, attribute->type, attribute->value);
    }
  }
  return copy;
}

void FollowAlternateServer(stun_agent& agent, const MessageView& challenge) {
  const auto alternate = stun_message_find_address(
      challenge, agent.ms_turn() ? kMsAlternateServer : kAlternateServer, Encoding::kPlain);
  if (!alternate) return;
  *agent.server = *alternate;
  STUN_LOG(2, "alternate_server=%s", ADDRESS_TEXT(*alternate));
}

}  // namespace

qcrypt::Digest& FingerprintCrc(stun_agent& agent, uint32_t peer_version) {
  return agent.ms_turn() && peer_version == 0 ? agent.ms_crc : agent.crc;
}

void stun_message_finish(stun_agent& agent, stun_message& message, const Protection& protection) {
  if (protection.short_term_password) {
    const IntegrityKey key = ShortTermKey(agent, *protection.short_term_password);
    stun_message_add_integrity(message, key.hmac, key.mac_size, protection.fingerprint);
  } else if (protection.long_term) {
    AddLongTermCredentials(agent, message, protection.fingerprint);
  }
  if (protection.fingerprint)
    stun_message_add_fingerprint(message, FingerprintCrc(agent, protection.peer_version));
}

bool stun_agent_verify_integrity(stun_agent& agent, const MessageView& message,
                                 std::optional<std::string_view> short_term_password) {
  const IntegrityKey key = short_term_password
                               ? ShortTermKey(agent, *short_term_password)
                               : LongTermKey(agent, stun_message_find_u32(message, kMsVersion).value_or(0));
  if (stun_message_verify_integrity(message, key.hmac, key.mac_size)) return true;
  STUN_LOG(1, "Integrity invalid");
  return false;
}

std::optional<ErrorCode> ReadErrorCode(const Reply& error) {
  wire::Reader in{stun_message_find_attribute(error.message, kErrorCode).value_or(ByteView{})};
  in.skip(2);
  const int hundreds = in.u8();
  const int number = in.u8();
  if (!in.ok()) {
    STUN_LOG(1, "No error code found address=%s", ADDRESS_TEXT(error.source));
    return std::nullopt;
  }
  return ErrorCode{hundreds * 100 + number, in.empty() ? "?" : std::string{in.text()}};
}

bool stun_agent_authenticate_request(stun_agent& agent, stun_transaction& transaction, const Reply& error) {
  const auto status = ReadErrorCode(error);
  if (!status) return false;
  STUN_LOG(2, "error_code=%d error_reason=%s", status->code, status->reason.c_str());
  if (status->code != kUnauthorized && status->code != kStaleNonce) {
    STUN_LOG(1, "%d: %s", status->code, status->reason.c_str());
    return false;
  }

  FollowAlternateServer(agent, error.message);
  agent.sequence.number = MsSequenceBlock::kUnset;
  const MessageView request{transaction.request.head, agent.mode};
  if (!LearnChallenge(agent, request, error.message)) return false;

  stun_message retry = WithoutProtection(request);
  stun_message_finish(agent, retry, {.long_term = true, .fingerprint = !agent.ms_turn()});
  // It keeps the id, by which its owner may still cancel it.
  RunTransaction(agent, transaction.id, std::move(retry), *agent.server, kDefaultRto, transaction.key,
                 std::move(transaction.on_reply));
  return true;
}

}  // namespace stun
