/*
 * Plays the chip's side of the bus: Write takes the driver's words and Read hands back answers. A
 * word with the short-command bit that opens a transfer acts at once, and a short read chooses
 * what the next reads pop, response_ or one of the outboxes. Other words gather in message_ until
 * one arrives at kLast, and then Command acts on the whole. Answer and ChannelEvent latch bits in
 * interrupts_, which the matching short reads clear.
 */
#include "host/board/models/vin_chip.h"

#include <algorithm>
#include <span>

extern "C" unsigned long jiffies;  // the kernel's ticks of 4 ms

namespace board {
namespace {

// Short commands have bit 14 set, which no mailbox command word does; bit 15 marks a read.
constexpr uint16_t kShort = 0x4000;
constexpr uint16_t kShortRead = 0xC000;
constexpr uint16_t kInterrupts = 0xC000;
constexpr uint16_t kChannelEvents = 0xC090;
constexpr uint16_t kChannelStatus = 0xC010;
constexpr uint16_t kBoxStatus = 0xC0C0;
constexpr uint16_t kInboxEmpty = 0xC040;
constexpr uint16_t kPllAndDownload = 0xC020;
constexpr uint16_t kInboxFree = 0xC100;
constexpr uint16_t kOutboxLength = 0xC110;
constexpr uint16_t kCommandOutbox = 0xC130;
constexpr uint16_t kPacketOutbox = 0xC120;
constexpr uint16_t kStartDownload = 0x4140;
constexpr uint16_t kStartFirmware = 0x4150;
constexpr uint16_t kRdyqBusy = 0x80;

constexpr uint16_t kRead = 0x8000;
constexpr uint16_t kBoxInterrupt = 0x0002;
constexpr uint16_t kCommandAnswer = 0x01, kPacketAnswer = 0x08;
constexpr uint16_t kToneEvent = 0x0080, kDigitEvent = 0x8000, kGeneratorAck = 0x0020;
constexpr uint16_t kCallerIdPacket = 0x9400;
constexpr uint16_t kOddLength = 0x2000, kMorePackets = 0x8000;
constexpr uint16_t kChipRevision = 0x2484;
constexpr char kDigits[] = "0123456789*#ABCD";

// Reading past the end of an answer gives zeros and leaves the queue as it is.
uint16_t Pop(std::deque<uint16_t>& words) {
  if (words.empty()) return 0;
  const uint16_t word = words.front();
  words.pop_front();
  return word;
}

// CRC-16 with the polynomial 0x1021, over each word high byte first.
uint16_t Crc(uint16_t crc, std::span<const uint16_t> words) {
  // The caller passes the CRC so far, so a download split over many messages adds up to one value.
  // From 0, the word 0x0001 gives 0x1021: its high byte changes nothing, and its low byte's only
  // set bit leaves the top at the eighth shift.
  for (const uint16_t word : words) {
    for (const uint8_t byte : {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}) {
      crc ^= byte << 8;
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
  }
  return crc;
}

// A command's kind: the high bytes of its two header words.
constexpr uint32_t Kind(uint16_t cmd1, uint16_t cmd2) {
  // The low bytes carry the channel and the word count and are masked out: 0x0603 with 0xCB04
  // gives 0x0600CB00, the same kind on every channel and for any length.
  return static_cast<uint32_t>(cmd1 & 0xff00) << 16 | (cmd2 & 0xff00);
}

int64_t NowMs() { return static_cast<int64_t>(jiffies) * 4; }

}  // namespace

// Answers queue up with nothing between them, so a reader finds where one ends only by the length
// in its header.
void VinChip::Answer(Box box, const std::vector<uint16_t>& words) {
  auto& outbox = outbox_[box == Box::kCommand ? 0 : 1];
  outbox.insert(outbox.end(), words.begin(), words.end());
  interrupts_ |= kBoxInterrupt;
  box_status_ |= box == Box::kCommand ? kCommandAnswer : kPacketAnswer;
}

// Each data read consumes a word. The one at kLast also lets go of the outbox, so later reads go
// to response_, which the short command that chose the outbox had emptied.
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
    // Each length has one byte in the answer, so 300 waiting words show as 255.
    return static_cast<uint16_t>(std::min<size_t>(box.size(), 255));
  };
  const unsigned channel = command & 3;
  // The per-channel commands hold the channel in their low two bits: 0xC092 is kChannelEvents for
  // channel 2. The others must match exactly, in the second switch.
  switch (command & ~3) {
    case kChannelEvents: {
      ChannelStatus& line = status_[channel];
      // Reading takes the latched events and changes and drops this channel's interrupt bit, 0x400
      // for channel 2. The status words below are levels and survive their read.
      response_ = {std::exchange(line.events, 0), 0, std::exchange(line.changes, 0)};
      interrupts_ &= ~(0x100 << channel);
      return;
    }
    case kChannelStatus: response_ = {status_[channel].status, 0, status_[channel].line_status}; return;
    default: break;
  }
  switch (command) {
    case kInterrupts: response_ = {interrupts_}; return;
    case kBoxStatus:
      response_ = {0, std::exchange(box_status_, 0)};
      interrupts_ &= ~kBoxInterrupt;
      return;
    case kInboxEmpty: response_ = {0, 1}; return;
    case kPllAndDownload: response_ = {0, static_cast<uint16_t>(download_ready_ ? 0x0100 : 0)}; return;
    case kInboxFree:
      // Only this read renews the room that Write checks against; SetInboxFree alone does not
      // change it.
      command_room_ = inbox_free_.first;
      response_ = {static_cast<uint16_t>(inbox_free_.first << 8 | inbox_free_.second)};
      return;
    case kOutboxLength:
      response_ = {static_cast<uint16_t>(length(outbox_[0]) << 8 | length(outbox_[1]))};
      return;
    case kCommandOutbox: reading_ = &outbox_[0]; return;
    case kPacketOutbox: reading_ = &outbox_[1]; return;
    default: return;  // other status reads answer 0
  }
}

