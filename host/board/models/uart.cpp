/*
 * Answers the driver's accesses to a serial port's registers. Received bytes wait in line_, move
 * to fifo_ as reads make room and leave through the data register; transmitted bytes go straight
 * to on_transmit. While latched() holds, the first two registers reach the divisor instead.
 */
#include "host/board/models/uart.h"

#include <algorithm>
#include <utility>

namespace board {
namespace {

enum Register : uint32_t {
  kData = 0,
  kInterruptEnable = 1,
  kInterruptId = 2,
  kLineControl = 3,
  kLineStatus = 5
};

constexpr uint8_t kReceivedEnabled = 0x01;
constexpr uint8_t kTransmitEmptyEnabled = 0x02;
constexpr uint8_t kNoInterrupt = 0x01;
constexpr uint8_t kReceivedData = 0x04;
constexpr uint8_t kCharacterTimeout = 0x0C;
constexpr uint8_t kTransmitEmpty = 0x02;
constexpr uint8_t kFifosOn = 0xC0;
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kTransmitterIdle = 0x60;
constexpr size_t kHighestTrigger = 56;

}  // namespace

void Uart::Refill() {
  while (fifo_.size() < kFifoDepth && !line_.empty()) {
    fifo_.push_back(line_.front());
    line_.pop_front();
  }
}

uint16_t Uart::Read(uint32_t offset) {
  Refill();
  // Registers lie two bytes apart, so the line status, number 5, is at offset 10.
  switch (offset / 2) {
    case kData: {
      if (latched()) return divisor_ & 0xFF;
      if (fifo_.empty()) return 0;
      const uint8_t byte = fifo_.front();
      fifo_.pop_front();
      return byte;
    }
    case kInterruptEnable: return latched() ? divisor_ >> 8 : interrupt_enable_;
    case kInterruptId: {
      // Reading this register ends a transmit burst: the bytes written since the last such read
      // are measured against the longest.
      longest_burst_ = std::max(longest_burst_, std::exchange(burst_, 0));
      const bool received = (interrupt_enable_ & kReceivedEnabled) && !fifo_.empty();
      // Received data goes before an empty transmitter. With 56 bytes or more in the FIFO this
      // reads 0xC4, with fewer 0xCC.
      if (received) return kFifosOn | (fifo_.size() >= kHighestTrigger ? kReceivedData : kCharacterTimeout);
      if ((interrupt_enable_ & kTransmitEmptyEnabled) && !held_) return kFifosOn | kTransmitEmpty;
      return kFifosOn | kNoInterrupt;
    }
    case kLineControl: return line_control_;
    case kLineStatus: return kTransmitterIdle | (fifo_.empty() ? 0 : kDataReady);
    default: return 0;
  }
}

void Uart::Write(uint32_t offset, uint16_t value) {
  const auto byte = static_cast<uint8_t>(value);
  switch (offset / 2) {
    case kData:
      if (latched()) {
        divisor_ = (divisor_ & 0xFF00) | byte;
      } else {
        ++burst_;
        if (on_transmit) on_transmit(byte);
      }
      break;
    case kInterruptEnable:
      if (latched())
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF) | byte << 8);
      else
        interrupt_enable_ = byte;
      break;
    case kInterruptId: fifo_control_ = byte; break;
    case kLineControl: line_control_ = byte; break;
    default: break;
  }
}

bool Uart::Interrupting() const {
  // Nothing is refilled here, so line_ must count too; otherwise its bytes would raise no
  // interrupt until some read moved them.
  const bool received = (interrupt_enable_ & kReceivedEnabled) && !(fifo_.empty() && line_.empty());
  return received || ((interrupt_enable_ & kTransmitEmptyEnabled) && !held_);
}

}  // namespace board
