/*
 * Builds cards by the name of their kind, and the EEPROM image that identifies them. MakeCard
 * finds the name in a table and calls that row's maker, which returns a new card that the caller
 * owns.
 */
#include "host/board/models/card.h"

#include "host/board/models/analog_card.h"
#include "host/board/models/media_card.h"
#include "host/board/models/rfp_card.h"
#include "lib/wire/writer.h"

namespace board {
namespace {

constexpr size_t kEepromSize = 8192;
constexpr size_t kProductionTimeOffset = 4096;

struct CardKind {
  std::string_view name;
  std::unique_ptr<Card> (*make)(unsigned slot);
};

// No driver takes it.
std::unique_ptr<Card> MakeBlankCard(unsigned slot) {
  return std::make_unique<Card>(MakeEeprom({.device = 0x0F00, .serial_no = slot}));
}

std::unique_ptr<Card> MakeMediaCard(unsigned slot) {
  auto card = std::make_unique<MediaCard>(slot);
  card->ConnectCable();
  return card;
}

std::unique_ptr<Card> MakeRfpCard(unsigned slot) {
  auto card = std::make_unique<RfpCard>(slot);
  card->PlayRfps(RfpCard::kPorts);
  return card;
}

std::unique_ptr<Card> MakeAnalogCard16(unsigned slot) {
  return std::make_unique<AnalogCard>(slot, AnalogCard::Lines::k16);
}

std::unique_ptr<Card> MakeAnalogCard8(unsigned slot) {
  return std::make_unique<AnalogCard>(slot, AnalogCard::Lines::k8);
}

constexpr CardKind kCardKinds[] = {
    {"analog", MakeAnalogCard16}, {"analog8", MakeAnalogCard8}, {"blank", MakeBlankCard},
    {"media", MakeMediaCard},     {"rfp", MakeRfpCard},
};

}  // namespace

Bytes MakeEeprom(const Identity& identity) {
  // The fixed part takes 32 bytes and each sub-device 16, so 10 sub-devices end at byte 192. The
  // list must end by byte 4096, where the production time has its place, which leaves room for
  // 254; beyond that the size of the fill would wrap.
  wire::Writer out;
  out.be16(identity.vendor).be16(identity.device).fixed_text(identity.pcs, 4);
  out.be32(identity.serial_no).be32(identity.serial_crc32).fill(2).u8(identity.sub_devices.size()).fill(13);
  for (const SubDevice& sub : identity.sub_devices) {
    out.be32(sub.type).be32(sub.window_start).be32(sub.window_end).be16(sub.data_offset).be16(sub.data_end);
  }
  out.fill(kProductionTimeOffset - out.size()).fixed_text(identity.production_time, 20);
  return out.fill(kEepromSize - out.size(), 0xFF).ToBytes();
}

std::unique_ptr<Card> MakeCard(std::string_view kind, unsigned slot) {
  // Names are compared whole, so "analog" does not match the row of "analog8".
  for (const CardKind& known : kCardKinds) {
    if (known.name == kind) return known.make(slot);
  }
  return nullptr;
}

}  // namespace board