void VinChip::Write(uint32_t offset, uint16_t value) {
  if (offset != kData && offset != kLast) return;
  // Inside a message any bit pattern is data, so the short-command bit counts only when no message
  // is under way.
  if (message_.empty() && (value & kShort)) {
    if ((value & kShortRead) == kShortRead) return ShortCommand(value);
    short_writes_.push_back(value);
    if (value == kStartDownload) pram_crc_ = dram_crc_ = alm_crc_ = 0xFFFF;
    if (value == kStartFirmware) download_ready_ = false;
    return;
  }
  message_.push_back(value);
  if (offset != kLast) return;
  // A message that does not fit the room that the driver last read is lost, as the chip would lose it.
  if (message_.size() > command_room_) {
    overfills_.push_back(std::exchange(message_, {}));
    return;
  }
  // With room for 10 words, a message of 4 leaves 6, and a following one of 7 is lost and leaves
  // the 6 untouched. A message of exactly the room's size fits.
  command_room_ -= message_.size();
  commands_.push_back(std::exchange(message_, {}));
  // Command works on the stored message through a reference and a span, so nothing it calls may
  // add to commands_.
  Command(commands_.back());
}

void VinChip::ChannelEvent(unsigned channel, uint16_t event) {
  status_[channel].events |= event;
  interrupts_ |= 0x100 << channel;
}

void VinChip::SetLineWord(unsigned channel, uint16_t word) {
  // Taken before the new word is stored, because on_hook reads line_word_.
  const bool was_on_hook = on_hook(channel);
  line_word_[channel] = word;
  if (on_hook(channel) == was_on_hook) return;
  hooks_[channel].emplace_back(on_hook(channel), NowMs());
  status_[channel].line_status = on_hook(channel) ? 1 : 0;
  status_[channel].changes |= 1;
  // No event bit: the driver finds a hook change in the changes word, and this call only raises
  // the channel's interrupt.
  ChannelEvent(channel, 0);
}

// The answer has exactly the count of words that the command asks for: a longer value is cut, and
// a shorter or unknown one is filled up with zeros.
std::vector<uint16_t> VinChip::Reply(uint16_t cmd1, uint16_t cmd2) {
  const unsigned channel = cmd1 & 3, count = cmd2 & 0xff;
  std::vector<uint16_t> words(count);
  const auto set = [&](std::initializer_list<uint16_t> given) {
    std::copy_n(given.begin(), std::min<size_t>(given.size(), count), words.begin());
  };
  switch (Kind(cmd1, cmd2)) {
    case 0x86000000U | 0xFA00: set({pram_crc_}); break;
    case 0x86000000U | 0xFD00: set({dram_crc_}); break;
    // Reading this CRC starts it afresh, so the next block is summed by itself. The other two run
    // on until kStartDownload.
    case 0x86000000U | 0xF600: set({std::exchange(alm_crc_, 0xFFFF)}); break;
    case 0x86000000U | 0xE600: set({0x0105, 2}); break;
    case 0x83000000U | 0x4000: set({kChipRevision}); break;
    case 0x83000000U | 0x4100: set({0x1234}); break;
    case 0x83000000U | 0x4200: set({0x5678}); break;
    case 0x83000000U | 0x4300: set({0x009A}); break;
    case 0x81000000U | 0x0600: set({line_word_[channel]}); break;
    case 0x86000000U | 0xD000:
      std::copy_n(tone_coefficients_[channel].begin(),
                  std::min<size_t>(count, tone_coefficients_[channel].size()), words.begin());
      break;
    default: break;
  }
  return words;
}

