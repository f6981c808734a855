// The handset's end of the firmware data link. The server's data packets come among the codes of the voice
// path, laid out as in lib/qsuota/link_format.h; the handset answers each with an ACK or a NACK on its own
// voice path. The path keeps code words but not byte boundaries, so a packet may begin at any code.
#pragma once

#include <deque>
#include <functional>

#include "lib/qsuota/link_format.h"

namespace radio {

class BlockReceiver {
 public:
  struct Counters {
    uint32_t blocks = 0;  // taken in order
    uint32_t broken = 0;  // packets whose end mark or CRC was wrong
    uint32_t acks = 0;
    uint32_t nacks = 0;
  };

  // `on_block` gets the data of each block once, in order.
  explicit BlockReceiver(std::function<void(ByteView data)> on_block) : on_block_(std::move(on_block)) {}

  // One code in the low half of each octet.
  void Hear(ByteView codes);
  // Puts what is due of its replies into `codes`, and leaves the rest as it is. False when it had nothing.
  bool Speak(MutableBytes codes);

  const Counters& counters() const { return counters_; }

 private:
  void Feed(uint8_t nibble);
  void FeedPreamble(uint8_t nibble);
  void OnPacket();
  void Reply(uint32_t block, suota::ReplyType type);
  void Restart();

  std::function<void(ByteView)> on_block_;
  uint32_t next_block_ = 1;

  // The preamble is three or more nibbles 5, then four nibbles 9.
  unsigned fives_ = 0;
  unsigned nines_ = 0;
  bool in_packet_ = false;
  Bytes packet_;  // from the length on
  bool high_half_ = true;

  std::deque<uint8_t> replies_;  // nibbles
  Counters counters_;
};

}  // namespace radio
