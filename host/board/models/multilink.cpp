/*
 * Simulates a multilink controller that passes frames between shelves through a transmit and a
 * receive FIFO. Every register write is also a chance to send: once the control register allows
 * it, the queued words go out, and a frame leaves when its last word comes. Incoming frames wait
 * whole in arriving_ until the receive FIFO has room, which reads of the data register make.
 */
#include "host/board/models/multilink.h"

#include <algorithm>

namespace board {
namespace {

enum Register : uint32_t {
  kData = 0x00,
  kReceiveStatus = 0x02,
  kTransmitStatus = 0x04,
  kTokensHigh = 0x06,
  kTokensLow = 0x08,
  kControl = 0x0E,
  kStatus = 0x10,
  kAlmostFullLevel = 0x14,
};

constexpr uint16_t kRun = 0x000D;
constexpr uint16_t kFifoReset = 0x0800;
constexpr uint16_t kTokenEnable = 0x4000;

constexpr uint16_t kMessageReceived = 0x01;
constexpr uint16_t kTransmitEmpty = 0x02;
constexpr uint16_t kReceiveAlmostFull = 0x04;
constexpr uint16_t kReceiveEmpty = 0x10;

// These marks share a word with the data, which is in the low byte.
constexpr uint16_t kFirstToSend = 0x200;
constexpr uint16_t kLastToSend = 0x100;
constexpr uint16_t kLastReceived = 0xF00;

constexpr size_t kFifoSize = 2048;
constexpr std::chrono::milliseconds kTokenRound{10};

uint16_t FifoStatus(const std::deque<uint16_t>& fifo, uint16_t end_marks) {
  const long messages = std::ranges::count_if(fifo, [=](uint16_t word) { return word & end_marks; });
  // The top four bits count the ended messages, up to 15, and the rest the words: two messages in
  // 20 words read as 0x2014. A full FIFO of 2048 words still fits in the lower twelve bits.
  return std::min(messages, 15L) << 12 | fifo.size();
}

}  // namespace

Multilink::Multilink(Chain& chain) : chain_(chain) {
  kernel::AddRegisters(kMultilink,
                       {std::bind_front(&Multilink::Read, this), std::bind_front(&Multilink::Write, this)});
  kernel::AddInterruptLevel(kMultilinkIrq, [this] { return !receive_.empty(); });
  // Adds one per round while the token is enabled, so a driver can see that it is circulating.
  kernel::AddClock(kTokenRound, [this] { tokens_ += ControlHas(kTokenEnable); });
  chain.Listen(Chain::Cable::kMultilink, [this](unsigned, ByteView frame) { ReceiveFrame(frame); });
}

// True only when all the given bits are set, which matters for kRun with its three bits.
bool Multilink::ControlHas(uint16_t bits) const { return (settings_[kControl / 2] & bits) == bits; }

uint16_t Multilink::Status() const {
  return (receive_.empty() ? kReceiveEmpty : kMessageReceived) | (transmit_.empty() ? kTransmitEmpty : 0) |
         (receive_.size() > settings_[kAlmostFullLevel / 2] ? kReceiveAlmostFull : 0);
}

uint16_t Multilink::Peek(uint32_t offset) const {
  switch (offset) {
    case kData: return receive_.empty() ? 0 : receive_.front();
    case kReceiveStatus: return FifoStatus(receive_, kLastReceived);
    case kTransmitStatus: return FifoStatus(transmit_, kLastToSend);
    case kTokensHigh: return tokens_ >> 16;
    case kTokensLow: return tokens_;
    case kStatus: return Status();
    default: return settings_.at(offset / 2);
  }
}

uint16_t Multilink::Read(uint32_t offset) {
  // The value is taken before the pop, as reading the data register removes the word. The room
  // this makes may let in a waiting frame.
  const uint16_t value = Peek(offset);
  if (offset == kData && !receive_.empty()) {
    receive_.pop_front();
    FillReceiveFifo();
  }
  return value;
}

void Multilink::Write(uint32_t offset, uint16_t value) {
  settings_[offset / 2] = value;
  // A word written to a full FIFO is lost.
  if (offset == kData && transmit_.size() < kFifoSize) transmit_.push_back(value);
  // Tested on control writes alone: data written while the reset bit is still set is queued as
  // usual. Frames that still wait for room are dropped too.
  if (offset == kControl && ControlHas(kFifoReset)) {
    transmit_.clear();
    receive_.clear();
    arriving_.clear();
  }
  // Not just for data: a control write that enables sending releases the words queued before it.
  Transmit();
}

void Multilink::Transmit() {
  if (transmit_.empty() || !ControlHas(kRun | kTokenEnable)) return;
  for (const uint16_t word : transmit_) {
    // The frame is kept between calls because a running transmitter drains the FIFO at every
    // write, often one word at a time. The first-word mark discards whatever an unfinished frame
    // left.
    if (word & kFirstToSend) frame_on_the_wire_.clear();
    frame_on_the_wire_.push_back(word);
    if (!(word & kLastToSend)) continue;
    // A frame is addressed to every shelf in the chain, the sender's own number included.
    for (unsigned shelf = 1; shelf <= chain_.shelves(); ++shelf) {
      chain_.Send(shelf, Chain::Cable::kMultilink, frame_on_the_wire_);
    }
  }
  transmit_.clear();
  kernel::RaiseInterrupt(kMultilinkIrq);
}

void Multilink::ReceiveFrame(ByteView frame) {
  if (frame.empty() || !ControlHas(kRun)) return;
  // Bytes 01 02 03 become words 0x0001, 0x0002, 0x0F03. The mark needs a last word, which is why
  // empty frames are turned away above.
  arriving_.emplace_back(frame.begin(), frame.end()).back() |= kLastReceived;
  FillReceiveFifo();
}

void Multilink::ReceiveError(uint8_t status) {
  // The status takes the place of the end marks, with no data: status 0x02 queues the single word
  // 0x0200, which FifoStatus counts as a message.
  arriving_.push_back({static_cast<uint16_t>(status << 8)});
  FillReceiveFifo();
}

void Multilink::FillReceiveFifo() {
  // Frames enter whole and in order, so a reader doesn't run dry in the middle of one. A frame of
  // 100 words waits until at most 1948 are held, and those behind it wait too.
  for (; !arriving_.empty() && receive_.size() + arriving_.front().size() <= kFifoSize;
       arriving_.pop_front()) {
    receive_.insert(receive_.end(), arriving_.front().begin(), arriving_.front().end());
  }
}

}  // namespace board
