// Building and reading STUN messages. In MS-TURN mode attributes are not filled up to a multiple of 4, and
// REALM and NONCE swap their numbers; both are hidden here.
#pragma once

#include <optional>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qice/ice.h"
#include "lib/qice/stun/protocol.h"
#include "lib/wire/reader.h"

namespace stun {

enum class Encoding { kPlain, kXor };

// A message being built. A relayed payload is not copied: it stays between the head and the tail.
struct stun_message {
  IceMode mode = IceMode::kStandard;
  Bytes head;
  const packet* payload = nullptr;
  Bytes tail;
};

// With a fresh transaction id.
stun_message stun_message_new(IceMode mode, uint16_t type);
// The same in a record whose buffers are kept.
void stun_message_restart(stun_message& message, IceMode mode, uint16_t type);
Header& stun_message_header(stun_message& message);

// `counted_zeros` follow the value and count in its length.
void stun_message_add_attribute(stun_message& message, uint16_t type, ByteView value,
                                size_t counted_zeros = 0);
void stun_message_add_u32(stun_message& message, uint16_t type, uint32_t value);
void stun_message_add_address(stun_message& message, uint16_t type, const SockAddr& address,
                              Encoding encoding);
// Standard: the length is the text's and the fill follows it. MS-TURN: the zeros count in the length.
void stun_message_add_string(stun_message& message, uint16_t type, std::string_view text);
// The DATA attribute. The payload must outlive the message.
void stun_message_add_payload(stun_message& message, const packet& payload);

// These two end a message, in this order.
void stun_message_add_integrity(stun_message& message, qcrypt::Hmac& keyed_hmac, size_t mac_size,
                                bool fingerprint_follows);
void stun_message_add_fingerprint(stun_message& message, qcrypt::Digest& crc);

// The message for sending. It refers to the message's buffers.
packet stun_message_packet(stun_message& message);

// A whole message, at least a header long.
struct MessageView {
  ByteView bytes;
  IceMode mode = IceMode::kStandard;

  const Header& header() const { return *wire::View<Header>(bytes); }
};

struct Attribute {
  uint16_t type;
  ByteView value;
};

// Walks the attributes up to the first that does not fit in the message.
class AttributeReader {
 public:
  explicit AttributeReader(const MessageView& message);
  std::optional<Attribute> Next();

 private:
  wire::Reader in_;
  IceMode mode_;
};

std::optional<SockAddr> stun_message_decode_address(const MessageView& message, ByteView value,
                                                    Encoding encoding);

// The value of the first attribute of this type.
std::optional<ByteView> stun_message_find_attribute(const MessageView& message, uint16_t type);
std::optional<SockAddr> stun_message_find_address(const MessageView& message, uint16_t type,
                                                  Encoding encoding);
// Without the zeros that it was filled with.
std::optional<std::string_view> stun_message_find_string(const MessageView& message, uint16_t type);
std::optional<uint32_t> stun_message_find_u32(const MessageView& message, uint16_t type);

// Null unless the value has exactly the layout's size.
template <wire::Layout T>
const T* stun_message_find(const MessageView& message, uint16_t type) {
  const auto value = stun_message_find_attribute(message, type);
  return value && value->size() == sizeof(T) ? wire::View<T>(*value) : nullptr;
}

// Both fail when the attribute is missing.
bool stun_message_verify_integrity(const MessageView& message, qcrypt::Hmac& keyed_hmac, size_t mac_size);
bool stun_message_verify_fingerprint(const MessageView& message, qcrypt::Digest& crc);

}  // namespace stun
