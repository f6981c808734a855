/*
 * Copies texts and bytes into zeroed blocks that the arena owns, and serializes finished messages.
 */
#include "proto/protobuf.h"

namespace pb {

void* Arena::Allocate(size_t size) { return blocks_.emplace_back(std::make_unique<uint8_t[]>(size)).get(); }

char* Arena::Text(std::string_view text) {
  // The extra octet, zeroed by make_unique, ends the string; copy() adds no terminator.
  char* copy = Array<char>(text.size() + 1);
  text.copy(copy, text.size());
  return copy;
}

ProtobufCBinaryData Arena::Data(ByteView bytes) {
  uint8_t* copy = Array<uint8_t>(bytes.size());
  return {.len = wire::CopyBytes(bytes, {copy, bytes.size()}), .data = copy};
}

Bytes Pack(const ProtobufCMessage& message) {
  Bytes packed(protobuf_c_message_get_packed_size(&message));
  // A message with no field set can pack to nothing.
  if (!packed.empty()) protobuf_c_message_pack(&message, packed.data());
  return packed;
}

}  // namespace pb
