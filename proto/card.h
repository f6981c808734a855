// Shelves and the line cards in their slots, as the interface supervisor reports them.
#pragma once

#include "lib/wire/fields.h"

enum CardType : uint8_t {
  EMPTY = 0,
  TL20 = 1,  // analog line card
  WN04 = 2,  // RFP line card
  PV24 = 3,  // media-resource card
};

inline constexpr uint8_t kFullCard = 1;   // 16 analog lines, or 8 RFP ports
inline constexpr uint8_t kSmallCard = 2;  // 8 analog lines (TL10), or 2 RFP ports (WN01)

inline constexpr uint8_t kPortsPerRfpCard = 8;
inline constexpr uint8_t kLinesPerAnalogCard = 16;

// One card, or one port of an RFP line card. All zero: no card.
struct CardRecord {
  be32 type;             // a CardType
  FixedText<17> serial;  // 8 characters, then 8 of their CRC
  uint8_t present;
  uint8_t variant;  // kFullCard or kSmallCard
  FixedText<8> pcs;
  uint8_t slot;   // 1 to 8
  uint8_t shelf;  // 1 to 8
  uint8_t minor;  // RFP line card: (slot - 1) * 8 + port
  FixedText<80> device_path;
  FixedText<30> production_time;
};
static_assert(sizeof(CardRecord) == 144);

// A shelf's backplane and CPU board.
struct ShelfRecord {
  FixedText<8> backplane_pcs;
  FixedText<17> backplane_serial;
  FixedText<17> factory_id;
  uint8_t backplane_kind;
  FixedText<8> cpu_pcs;
  FixedText<9> software_part_number;
  FixedText<8> software_pcs;
  FixedText<12> ari;
  FixedText<13> build_time;
  FixedText<30> backplane_production_time;
  FixedText<30> cpu_production_time;
};
static_assert(sizeof(ShelfRecord) == 153);
