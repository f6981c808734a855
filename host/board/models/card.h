// A line card in a slot of the backplane. The model of each kind derives from Card and has a row in card.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/board/models/time_slots.h"
#include "lib/wire/bytes.h"

namespace board {

struct SubDevice {
  uint32_t type;
  uint32_t window_start = 0;  // from the slot's base
  uint32_t window_end = 0;    // exclusive
  uint16_t data_offset = 0;   // of its private data in the EEPROM
  uint16_t data_end = 0;
};

struct Identity {
  uint16_t device;
  uint16_t vendor = 1;
  std::string pcs = "01A_";
  uint32_t serial_no = 0;
  uint32_t serial_crc32 = 0;
  std::string production_time = "2020-01-01 12:00:00";
  std::vector<SubDevice> sub_devices;
};

// The 8192 bytes of the identity header.
Bytes MakeEeprom(const Identity& identity);

using Words = std::span<const std::string>;

// By itself, a card with an EEPROM and nothing else.
class Card {
 public:
  explicit Card(Bytes eeprom) : eeprom_(std::move(eeprom)) {}
  virtual ~Card() = default;

  const Bytes& eeprom() const { return eeprom_; }

  // Its registers, by their offset from the slot's base.
  virtual uint16_t Read(uint32_t /*offset*/) { return 0xFFFF; }
  virtual void Write(uint32_t /*offset*/, uint16_t /*value*/) {}

  // The level of the slot's interrupt line.
  virtual bool Interrupting() const { return false; }

  // Every 10 ms: the card takes what its time slots hear and gives what they send.
  virtual void ExchangeVoice(const VoiceStream& /*heard*/, VoiceStream& /*sent*/) {}

  // A command of the operator, "board card SLOT WORDS...": its output, or nothing when it is unknown.
  virtual std::optional<std::string> Operate(Words /*words*/) { return std::nullopt; }

 private:
  Bytes eeprom_;
};

// Null for an unknown kind.
std::unique_ptr<Card> MakeCard(std::string_view kind, unsigned slot);

}  // namespace board
