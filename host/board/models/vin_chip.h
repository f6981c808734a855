// A VIN voice chip behind its two data registers and its status register: short commands answer at once,
// mailbox commands land in the inbox, and answers wait in the command or packet outbox. The chip takes its
// firmware and answers its CRCs, holds each line's hook, and raises its interrupt for an answer, a hook
// change, a heard tone or digit and the DTMF generator's acknowledgement.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace board {

class VinChip {
 public:
  static constexpr uint32_t kData = 0x04;
  static constexpr uint32_t kLast = 0x06;
  static constexpr uint32_t kStatus = 0x18;
  static constexpr unsigned kChannels = 4;

  enum class Box { kCommand, kPacket };
  enum class Tone { kDial, kBusy };
  enum class Detector { kOff, kDial, kBusy };

  uint16_t Read(uint32_t offset);
  void Write(uint32_t offset, uint16_t value);
  bool Interrupting() const { return (interrupts_ & ~kIgnored) != 0; }

  // The words the chip takes at once in each inbox.
  void SetInboxFree(uint8_t command, uint8_t packet) { inbox_free_ = {command, packet}; }
  // A whole answer, header first, for the driver to read.
  void Answer(Box box, const std::vector<uint16_t>& words);
  void SetBusy(bool busy) { busy_ = busy; }
  // Whether the chip answers reads itself, or leaves that to Answer.
  void SetAnswering(bool answering) { answering_ = answering; }

  // What the line brings. Each is heard only by a receiver or detector that is on, and says so.
  bool HearTone(unsigned channel, Tone tone);
  bool HearDigit(unsigned channel, char digit);
  bool HearCallerId(unsigned channel, const std::string& bytes, unsigned packets);

  // The DTMF generator acknowledges each command of digits at once, unless told to wait for Acknowledge.
  void SetAcknowledging(bool acknowledging) { acknowledging_ = acknowledging; }
  void Acknowledge(unsigned channel);

  bool on_hook(unsigned channel) const { return (line_word_[channel] & kHookBit) != 0; }
  Detector detector(unsigned channel) const { return detector_[channel]; }
  // Each command of digits for the generator, as characters, with the time (ms) that it came.
  const std::vector<std::pair<std::string, int64_t>>& dialled(unsigned channel) const {
    return dialled_[channel];
  }
  // The line's hook changes, with their time (ms): true for on hook.
  const std::vector<std::pair<bool, int64_t>>& hooks(unsigned channel) const { return hooks_[channel]; }
  // The generator's coefficients and the PCM channel's words, as last set.
  const std::vector<uint16_t>& generator(unsigned channel) const { return generator_[channel]; }
  const std::vector<uint16_t>& pcm(unsigned channel) const { return pcm_[channel]; }

  // Mailbox commands as written, header first, and short-command writes.
  const std::vector<std::vector<uint16_t>>& commands() const { return commands_; }
  const std::vector<uint16_t>& short_writes() const { return short_writes_; }
  // Mailbox commands that did not fit the command inbox's room as last read, and were lost.
  const std::vector<std::vector<uint16_t>>& overfills() const { return overfills_; }

 private:
  static constexpr uint16_t kIgnored = 0x0080;
  static constexpr uint16_t kHookBit = 0x0100;

  void ShortCommand(uint16_t command);
  void Command(const std::vector<uint16_t>& message);
  std::vector<uint16_t> Reply(uint16_t cmd1, uint16_t cmd2);
  void ChannelEvent(unsigned channel, uint16_t event);
  void SetLineWord(unsigned channel, uint16_t word);

  std::pair<uint8_t, uint8_t> inbox_free_{255, 255};
  size_t command_room_ = 255;  // of the command inbox, as last read less what was written since
  std::deque<uint16_t> outbox_[2];
  std::deque<uint16_t> response_;
  std::deque<uint16_t>* reading_ = nullptr;  // an outbox being read
  std::vector<uint16_t> message_;
  std::vector<std::vector<uint16_t>> commands_;
  std::vector<uint16_t> short_writes_;
  std::vector<std::vector<uint16_t>> overfills_;
  bool busy_ = false;

  uint16_t interrupts_ = 0;
  uint16_t box_status_ = 0;
  bool download_ready_ = false;
  uint16_t pram_crc_ = 0xFFFF, dram_crc_ = 0xFFFF, alm_crc_ = 0xFFFF;
  bool acknowledging_ = true;
  bool answering_ = true;

  struct ChannelStatus {
    uint16_t events = 0;   // latched until read
    uint16_t changes = 0;  // latched until read
    uint16_t status = 0;
    uint16_t line_status = 1;  // bit 0: on hook
  };
  std::array<ChannelStatus, kChannels> status_{};
  std::array<uint16_t, kChannels> line_word_{kHookBit, kHookBit, kHookBit, kHookBit};
  std::array<Detector, kChannels> detector_{};
  std::array<bool, kChannels> dtmf_receiver_{};
  std::array<bool, kChannels> cid_receiver_{};
  std::array<std::vector<uint16_t>, kChannels> tone_coefficients_;
  std::array<std::vector<uint16_t>, kChannels> generator_;
  std::array<std::vector<uint16_t>, kChannels> pcm_;
  std::array<std::vector<std::pair<std::string, int64_t>>, kChannels> dialled_;
  std::array<std::vector<std::pair<bool, int64_t>>, kChannels> hooks_;
};

}  // namespace board