void VinChip::Command(const std::vector<uint16_t>& message) {
  if (message.size() < 2) return;
  const uint16_t cmd1 = message[0], cmd2 = message[1];
  const unsigned channel = cmd1 & 3;
  const std::span<const uint16_t> data{message.begin() + 2, message.end()};
  if (cmd1 & kRead) {
    if (!answering_) return;
    std::vector<uint16_t> answer{cmd1, cmd2};
    const std::vector<uint16_t> words = Reply(cmd1, cmd2);
    answer.insert(answer.end(), words.begin(), words.end());
    return Answer(Box::kCommand, answer);
  }
  const uint16_t word = data.empty() ? 0 : data[0];
  switch (Kind(cmd1, cmd2)) {
    case 0x06000000U | 0xF900: pram_crc_ = Crc(pram_crc_, data); return;
    case 0x06000000U | 0xFC00: dram_crc_ = Crc(dram_crc_, data); return;
    case 0x06000000U | 0xF500: alm_crc_ = Crc(alm_crc_, data); return;
    case 0x06000000U | 0xFF00: download_ready_ = true; return;
    case 0x01000000U | 0x0600: return SetLineWord(channel, word);
    case 0x06000000U | 0xD000: tone_coefficients_[channel].assign(data.begin(), data.end()); return;
    case 0x06000000U | 0x4900:
      // Bit 15 switches the detector on and bit 10 chooses the tone: 0x8400 listens for dial tone,
      // 0x8000 for busy.
      detector_[channel] = !(word & 0x8000) ? Detector::kOff
                           : word & 0x0400  ? Detector::kDial
                                            : Detector::kBusy;
      return;
    case 0x06000000U | 0x4400: dtmf_receiver_[channel] = (word & 0x8000) != 0; return;
    case 0x06000000U | 0x4B00: cid_receiver_[channel] = (word & 0x8000) != 0; return;
    case 0x06000000U | 0xCA00: generator_[channel].assign(data.begin(), data.end()); return;
    case 0x06000000U | 0x0100: pcm_[channel].assign(data.begin(), data.end()); return;
    case 0x06000000U | 0xCB00: {
      std::string digits;
      for (const uint16_t code : data) digits += code < 16 ? kDigits[code] : '?';
      dialled_[channel].emplace_back(digits, NowMs());
      if (acknowledging_) Acknowledge(channel);
      return;
    }
    default: return;
  }
}

void VinChip::Acknowledge(unsigned channel) { ChannelEvent(channel, kGeneratorAck); }

bool VinChip::HearTone(unsigned channel, Tone tone) {
  if (detector_[channel] != (tone == Tone::kDial ? Detector::kDial : Detector::kBusy)) return false;
  ChannelEvent(channel, kToneEvent);
  return true;
}

bool VinChip::HearDigit(unsigned channel, char digit) {
  // The search stops before the string's closing zero, so a zero character is not taken for a
  // digit.
  const char* at = std::find(kDigits, kDigits + 16, digit);
  if (!dtmf_receiver_[channel] || at == kDigits + 16) return false;
  // The digit's index goes in from bit 10 up: '5' gives 0x1400 and '#', index 11, gives 0x2C00. A
  // second digit before the read replaces the first.
  status_[channel].status = static_cast<uint16_t>((at - kDigits) << 10);
  ChannelEvent(channel, kDigitEvent);
  return true;
}

// Each packet: a status word whose bit 15 tells that more follow, then the bytes, two to a word.
bool VinChip::HearCallerId(unsigned channel, const std::string& bytes, unsigned packets) {
  if (!cid_receiver_[channel] || packets == 0) return false;
  // Rounded up, so 10 bytes in 3 packets go as 4, 4 and 2. Few bytes can need fewer packets than
  // asked for: 4 bytes in 3 make two packets of 2.
  const size_t part = (bytes.size() + packets - 1) / packets;
  for (size_t at = 0; at < bytes.size() || at == 0; at += part) {
    const std::string piece = bytes.substr(at, part);
    const bool more = at + part < bytes.size();
    const size_t length = piece.size() + 2;
    // The length counts the status word's two bytes too, and is given in words with a flag for an
    // odd byte: a piece of 3 bytes has length 5, which gives 0x2003.
    std::vector<uint16_t> words{static_cast<uint16_t>(kCallerIdPacket | channel),
                                static_cast<uint16_t>((length + 1) / 2 | (length % 2 ? kOddLength : 0)),
                                static_cast<uint16_t>(more ? kMorePackets : 0)};
    for (size_t i = 0; i < piece.size(); i += 2) {
      const uint8_t low = i + 1 < piece.size() ? static_cast<uint8_t>(piece[i + 1]) : 0;
      words.push_back(static_cast<uint16_t>(static_cast<uint8_t>(piece[i]) << 8 | low));
    }
    Answer(Box::kPacket, words);
    // Empty text still makes one packet, and with a part of 0 the loop would never move on.
    if (part == 0) break;
  }
  return true;
}

}  // namespace board
