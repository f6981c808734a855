// The reply parser, one nibble at a time.
#include "lib/qsuota/pp_parser.h"

namespace suota {
namespace {

constexpr size_t kLeadNibbles = 3;  // or more
constexpr size_t kPreambleNibbles = kLeadNibbles + 4;
constexpr uint8_t kLeadNibble = kPreamble.front() & 0x0F;
constexpr uint8_t kSyncNibble = kPreamble.back() & 0x0F;
constexpr uint16_t kReplyLength = sizeof(PacketHead::block) + sizeof(ReplyType);

}  // namespace

std::optional<Reply> pp_parser::Feed(uint8_t nibble) {
  if (state_ < kPreambleNibbles) {
    if (!FeedPreamble(nibble)) state_ = 0;
    return std::nullopt;
  }

  const MutableBytes bytes = wire::MutableBytesOf(reply_);
  const size_t position = state_++ - kPreambleNibbles;
  bytes[position / 2] = static_cast<uint8_t>(bytes[position / 2] << 4 | nibble);
  if (position % 2 == 0) return std::nullopt;

  const size_t bytes_complete = position / 2 + 1;
  if (!IsPlausible(bytes_complete)) state_ = 0;
  if (bytes_complete < sizeof(Reply)) return std::nullopt;
  state_ = 0;
  if (reply_.tail.crc != crc16(kCrcStart, bytes.first(offsetof(Reply, tail)))) return std::nullopt;
  return reply_;
}

bool pp_parser::FeedPreamble(uint8_t nibble) {
  if (state_ == kLeadNibbles && nibble == kLeadNibble) return true;
  return nibble == (state_++ < kLeadNibbles ? kLeadNibble : kSyncNibble);
}

// Each field is checked as soon as it is complete, so that a false start costs as little as possible.
bool pp_parser::IsPlausible(size_t bytes_complete) const {
  switch (bytes_complete) {
    case sizeof(PacketHead::length): return reply_.head.length == kReplyLength;
    case offsetof(Reply, tail): return reply_.type == ReplyType::kAck || reply_.type == ReplyType::kNack;
    case offsetof(Reply, tail) + sizeof(kEndMark): return reply_.tail.end_mark == kEndMark;
    default: return true;
  }
}

}  // namespace suota
