// The register block of the handover detector. The main FPGA and the link FPGA have one each. A detector
// fires as soon as the source that it listens to is not silent.
#pragma once

#include <cstdint>

namespace board {

class Detector {
 public:
  static constexpr unsigned kResources = 32;

  explicit Detector(unsigned irq);
  Detector(const Detector&) = delete;

  uint16_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint16_t value);

  void Fire(unsigned resource) { detected_ |= 1u << resource; }

  // It was given another source.
  void Rearm(unsigned resource) { detected_ &= ~(1u << resource); }

 private:
  uint32_t detected_ = 0;
  uint32_t mask_ = 0;
  uint16_t counter_ = 0;
};

}  // namespace board
