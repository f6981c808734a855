/*
 * Gives a CPU 16-bit access to 32 latched detection bits, their interrupt mask and a counter. The
 * interrupt is a level worked out from detections and mask, so it lasts until the detection is
 * rearmed or masked.
 */
#include "host/board/models/detector.h"

#include "host/kernel/hardware.h"

namespace board {
namespace {

enum Register : uint32_t {
  kDetectedLow = 0x0A,
  kDetectedHigh = 0x0C,
  kInterruptsLow = 0x0E,
  kInterruptsHigh = 0x10,
  kMaskLow = 0x12,
  kMaskHigh = 0x14,
  kCounter = 0x16,
};

}  // namespace

Detector::Detector(unsigned irq) {
  kernel::AddInterruptLevel(irq, [this] { return (detected_ & mask_) != 0; });
}

uint16_t Detector::Read(uint32_t offset) const {
  switch (offset) {
    case kDetectedLow: return detected_;
    case kDetectedHigh: return detected_ >> 16;
    case kInterruptsLow: return detected_ & mask_;
    case kInterruptsHigh: return (detected_ & mask_) >> 16;
    case kMaskLow: return mask_;
    case kMaskHigh: return mask_ >> 16;
    case kCounter: return counter_;
    default: return 0;
  }
}

void Detector::Write(uint32_t offset, uint16_t value) {
  // Each half is replaced alone: with mask_ 0x12345678, writing 0xABCD here gives 0x1234ABCD.
  // Detections can't be cleared from here; writes to their offsets are ignored.
  if (offset == kMaskLow) mask_ = (mask_ & 0xFFFF0000) | value;
  if (offset == kMaskHigh) mask_ = (mask_ & 0xFFFF) | uint32_t{value} << 16;
  if (offset == kCounter) counter_ = value;
}

}  // namespace board
