// The backplane with its cards, and the part of the main FPGA that faces it: the bus controller and the GPIO
// register with the card-present lines.
#pragma once

#include <array>
#include <memory>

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
  unsigned RisingEdgesOfOutput(unsigned bit) const { return rising_edges_.at(bit); }

 private:
  uint16_t ReadController(uint32_t offset);
  uint16_t StartReadCycle(uint32_t offset);
  uint16_t ReadInputs() const;
  void WriteOutputs(uint16_t value);

  std::array<std::unique_ptr<Card>, kSlots> cards_;
  Bytes flash_;
  unsigned flash_reads_ = 0;
  uint16_t read_data_ = 0;
  bool read_under_way_ = false;
  bool read_done_ = false;
  uint16_t outputs_ = 0;
  std::array<unsigned, 16> rising_edges_{};
};

}  // namespace board
