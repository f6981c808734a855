// Attributes, message integrity and the fingerprint.
#include "lib/qice/stun/message.h"

#include <algorithm>

#include "lib/wire/writer.h"

namespace stun {
namespace {

constexpr uint32_t kFingerprintMask = 0x5354554E;
constexpr size_t kFingerprintSize = sizeof(AttributeHeader) + sizeof(be32);
constexpr size_t kAlignment = 4;
constexpr size_t kMsHashAlignment = 64;
constexpr Octets<kMsHashAlignment> kZeros{};

ByteView Fill(size_t size, size_t alignment) { return ByteView{kZeros}.first(-size % alignment); }

ByteView AttributeFill(IceMode mode, size_t size) {
  return mode == IceMode::kMsTurn ? ByteView{} : Fill(size, kAlignment);
}

ByteView HashFill(IceMode mode, size_t size) {
  return mode == IceMode::kMsTurn ? Fill(size, kMsHashAlignment) : ByteView{};
}

// Works in both directions.
uint16_t TranslateType(IceMode mode, uint16_t type) {
  if (mode != IceMode::kMsTurn) return type;
  if (type == kRealm) return kNonce;
  if (type == kNonce) return kRealm;
  return type;
}

// Works in both directions.
SockAddr XorAddress(const SockAddr& address, const TransactionKey& key) {
  Octets<SockAddr::kIpv6Size> ip;
  const size_t size = wire::CopyBytes(address.ip(), ip);
  for (size_t i = 0; i < size; ++i) ip[i] ^= key[i];
  return SockAddr::FromIp({ip.data(), size}, address.port() ^ (kMagicCookie >> 16));
}

size_t Size(const stun_message& message) {
  return message.head.size() + (message.payload ? packet_len(*message.payload) : 0) + message.tail.size();
}

void SetLength(stun_message& message, size_t bytes_to_come) {
  stun_message_header(message).length = static_cast<uint16_t>(Size(message) - sizeof(Header) + bytes_to_come);
}

void Append(stun_message& message, ByteView bytes) {
  Bytes& buffer = message.payload ? message.tail : message.head;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void AppendAttributeHeader(stun_message& message, uint16_t type, size_t length) {
  const AttributeHeader header{TranslateType(message.mode, type), static_cast<uint16_t>(length)};
  Append(message, wire::BytesOf(header));
}

template <typename Feed>
void ForEachPiece(const stun_message& message, Feed feed) {
  feed(message.head);
  if (!message.payload) return;
  for (uint32_t i = 0; !packet_fragment(*message.payload, i).empty(); ++i) {
    feed(packet_fragment(*message.payload, i));
  }
  feed(message.tail);
}

uint32_t FinishFingerprint(qcrypt::Digest& crc) {
  be32 value;
  qcrypt_digest_final(crc, wire::MutableBytesOf(value));
  return value ^ kFingerprintMask;
}

}  // namespace

stun_message stun_message_new(IceMode mode, uint16_t type) {
  stun_message message;
  stun_message_restart(message, mode, type);
  return message;
}

void stun_message_restart(stun_message& message, IceMode mode, uint16_t type) {
  Header header{.type = type};
  wire::Writer{header.key}.be32(kMagicCookie);
  qcrypt_random_bytes(MutableBytes{header.key}.subspan(sizeof kMagicCookie));

  message.mode = mode;
  message.payload = nullptr;
  message.head.clear();
  message.tail.clear();
  Append(message, wire::BytesOf(header));
}

Header& stun_message_header(stun_message& message) { return *wire::MutableView<Header>(message.head); }

void stun_message_add_attribute(stun_message& message, uint16_t type, ByteView value, size_t counted_zeros) {
  const size_t length = value.size() + counted_zeros;
  AppendAttributeHeader(message, type, length);
  Append(message, value);
  Append(message, ByteView{kZeros}.first(counted_zeros));
  Append(message, AttributeFill(message.mode, length));
}

void stun_message_add_u32(stun_message& message, uint16_t type, uint32_t value) {
  stun_message_add_attribute(message, type, wire::BytesOf(be32{value}));
}

void stun_message_add_address(stun_message& message, uint16_t type, const SockAddr& address,
                              Encoding encoding) {
  const SockAddr sent =
      encoding == Encoding::kXor ? XorAddress(address, stun_message_header(message).key) : address;
  const Family family = sent.is_ipv4() ? Family::kIpv4 : Family::kIpv6;
  Octets<sizeof(SockAddr)> value;
  wire::Writer out{value};
  out.u8(0).u8(static_cast<uint8_t>(family)).be16(sent.port()).bytes(sent.ip());
  stun_message_add_attribute(message, type, out.view());
}

// A standard peer takes the length for the text's own and skips the fill after it; MS-TURN has no fill
// after an attribute, so there a text carries its zeros inside the length.
void stun_message_add_string(stun_message& message, uint16_t type, std::string_view text) {
  const size_t counted_zeros = message.mode == IceMode::kMsTurn ? Fill(text.size(), kAlignment).size() : 0;
  stun_message_add_attribute(message, type, wire::AsBytes(text), counted_zeros);
}

void stun_message_add_payload(stun_message& message, const packet& payload) {
  AppendAttributeHeader(message, kData, packet_len(payload));
  message.payload = &payload;
  Append(message, AttributeFill(message.mode, packet_len(payload)));
}

void stun_message_add_integrity(stun_message& message, qcrypt::Hmac& keyed_hmac, size_t mac_size,
                                bool fingerprint_follows) {
  // MS-TURN hashes the length that the message will have in the end.
  const bool count_fingerprint = fingerprint_follows && message.mode == IceMode::kMsTurn;
  SetLength(message, sizeof(AttributeHeader) + mac_size + (count_fingerprint ? kFingerprintSize : 0));

  qcrypt_hmac_start(keyed_hmac);
  ForEachPiece(message, [&](ByteView piece) { qcrypt_hmac_update(keyed_hmac, piece); });
  qcrypt_hmac_update(keyed_hmac, HashFill(message.mode, Size(message)));
  Octets<qcrypt::kSha256Size> mac;
  qcrypt_hmac_final(keyed_hmac, mac);
  stun_message_add_attribute(message, kMessageIntegrity, ByteView{mac}.first(mac_size));
}

void stun_message_add_fingerprint(stun_message& message, qcrypt::Digest& crc) {
  SetLength(message, kFingerprintSize);
  qcrypt_digest_init(crc);
  ForEachPiece(message, [&](ByteView piece) { qcrypt_digest_update(crc, piece); });
  stun_message_add_u32(message, kFingerprint, FinishFingerprint(crc));
}

packet stun_message_packet(stun_message& message) {
  SetLength(message, 0);
  if (!message.payload) return packet_init(message.head);
  packet wrapped = packet_clone(*message.payload);
  packet_prepend(wrapped, message.head);
  packet_append(wrapped, message.tail);
  return wrapped;
}

AttributeReader::AttributeReader(const MessageView& message) : in_(message.bytes), mode_(message.mode) {
  in_.skip(sizeof(Header));
}

std::optional<Attribute> AttributeReader::Next() {
  const auto header = in_.record<AttributeHeader>();
  const ByteView value = in_.bytes(header.length);
  if (!in_.ok()) return std::nullopt;
  in_.skip(AttributeFill(mode_, value.size()).size());
  return Attribute{TranslateType(mode_, header.type), value};
}

std::optional<ByteView> stun_message_find_attribute(const MessageView& message, uint16_t type) {
  AttributeReader attributes{message};
  while (const auto attribute = attributes.Next()) {
    if (attribute->type == type) return attribute->value;
  }
  return std::nullopt;
}

std::optional<SockAddr> stun_message_find_address(const MessageView& message, uint16_t type,
                                                  Encoding encoding) {
  const ByteView value = stun_message_find_attribute(message, type).value_or(ByteView{});
  return stun_message_decode_address(message, value, encoding);
}

std::optional<SockAddr> stun_message_decode_address(const MessageView& message, ByteView value,
                                                    Encoding encoding) {
  wire::Reader in{value};
  in.skip(1);
  const auto family = static_cast<Family>(in.u8());
  const uint16_t port = in.be16();
  const SockAddr address = SockAddr::FromIp(in.rest(), port);
  const bool fits =
      (family == Family::kIpv4 && address.is_ipv4()) || (family == Family::kIpv6 && address.is_ipv6());
  if (!fits) return std::nullopt;
  return encoding == Encoding::kXor ? XorAddress(address, message.header().key) : address;
}

std::optional<std::string_view> stun_message_find_string(const MessageView& message, uint16_t type) {
  const auto value = stun_message_find_attribute(message, type);
  if (!value) return std::nullopt;
  return wire::TextUpToNul(*value);
}

std::optional<uint32_t> stun_message_find_u32(const MessageView& message, uint16_t type) {
  const auto* value = stun_message_find<be32>(message, type);
  if (!value) return std::nullopt;
  return value->value();
}

bool stun_message_verify_integrity(const MessageView& message, qcrypt::Hmac& keyed_hmac, size_t mac_size) {
  const auto received = stun_message_find_attribute(message, kMessageIntegrity);
  if (!received) return false;
  const size_t value_offset = received->data() - message.bytes.data();
  const ByteView covered = message.bytes.first(value_offset - sizeof(AttributeHeader));

  // The standard hashes the length that the message had when this attribute was its last.
  Header header = message.header();
  if (message.mode != IceMode::kMsTurn) {
    header.length = static_cast<uint16_t>(value_offset + received->size() - sizeof(Header));
  }
  qcrypt_hmac_start(keyed_hmac);
  qcrypt_hmac_update(keyed_hmac, wire::BytesOf(header));
  qcrypt_hmac_update(keyed_hmac, covered.subspan(sizeof(Header)));
  qcrypt_hmac_update(keyed_hmac, HashFill(message.mode, covered.size()));
  Octets<qcrypt::kSha256Size> mac;
  qcrypt_hmac_final(keyed_hmac, mac);
  return qcrypt_equal(*received, ByteView{mac}.first(mac_size));
}

bool stun_message_verify_fingerprint(const MessageView& message, qcrypt::Digest& crc) {
  const auto received = stun_message_find_u32(message, kFingerprint);
  if (!received) return false;
  qcrypt_digest_init(crc);
  qcrypt_digest_update(crc, message.bytes.first(message.bytes.size() - kFingerprintSize));
  return FinishFingerprint(crc) == *received;
}

}  // namespace stun
