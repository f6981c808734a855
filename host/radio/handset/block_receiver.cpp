/*
 * Finds data packets in a stream of nibbles, checks them and queues an ACK or NACK to go back.
 * Hear passes nibbles to Feed, which hunts for the preamble and then gathers octets until the
 * packet's own length is reached; OnPacket judges the packet and Restart resumes the hunt. Reply
 * fills the queue that Speak drains. One expected block number is kept, and only the block that
 * bears it goes to the callback.
 */
#include "host/radio/handset/block_receiver.h"

#include <algorithm>

#include "lib/wire/reader.h"

namespace radio {
namespace {

using suota::PacketHead;
using suota::PacketTail;
using suota::ReplyType;

constexpr unsigned kLeastFives = 3;
constexpr unsigned kNines = 4;
constexpr size_t kLengthSize = sizeof(PacketHead::length);
constexpr size_t kLeastLength = sizeof(PacketHead::block) + 1;  // a block holds at least one octet

}  // namespace

void BlockReceiver::Hear(ByteView codes) {
  for (const uint8_t code : codes) Feed(code & 0x0F);
}

bool BlockReceiver::Speak(MutableBytes codes) {
  if (replies_.empty()) return false;
  const size_t count = std::min(codes.size(), replies_.size());
  std::copy_n(replies_.begin(), count, codes.begin());
  replies_.erase(replies_.begin(), replies_.begin() + static_cast<ptrdiff_t>(count));
  return true;
}

void BlockReceiver::Feed(uint8_t nibble) {
  if (!in_packet_) return FeedPreamble(nibble);
  if (high_half_) {
    packet_.push_back(nibble << 4);
  } else {
    packet_.back() |= nibble;
  }
  high_half_ = !high_half_;
  // The last octet is incomplete until its low half is in, so sizes are judged only then.
  if (!high_half_ || packet_.size() < kLengthSize) return;

  const uint16_t length = wire::Reader{packet_}.le16();
  // OnPacket subtracts the block number's size from the length; a shorter length would wrap around
  // there.
  if (length < kLeastLength) return Restart();
  if (packet_.size() == kLengthSize + length + sizeof(PacketTail)) {
    OnPacket();
    Restart();
  }
}

void BlockReceiver::FeedPreamble(uint8_t nibble) {
  if (nibble == 0x5) {
    // A 5 after a 9 starts a new preamble: 5 5 5 9 5 leaves one five counted, not four.
    fives_ = nines_ == 0 ? fives_ + 1 : 1;
    nines_ = 0;
  } else if (nibble == 0x9 && fives_ >= kLeastFives) {
    in_packet_ = ++nines_ == kNines;
  } else {
    fives_ = nines_ = 0;
  }
}

void BlockReceiver::Restart() {
  in_packet_ = false;
  fives_ = nines_ = 0;
  high_half_ = true;
  packet_.clear();
}

// A broken packet may be any block, so the one that is missing is asked for. A block that came again, as
// after a lost ACK, is acknowledged again.
void BlockReceiver::OnPacket() {
  wire::Reader in{packet_};
  const auto head = in.record<PacketHead>();
  const ByteView data = in.bytes(head.length - sizeof(PacketHead::block));
  const auto tail = in.record<PacketTail>();
  const uint16_t crc = suota::crc16(suota::kCrcStart, ByteView{packet_}.first(packet_.size() - sizeof(tail)));
  if (!in.ok() || tail.end_mark != suota::kEndMark || tail.crc != crc) {
    ++counters_.broken;
    return Reply(next_block_, ReplyType::kNack);
  }
  // With block 5 due, block 7 brings a NACK for 5, while block 4 is acknowledged below but not
  // delivered again.
  if (head.block > next_block_) return Reply(next_block_, ReplyType::kNack);
  if (head.block == 0) return;
  if (head.block == next_block_) {
    ++next_block_;
    ++counters_.blocks;
    on_block_(data);
  }
  Reply(head.block, ReplyType::kAck);
}

void BlockReceiver::Reply(uint32_t block, ReplyType type) {
  ++(type == ReplyType::kAck ? counters_.acks : counters_.nacks);
  Bytes packet;
  suota::AppendPacket(packet, block, wire::BytesOf(type));
  for (const uint8_t octet : packet) {
    // High half first, the order in which Feed joins them: 0x59 goes out as 5, 9.
    replies_.push_back(octet >> 4);
    replies_.push_back(octet & 0x0F);
  }
}

}  // namespace radio
