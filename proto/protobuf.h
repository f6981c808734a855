// Building, packing and unpacking protobuf-c messages without freeing anything by hand.
//
//   pb::Arena arena;
//   auto& request = arena.New(media_resource__free_req__init);
//   PB_SET(request, context, lid);
//   Send(pb::Pack(request.base));
//
//   const auto cfm = pb::Unpack(media_resource__free_cfm__unpack, frame.body);
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstring>
#include <memory>

#include "lib/wire/bytes.h"

// Sets an optional number, enum or bytes field together with its presence flag.
#define PB_SET(message, field, value) \
  ((message).has_##field = 1, (message).field = static_cast<decltype((message).field)>(value))

// An optional number as a std::optional.
#define PB_OPTIONAL(message, field) ((message).has_##field ? std::optional{(message).field} : std::nullopt)

namespace pb {

// Owns a message under construction and all that it points to.
class Arena {
 public:
  template <typename Message>
  Message& New(void (*init)(Message*)) {
    Message* message = Array<Message>(1);
    init(message);
    return *message;
  }

  // For a repeated field; the elements are zero.
  template <typename T>
  T* Array(size_t count) {
    return static_cast<T*>(Allocate(count * sizeof(T)));
  }

  char* Text(std::string_view text);
  char* TextUnlessEmpty(std::string_view text) { return text.empty() ? nullptr : Text(text); }
  ProtobufCBinaryData Data(ByteView bytes);

 private:
  void* Allocate(size_t size);

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

Bytes Pack(const ProtobufCMessage& message);

struct FreeUnpacked {
  void operator()(void* message) const {
    protobuf_c_message_free_unpacked(static_cast<ProtobufCMessage*>(message), nullptr);
  }
};

template <typename Message>
using Unpacked = std::unique_ptr<Message, FreeUnpacked>;

template <typename Message>
using Unpacker = Message* (*)(ProtobufCAllocator*, size_t, const uint8_t*);

// Null when the bytes are no such message.
template <typename Message>
Unpacked<Message> Unpack(Unpacker<Message> unpack, ByteView bytes) {
  return Unpacked<Message>{unpack(nullptr, bytes.size(), bytes.data())};
}

// An enum field may hold any number that the peer sent.
template <typename Enum>
uint32_t NumberOf(const Enum& field) {
  static_assert(sizeof(field) == sizeof(uint32_t));
  uint32_t number = 0;
  std::memcpy(&number, &field, sizeof(number));
  return number;
}

// An absent field reads as empty.
inline std::string_view TextOf(const char* field) { return field ? field : ""; }
inline ByteView BytesOf(const ProtobufCBinaryData& field) { return {field.data, field.len}; }

}  // namespace pb
