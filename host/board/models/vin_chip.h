// A VIN voice chip behind its two data registers and its status register: short commands answer at once,
// mailbox commands land in the inbox, and answers wait in the command or packet outbox.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace board {

class VinChip {
 public:
  static constexpr uint32_t kData = 0x04;
  static constexpr uint32_t kLast = 0x06;
  static constexpr uint32_t kStatus = 0x18;

  enum class Box { kCommand, kPacket };

  uint16_t Read(uint32_t offset);
  void Write(uint32_t offset, uint16_t value);

  // The words the chip takes at once in each inbox.
  void SetInboxFree(uint8_t command, uint8_t packet) { inbox_free_ = {command, packet}; }
  // A whole answer, header first, for the driver to read.
  void Answer(Box box, const std::vector<uint16_t>& words);
  void SetBusy(bool busy) { busy_ = busy; }

  // Mailbox commands as written, header first, and short-command writes.
  const std::vector<std::vector<uint16_t>>& commands() const { return commands_; }
  const std::vector<uint16_t>& short_writes() const { return short_writes_; }

 private:
  void ShortCommand(uint16_t command);

  std::pair<uint8_t, uint8_t> inbox_free_{255, 255};
  std::deque<uint16_t> outbox_[2];
  std::deque<uint16_t> response_;
  std::deque<uint16_t>* reading_ = nullptr;  // an outbox being read
  std::vector<uint16_t> message_;
  std::vector<std::vector<uint16_t>> commands_;
  std::vector<uint16_t> short_writes_;
  bool busy_ = false;
};

}  // namespace board
