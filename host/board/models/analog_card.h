// The analog line card in a backplane slot: the 16-line TL20 with four voice chips, or the 8-line TL10 with
// two. The CPU sees the FPGA's register blocks as sub-devices: board control and status, the LEDs with the
// chips' bus timing, and the ring detectors.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/board/models/card.h"
#include "host/board/models/vin_chip.h"

namespace board {

class AnalogCard : public Card {
 public:
  static constexpr uint16_t kDevice = 0x0300;
  static constexpr uint32_t kControl = 0x1000;
  static constexpr uint32_t kLeds = 0x2000;
  static constexpr uint32_t kRing = 0x8000;

  // The FPGA's interrupt sources
  static constexpr uint16_t kRingStartSource = 0x0100;
  static constexpr uint16_t kRingEndSource = 0x0200;

  enum class Lines { k16 = 16, k8 = 8 };

  AnalogCard(unsigned slot, Lines lines, uint32_t ring_type = kFullWaveRing);

  static constexpr uint32_t kFullWaveRing = 0x03000040;

  uint16_t Read(uint32_t offset) override;
  void Write(uint32_t offset, uint16_t value) override;
  bool Interrupting() const override { return (Status() & mask_) != 0; }
  std::optional<std::string> Operate(Words words) override;

  // The detector notices a ring begin or end on the line.
  void RingStarts(unsigned line) { ring_start_ |= 1u << line; }
  void RingEnds(unsigned line) { ring_end_ |= 1u << line; }

  void SetPll(uint16_t out_of_lock, uint16_t prolong, uint16_t short_count) {
    pll_ = {out_of_lock, prolong, short_count};
  }

  VinChip& chip(unsigned index) { return chips_.at(index); }

  uint16_t leds_on() const { return leds_on_; }
  uint16_t leds_blinking() const { return leds_blink_; }
  uint16_t interrupt_mask() const { return mask_; }
  bool in_reset() const { return reset_ != 0; }
  const std::array<uint16_t, 4>& chip_timing() const { return timing_; }
  // The frequency window, the half-wave setting and the time-out.
  const std::array<uint16_t, 3>& ring_settings() const { return ring_settings_; }

  // Every write to the card's registers, in order: offset and value.
  const std::vector<std::pair<uint32_t, uint16_t>>& writes() const { return writes_; }

 private:
  uint16_t Status() const;
  std::pair<VinChip*, uint32_t> ChipAt(uint32_t offset);

  uint16_t mask_ = 0;
  uint16_t reset_ = 0;
  uint16_t board_status_ = 0;
  uint16_t leds_on_ = 0;
  uint16_t leds_blink_ = 0;
  uint16_t ring_start_ = 0;
  uint16_t ring_end_ = 0;
  std::array<uint16_t, 3> pll_{};
  std::array<uint16_t, 4> timing_{};
  std::array<uint16_t, 3> ring_settings_{};
  std::vector<std::pair<uint32_t, uint16_t>> writes_;
  std::vector<VinChip> chips_;
};

}  // namespace board
