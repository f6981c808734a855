/*
 * Simulates the hardware around a media card's CPU: two DSPs, a TDM bus with one client, and LED
 * outputs. The CPU reaches a DSP's memory by setting an address and then moving one word, and
 * starts its firmware through two boot words in that memory. From then on a frame clock empties
 * the command ring that the CPU fills. The same period paces the bus, whose client is woken at
 * each tick and copies frames in and out through the callbacks it got when it registered.
 */
#include "host/board/models/media_board.h"

#include <cstring>

#include "drivers/tdm_client.h"
#include "host/board/models/address_map.h"
#include "host/kernel/hardware.h"

namespace board {
namespace {

enum HostPort : uint32_t { kStatus = 0, kReadData = 2, kAddress = 4, kWriteData = 6 };

constexpr uint16_t kReady = 0x0008;
constexpr uint16_t kStartRead = 0x0010;
constexpr uint16_t kBootStart = 0x0060;
constexpr uint16_t kBootStartWord = 0x0100;
constexpr uint16_t kBootMode = 0x0061;  // must hold the host-boot word before the start
constexpr uint16_t kBootModeWord = 0x0200;
constexpr uint16_t kVersionAddress = 0x4000;
constexpr uint16_t kTextPointer = 0x4001;
constexpr uint16_t kLongTextPointer = 0x4002;
constexpr uint16_t kRingPointer = 0x4008;
constexpr uint16_t kText = 0x4100;
constexpr uint16_t kLongText = 0x4200;
constexpr uint16_t kFull = 0x8000;
constexpr uint16_t kWrap = 0x4000;
// Covers every 16-bit address, so address_ can index memory_ without a range check.
constexpr size_t kWords = 0x10000;

// Packs two characters into a word, the first in the high byte, and pads an odd end with zero:
// "model" becomes 0x6D6F, 0x6465, 0x6C00.
void PutText(std::vector<uint16_t>& memory, uint16_t address, std::string_view text) {
  for (size_t i = 0; i < text.size(); i += 2) {
    const uint8_t second = i + 1 < text.size() ? text[i + 1] : 0;
    memory[address + i / 2] = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << 8 | second);
  }
}

}  // namespace

Dsp::Dsp(kernel::Range window) : memory_(kWords, 0) {
  kernel::AddRegisters(window, {std::bind_front(&Dsp::Read, this), std::bind_front(&Dsp::Write, this)});
}

uint16_t Dsp::Read(uint32_t offset) {
  switch (offset) {
    // Readiness is only reported here; reads and writes work the same without it.
    case kStatus: return ready_ ? kReady : 0;
    case kReadData: return read_data_;
    case kAddress: return address_;
    default: return 0;
  }
}

void Dsp::Write(uint32_t offset, uint16_t value) {
  switch (offset) {
    case kStatus:
      // The word is fetched now and held, so later changes of address or memory don't alter what
      // kReadData returns.
      if (value & kStartRead) read_data_ = memory_[address_];
      break;
    case kAddress: address_ = value; break;
    case kWriteData:
      writes_.emplace_back(address_, value);
      memory_[address_] = value;
      // The boot mode has to be in memory before this write. A start without it is only counted,
      // and the CPU must write the start word again after setting the mode.
      if (address_ == kBootStart && value == kBootStartWord) {
        if (memory_[kBootMode] == kBootModeWord) {
          Start();
        } else {
          ++refused_starts_;
        }
      }
      break;
    default: break;
  }
}

// What any firmware of ours does first: show its version and lay out its command ring.
void Dsp::Start() {
  memory_[kVersionAddress] = kVersion;
  memory_[kTextPointer] = kText;
  memory_[kLongTextPointer] = kLongText;
  PutText(memory_, kText, "model");
  PutText(memory_, kLongText, "simulated voice DSP");
  memory_[kRingPointer] = kRing;
  std::fill_n(memory_.begin() + kRing, 2 * kRingEntries, 0);
  // Each entry is two words, high then low, so the last of the 16 starts at 0x501E. Its wrap mark
  // tells the ring's writer to go back to the first entry.
  memory_[kRing + 2 * (kRingEntries - 1)] = kWrap;
  started_ = true;
}

