// The backplane with its cards, and the part of the main FPGA that faces it: the bus controller and the GPIO
// register with the card-present lines.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "host/board/models/address_map.h"
#include "host/board/models/card.h"

namespace board {

class Backplane {
 public:
  Backplane();
  Backplane(const Backplane&) = delete;

  // Null pulls the slot's card.
  void SetCard(unsigned slot, std::unique_ptr<Card> card);
  Card* card(unsigned slot) const { return slot < kSlots ? cards_[slot].get() : nullptr; }

  // The SPI flash with the backplane's own identity: a READ command from an address, as many bytes as asked.
  // False when the flash has fewer.
  bool ReadFlash(uint32_t address, MutableBytes to);
  unsigned flash_reads() const { return flash_reads_; }

  uint16_t fpga_outputs() const { return outputs_; }

  // The bus controller's registers 0x20 to 0x3E, by offset / 2 from 0x20, and the writes to any other.
  const std::array<uint16_t, 16>& slot_registers() const { return slot_registers_; }
  const std::vector<std::pair<uint32_t, uint16_t>>& stray_writes() const { return stray_writes_; }

  // A bus controller that misbehaves, for tests that say so: it starts read cycles and never ends one.
  void set_silent(bool silent) { silent_ = silent; }
  unsigned RisingEdgesOfOutput(unsigned bit) const { return rising_edges_.at(bit); }

 private:
  uint16_t ReadController(uint32_t offset);
  void WriteController(uint32_t offset, uint16_t value);
  uint16_t StartReadCycle(uint32_t offset);
  uint16_t ReadInputs() const;
  void WriteOutputs(uint16_t value);

  std::array<std::unique_ptr<Card>, kSlots> cards_;
  Bytes flash_;
  unsigned flash_reads_ = 0;
  uint16_t read_data_ = 0;
  bool read_under_way_ = false;
  bool read_done_ = false;
  bool silent_ = false;
  uint16_t outputs_ = 0;
  std::array<uint16_t, 16> slot_registers_{};
  std::vector<std::pair<uint32_t, uint16_t>> stray_writes_;
  std::array<unsigned, 16> rising_edges_{};
};

}  // namespace board
