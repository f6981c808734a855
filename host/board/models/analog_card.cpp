/*
 * Models the card as the CPU and the operator see it: an EEPROM that lists the register blocks,
 * and 16-bit reads and writes at their offsets. An access goes to a voice chip when its offset
 * falls in a chip's window, and otherwise to the FPGA registers held in the card itself. Ring
 * events and the chips' requests meet in one status word, which the mask reduces to the slot's
 * interrupt level. Operate plays the outside line: it latches rings, lets a chip hear tones,
 * digits or caller ID, and reports what the chip has recorded.
 */
#include "host/board/models/analog_card.h"

#include "lib/qsf/text.h"
#include "lib/wire/bytes.h"

namespace board {
namespace {

constexpr uint32_t kBlockSize = 0x100;
constexpr uint32_t kFirstChip = 0x4000;
constexpr uint32_t kChipSpacing = 0x100;
constexpr uint32_t kChipWindow = 0x20;

// Blocks without a driver of their own, and one that the card's driver does not expect.
constexpr uint32_t kFirstFurther = 0x00000030;
constexpr uint32_t kSecondFurther = 0x00000020;
constexpr uint32_t kUnlisted = 0x03000050;

// clang-format off
enum : uint32_t {
  kRevision = AnalogCard::kControl + 0x00, kBoardStatus = AnalogCard::kControl + 0x02,
  kReset    = AnalogCard::kControl + 0x06, kStatus      = AnalogCard::kControl + 0x08,
  kIar      = AnalogCard::kControl + 0x0a, kMask        = AnalogCard::kControl + 0x0c,
  kPllOutOfLock = AnalogCard::kControl + 0x2a, kPllProlong = AnalogCard::kControl + 0x2c,
  kPllShort = AnalogCard::kControl + 0x2e,
  kLedsOn   = AnalogCard::kLeds + 0x00, kLedsBlink = AnalogCard::kLeds + 0x02, kTiming = AnalogCard::kLeds + 0x04,
  kRingStart = AnalogCard::kRing + 0x00, kRingStartAck = AnalogCard::kRing + 0x02,
  kRingEnd   = AnalogCard::kRing + 0x04, kRingEndAck   = AnalogCard::kRing + 0x06,
  kRingWindow = AnalogCard::kRing + 0x08,
};
// clang-format on
constexpr uint16_t kFirmwareRevision = 0x0102;

SubDevice Block(uint32_t type, uint32_t start, uint32_t size = kBlockSize) {
  return {.type = type, .window_start = start, .window_end = start + size};
}

// The chip windows come from the same constants that ChipAt decodes with, so what the EEPROM
// announces is what answers. On the 16-line card they start at 0x4000, 0x4100, 0x4200 and 0x4300,
// each 0x20 long. The slot in the serial number keeps cards in different slots distinct.
Identity IdentityOf(unsigned slot, AnalogCard::Lines lines, uint32_t ring_type) {
  const unsigned chips = lines == AnalogCard::Lines::k16 ? 4 : 2;
  // A current edition: the service report warns of the older ones.
  Identity identity{.device = AnalogCard::kDevice, .pcs = "04A_", .serial_no = 0x03000000U | slot};
  identity.sub_devices = {Block(kFirstFurther, 0), Block(0x03000010, AnalogCard::kControl),
                          Block(0x03000020, AnalogCard::kLeds), Block(kSecondFurther, 0x3000)};
  for (unsigned chip = 0; chip < chips; ++chip)
    identity.sub_devices.push_back(Block(0x03000030, kFirstChip + chip * kChipSpacing, kChipWindow));
  identity.sub_devices.push_back(Block(ring_type, AnalogCard::kRing));
  identity.sub_devices.push_back(Block(kUnlisted, 0x9000));
  return identity;
}

}  // namespace

// The number of chips must agree with the one in IdentityOf, or the EEPROM would list chips that
// ChipAt does not find.
AnalogCard::AnalogCard(unsigned slot, Lines lines, uint32_t ring_type)
    : Card(MakeEeprom(IdentityOf(slot, lines, ring_type))), chips_(lines == Lines::k16 ? 4 : 2) {}

// The chip whose window holds the offset, and the offset within it.
std::pair<VinChip*, uint32_t> AnalogCard::ChipAt(uint32_t offset) {
  if (offset < kFirstChip) return {nullptr, 0};
  // Offset 0x4104 is chip 1, offset 4. Offset 0x4024 falls between two windows and belongs to no
  // chip, as does 0x4200 on a card with two chips.
  const uint32_t index = (offset - kFirstChip) / kChipSpacing, within = (offset - kFirstChip) % kChipSpacing;
  if (index >= chips_.size() || within >= kChipWindow) return {nullptr, 0};
  return {&chips_[index], within};
}

uint16_t AnalogCard::Status() const {
  uint16_t status = (ring_start_ ? kRingStartSource : 0) | (ring_end_ ? kRingEndSource : 0);
  for (size_t i = 0; i < chips_.size(); ++i) status |= chips_[i].Interrupting() ? 1 << i : 0;
  return status;
}

uint16_t AnalogCard::Read(uint32_t offset) {
  if (const auto [chip, within] = ChipAt(offset); chip) return chip->Read(within);
  if (offset >= kTiming && offset < kTiming + 2 * timing_.size()) return timing_[(offset - kTiming) / 2];
  if (offset >= kRingWindow && offset < kRingWindow + 2 * ring_settings_.size())
    return ring_settings_[(offset - kRingWindow) / 2];
  switch (offset) {
    case kRevision: return kFirmwareRevision;
    case kBoardStatus: return board_status_;
    case kReset: return reset_;
    case kStatus: return Status();
    // Only the sources that the mask lets through: status 0x0102 with mask 0x0100 reads as 0x0100.
    // The read acknowledges no ring.
    case kIar: return Status() & mask_;
    case kMask: return mask_;
    case kPllOutOfLock: return pll_[0];
    case kPllProlong: return pll_[1];
    case kPllShort: return pll_[2];
    case kLedsOn: return leds_on_;
    case kLedsBlink: return leds_blink_;
    case kRingStart: return ring_start_;
    case kRingEnd: return ring_end_;
    default: return 0xFFFF;
  }
}

void AnalogCard::Write(uint32_t offset, uint16_t value) {
  if (const auto [chip, within] = ChipAt(offset); chip) return chip->Write(within, value);
  // Chip writes have returned by now, so the log holds only the card's other writes, among them
  // those to offsets that no register below takes.
  writes_.emplace_back(offset, value);
  if (offset >= kTiming && offset < kTiming + 2 * timing_.size()) {
    timing_[(offset - kTiming) / 2] = value;
    return;
  }
  if (offset >= kRingWindow && offset < kRingWindow + 2 * ring_settings_.size()) {
    ring_settings_[(offset - kRingWindow) / 2] = value;
    return;
  }
  switch (offset) {
    case kReset: reset_ = value; return;
    case kMask: mask_ = value; return;
    case kLedsOn: leds_on_ = value; return;
    case kLedsBlink: leds_blink_ = value; return;
    // A one bit acknowledges its line and a zero leaves its line alone: with 0x0005 pending,
    // writing 0x0004 leaves 0x0001, and the status bit stays set until the last line is cleared.
    case kRingStartAck: ring_start_ &= ~value; return;
    case kRingEndAck: ring_end_ &= ~value; return;
    default: return;
  }
}

static std::string Words16(const std::vector<uint16_t>& words) {
  std::string text;
  for (const uint16_t word : words) text += Format("%s%04x", text.empty() ? "" : " ", word);
  return text;
}

// "board card SLOT ..." with a line of the card: what the line brings, and what its chip has made of it.
std::optional<std::string> AnalogCard::Operate(Words words) {
  if (words.size() == 1 && words[0] == "rings")
    return Words16({ring_settings_.begin(), ring_settings_.end()});
  if (words.size() == 1 && words[0] == "mask") return Format("%04x", mask_);
  const std::optional<unsigned> line = words.size() >= 2 ? ParseNumber<unsigned>(words[1]) : std::nullopt;
  if (!line || *line >= 4 * chips_.size()) return std::nullopt;
  VinChip& vin = chips_[*line / 4];
  const unsigned channel = *line % 4;
  const auto heard = [](bool yes) { return std::string{yes ? "1" : "0"}; };
  const std::string& verb = words[0];
  if (words.size() == 3 && verb == "ring") {
    (words[2] == "on" ? ring_start_ : ring_end_) |= 1u << *line;
    return "";
  }
  if (words.size() == 3 && verb == "tone")
    return heard(vin.HearTone(channel, words[2] == "dial" ? VinChip::Tone::kDial : VinChip::Tone::kBusy));
  if (words.size() == 3 && verb == "digit")
    return heard(vin.HearDigit(channel, words[2].empty() ? 0 : words[2][0]));
  if (words.size() == 4 && verb == "clip") {
    const std::optional<Bytes> bytes = wire::FromHex(words[2]);
    const std::optional<unsigned> packets = ParseNumber<unsigned>(words[3]);
    if (!bytes || !packets) return std::nullopt;
    return heard(vin.HearCallerId(channel, std::string{wire::AsText(*bytes)}, *packets));
  }
  if (words.size() == 2 && verb == "hook") return heard(vin.on_hook(channel));
  if (words.size() == 2 && verb == "detector") {
    // Indexed by the detector's numeric value, so the names must keep the order of that enum.
    static constexpr const char* kNames[] = {"off", "dial", "busy"};
    return kNames[static_cast<int>(vin.detector(channel))];
  }
  if (words.size() == 2 && verb == "dialled") {
    std::string text;
    for (const auto& [digits, at] : vin.dialled(channel))
      text += Format("%s@%lld\n", digits.c_str(), (long long)at);
    return text;
  }
  if (words.size() == 2 && verb == "hooks") {
    std::string text;
    for (const auto& [on, at] : vin.hooks(channel))
      text += Format("%s@%lld\n", on ? "on" : "off", (long long)at);
    return text;
  }
  if (words.size() == 2 && verb == "generator") return Words16(vin.generator(channel));
  if (words.size() == 2 && verb == "pcm") return Words16(vin.pcm(channel));
  return std::nullopt;
}

}  // namespace board
