/*
 * Connects the CPU's bus windows to the cards in the slots. A write reaches the card at once, but
 * a read takes three steps that share the read state: the access to the slot latches the card's
 * word, polls of the status register bring the cycle to its end, and the data register hands the
 * word out once. The constructor registers callbacks that hold this object's address, so it must
 * outlive their use.
 */
#include "host/board/models/backplane.h"

#include <utility>

namespace board {
namespace {

constexpr uint32_t kStatus = 0x00;
constexpr uint16_t kFpgaReady = 0x20;
constexpr uint16_t kReadDone = 0x80;
constexpr uint32_t kReadData = 0x0A;
constexpr uint32_t kSlotRegisters = 0x20;  // a base and a mask for each of 8 slots, to 0x3E

constexpr uint16_t kFloatingBus = 0xFFFF;
constexpr std::chrono::milliseconds kMultiframe{160};

const Identity kBackplaneIdentity{
    .device = 0x0600, .pcs = "03B_", .serial_no = 0x1001, .serial_crc32 = 0x5EC0DE01};

}  // namespace

Backplane::Backplane() : flash_(MakeEeprom(kBackplaneIdentity)) {
  kernel::AddRegisters(kBusController, {std::bind_front(&Backplane::ReadController, this),
                                        std::bind_front(&Backplane::WriteController, this)});
  kernel::AddRegisters(kFpgaGpio, {[this](uint32_t) { return ReadInputs(); },
                                   [this](uint32_t, uint16_t value) { WriteOutputs(value); }});
  kernel::AddRegisters(kBackplane, {std::bind_front(&Backplane::StartReadCycle, this),
                                    [this](uint32_t offset, uint16_t value) {
                                      if (Card* addressed = card(offset / kSlotSize))
                                        addressed->Write(offset % kSlotSize, value);
                                    }});
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    // The slot is looked up on each call, so the level follows whatever card is there and is low
    // for an empty slot.
    kernel::AddInterruptLevel(FpgaIrq(slot),
                              [this, slot] { return card(slot) && card(slot)->Interrupting(); });
  }
  kernel::AddClock(kMultiframe, [] { kernel::RaiseInterrupt(kHousekeepingIrq); });
}

void Backplane::SetCard(unsigned slot, std::unique_ptr<Card> card) {
  // The change must be in place before the interrupt, so that a handler finds the new state on the
  // card-present lines.
  cards_.at(slot) = std::move(card);
  kernel::RaiseInterrupt(kCardDetectIrq);
}

bool Backplane::ReadFlash(uint32_t address, MutableBytes to) {
  ++flash_reads_;
  return address <= flash_.size() && wire::CopyBytes(ByteView{flash_}.subspan(address), to) == to.size();
}

// The CPU's own read gets nothing, and the data is there only for one who has waited for it.
uint16_t Backplane::StartReadCycle(uint32_t offset) {
  Card* addressed = card(offset / kSlotSize);
  read_data_ = addressed ? addressed->Read(offset % kSlotSize) : kFloatingBus;
  read_under_way_ = true;
  read_done_ = false;
  return kFloatingBus;
}

uint16_t Backplane::ReadController(uint32_t offset) {
  if (offset == kReadData) return std::exchange(read_done_, false) ? read_data_ : kFloatingBus;
  if (offset != kStatus) return 0;
  // Taken before the cycle is ended, so the first poll after a start gives 0x20 and the second
  // 0xA0. A silent controller drops the cycle here, and the done bit stays clear.
  const uint16_t status = kFpgaReady | (read_done_ ? kReadDone : 0);
  read_done_ |= std::exchange(read_under_way_, false) && !silent_;
  return status;
}

// Only the slot registers take a write; any other is kept, for a test to see.
void Backplane::WriteController(uint32_t offset, uint16_t value) {
  if (offset >= kSlotRegisters && offset < kSlotRegisters + 2 * slot_registers_.size() && offset % 2 == 0) {
    slot_registers_[(offset - kSlotRegisters) / 2] = value;
  } else {
    stray_writes_.emplace_back(offset, value);
  }
}

uint16_t Backplane::ReadInputs() const {
  uint16_t inputs = 0xFFFF;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    // The lines are active low: cards in slots 0 and 2 alone give 0xFFFA.
    if (card(slot)) inputs &= ~(1 << slot);
  }
  return inputs;
}

void Backplane::WriteOutputs(uint16_t value) {
  // Only bits that go from 0 to 1 count: 0x0001 followed by 0x0003 adds one to bit 1 alone. The
  // comparison needs the old outputs, so they are replaced afterwards.
  for (size_t bit = 0; bit < rising_edges_.size(); ++bit)
    rising_edges_[bit] += (value & ~outputs_) >> bit & 1;
  outputs_ = value;
}

}  // namespace board