void Dsp::TakeCommands() {
  if (!started_ || !taking_) return;
  for (unsigned entry = 0; entry < kRingEntries; ++entry) {
    uint16_t& high = memory_[kRing + 2 * entry];
    if (!(high & kFull)) continue;
    // Only the full mark is cleared, which hands the entry back and keeps a wrap mark in place.
    // Words 0x8012 and 0x3456 are taken as 0x00123456.
    high &= ~kFull;
    taken_.push_back(static_cast<uint32_t>(high) << 16 | memory_[kRing + 2 * entry + 1]);
  }
}

Tdm::Tdm() {
  from_card_.fill(kSilence);
  to_card_.fill(kSilence);
  kernel::AddClock(kFramePeriod, [this] { Tick(); });
}

int Tdm::Register(tdm_client* client) {
  // The bus has one client at a time; another has to wait until Deregister() frees it.
  if (refusing_ || client_) return -EBUSY;
  // The client gets pointers into this object, so the Tdm must outlive its registration.
  client_ = client;
  *client = {.handle = this,
             .receive_frame = ReceiveFrame,
             .send_frame = SendFrame,
             .tick_waitq = &tick_waitq_,
             .tick = &tick_};
  return 0;
}

void Tdm::Deregister(tdm_client* client) {
  // A client that doesn't hold the bus can't release it for the one that does.
  if (client == client_) client_ = nullptr;
}

void Tdm::ReceiveFrame(void* handle, u16 channel, u8* frame, int length) {
  auto* tdm = static_cast<Tdm*>(handle);
  // An unknown channel leaves the caller's buffer as it was.
  if (channel < kTimeSlotsOfACard) memcpy(frame, tdm->to_card_[channel].data(), std::min<size_t>(length, 80));
}

void Tdm::SendFrame(void* handle, u16 channel, const u8* frame, int length) {
  auto* tdm = static_cast<Tdm*>(handle);
  if (channel >= kTimeSlotsOfACard) return;
  kernel::CheckReleased(frame, std::min<size_t>(length, 80));
  memcpy(tdm->from_card_[channel].data(), frame, std::min<size_t>(length, 80));
  // The listener runs after the copy and sees the stored frame. If fewer than 80 bytes were sent,
  // the rest is still from the frame before.
  if (tdm->on_sent) tdm->on_sent(channel, tdm->from_card_[channel]);
}

void Tdm::Tick() {
  if (!client_) return;
  // Set before the wake-up, so that a woken client finds the tick. The bus itself doesn't reset
  // it.
  tick_ = 1;
  wake_up(&tick_waitq_);
}

MediaBoard::MediaBoard(bool dsps_fitted) : dsps_{std::make_unique<Dsp>(kDsp0), std::make_unique<Dsp>(kDsp1)} {
  uint32_t& outside = kernel::Gpio().outside;
  // Changes the detect pin alone and keeps the other inputs. Both Dsp objects exist even when the
  // pin says that none is fitted.
  outside = (outside & ~(1u << kDspDetectPin)) | uint32_t{dsps_fitted} << kDspDetectPin;
  kernel::AddClock(kLedPeriod, [] { kernel::RaiseInterrupt(kLedIrq); });
  kernel::AddClock(kFramePeriod, [this] {
    for (auto& dsp : dsps_) dsp->TakeCommands();
  });
}

void MediaBoard::SetGpio(uint32_t mask, bool light) {
  gpio_calls_.emplace_back(mask, light);
  // Bits outside the mask keep their state: with 0b0101 lit, putting out mask 0b0011 leaves
  // 0b0100.
  lit_ = light ? lit_ | mask : lit_ & ~mask;
}

}  // namespace board
