// The packets of the data link, as they travel in place of G.726 audio.
#pragma once

#include "lib/wire/fields.h"

namespace suota {

inline constexpr uint8_t kFill = 0x55;  // between packets
inline constexpr Octets<4> kPreamble{0x55, 0x55, 0x99, 0x99};
inline constexpr Octets<2> kEndMark{0x33, 0x33};

// Follows the preamble, in both directions.
struct PacketHead {
  le16 length;  // of the block number and the data
  le32 block;   // counts from 1
};
static_assert(sizeof(PacketHead) == 6);

struct PacketTail {
  Octets<2> end_mark;
  le16 crc;  // of the head and the data
};
static_assert(sizeof(PacketTail) == 4);

enum class ReplyType : uint8_t {
  kAck = 0xDD,   // this block and all before it have arrived
  kNack = 0xCC,  // send this block again
};

// What the handset sends after the preamble.
struct Reply {
  PacketHead head;
  ReplyType type;
  PacketTail tail;
};
static_assert(sizeof(Reply) == 11);

// With this start it is CRC-16/MODBUS.
inline constexpr uint16_t kCrcStart = 0xFFFF;
uint16_t crc16(uint16_t crc, ByteView bytes);

// Appends a whole packet, from its preamble to its CRC.
void AppendPacket(Bytes& out, uint32_t block, ByteView data);

}  // namespace suota
