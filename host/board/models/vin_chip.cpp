#include "host/board/models/vin_chip.h"

#include <algorithm>

namespace board {
namespace {

// Short commands have bit 14 set, which no mailbox command word does; bit 15 marks a read.
constexpr uint16_t kShort = 0x4000;
constexpr uint16_t kShortRead = 0xC000;
constexpr uint16_t kInboxFree = 0xC100;
constexpr uint16_t kOutboxLength = 0xC110;
constexpr uint16_t kCommandOutbox = 0xC130;
constexpr uint16_t kPacketOutbox = 0xC120;
constexpr uint16_t kRdyqBusy = 0x80;

uint16_t Pop(std::deque<uint16_t>& words) {
  if (words.empty()) return 0;
  const uint16_t word = words.front();
  words.pop_front();
  return word;
}

}  // namespace

void VinChip::Answer(Box box, const std::vector<uint16_t>& words) {
  auto& outbox = outbox_[box == Box::kCommand ? 0 : 1];
  outbox.insert(outbox.end(), words.begin(), words.end());
}

uint16_t VinChip::Read(uint32_t offset) {
  if (offset == kStatus) return busy_ ? kRdyqBusy : 0;
  if (offset != kData && offset != kLast) return 0xFFFF;
  const uint16_t word = reading_ ? Pop(*reading_) : Pop(response_);
  if (offset == kLast) reading_ = nullptr;
  return word;
}

void VinChip::ShortCommand(uint16_t command) {
  reading_ = nullptr;
  response_.clear();
  const auto length = [](const std::deque<uint16_t>& box) {
    return static_cast<uint16_t>(std::min<size_t>(box.size(), 255));
  };
  switch (command) {
    case kInboxFree: response_ = {static_cast<uint16_t>(inbox_free_.first << 8 | inbox_free_.second)}; return;
    case kOutboxLength:
      response_ = {static_cast<uint16_t>(length(outbox_[0]) << 8 | length(outbox_[1]))};
      return;
    case kCommandOutbox: reading_ = &outbox_[0]; return;
    case kPacketOutbox: reading_ = &outbox_[1]; return;
    default: return;  // status reads answer 0
  }
}

void VinChip::Write(uint32_t offset, uint16_t value) {
  if (offset != kData && offset != kLast) return;
  if (message_.empty() && (value & kShort)) {
    if ((value & kShortRead) == kShortRead) return ShortCommand(value);
    short_writes_.push_back(value);
    return;
  }
  message_.push_back(value);
  if (offset == kLast) commands_.push_back(std::exchange(message_, {}));
}

}  // namespace board
