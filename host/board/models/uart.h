// The TL16C750 UART of a media-resource card, as the server's CPU sees it through the card's window.
// Its 64-byte FIFOs are on; what it sends is on the line at once, and what arrives waits for room in
// its receive FIFO.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "lib/wire/bytes.h"

namespace board {

class Uart {
 public:
  // Register n is at 2 n.
  uint16_t Read(uint32_t offset);
  void Write(uint32_t offset, uint16_t value);
  bool Interrupting() const;

  void Receive(ByteView bytes) { line_.insert(line_.end(), bytes.begin(), bytes.end()); }

  // A line held by the far end: the transmitter does not empty.
  void set_held(bool held) { held_ = held; }

  // Whatever the UART puts on its line goes here.
  std::function<void(uint8_t byte)> on_transmit;

  uint16_t divisor() const { return divisor_; }
  uint8_t line_control() const { return line_control_; }
  uint8_t interrupt_enable() const { return interrupt_enable_; }
  uint8_t fifo_control() const { return fifo_control_; }
  size_t waiting() const { return line_.size() + fifo_.size(); }

  // The most bytes that were written to it between two reads of the interrupt identification.
  size_t longest_burst() const { return longest_burst_; }

 private:
  static constexpr size_t kFifoDepth = 64;

  bool latched() const { return line_control_ & 0x80; }
  void Refill();

  std::deque<uint8_t> line_;  // on the way, behind the FIFO
  std::deque<uint8_t> fifo_;
  uint16_t divisor_ = 0;
  uint8_t line_control_ = 0;
  uint8_t interrupt_enable_ = 0;
  uint8_t fifo_control_ = 0;
  size_t burst_ = 0;
  size_t longest_burst_ = 0;
  bool held_ = false;
};

}  // namespace board
