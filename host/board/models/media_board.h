// The media-resource card's own hardware, on the machine of its CPU: two voice DSPs behind their host
// ports, the TDM bus that the outside TDM server module serves, the front LEDs of the outside GPIO
// control module, and the periodic interrupt that paces their blinking.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "host/board/models/time_slots.h"
#include "host/kernel/api/tasks.h"
#include "host/kernel/hardware.h"

struct tdm_client;

namespace board {

// A DSP's word memory behind its host port. Its firmware, once started, lays out the version words
// and a command ring, and takes the ring's commands every frame period.
class Dsp {
 public:
  static constexpr uint16_t kRing = 0x5000;
  static constexpr unsigned kRingEntries = 16;
  static constexpr uint16_t kVersion = 0x0102;

  explicit Dsp(kernel::Range window);
  Dsp(const Dsp&) = delete;

  std::vector<uint16_t>& memory() { return memory_; }
  bool started() const { return started_; }
  // Starts that came before the boot mode was set, and so did not start the DSP.
  unsigned refused_starts() const { return refused_starts_; }
  void set_ready(bool ready) { ready_ = ready; }
  void set_taking(bool taking) { taking_ = taking; }

  // Each HPI write in order: address and word.
  const std::vector<std::pair<uint16_t, uint16_t>>& writes() const { return writes_; }
  // The commands taken from the ring, as 32-bit entries.
  const std::vector<uint32_t>& taken() const { return taken_; }

  void TakeCommands();

 private:
  uint16_t Read(uint32_t offset);
  void Write(uint32_t offset, uint16_t value);
  void Start();

  std::vector<uint16_t> memory_;
  uint16_t address_ = 0;
  uint16_t read_data_ = 0;
  bool ready_ = true;
  bool taking_ = true;
  bool started_ = false;
  unsigned refused_starts_ = 0;
  std::vector<std::pair<uint16_t, uint16_t>> writes_;
  std::vector<uint32_t> taken_;
};

// The TDM bus of the card's 32 channels, as the outside TDM server module gives it to its one client.
class Tdm {
 public:
  Tdm();
  Tdm(const Tdm&) = delete;

  int Register(tdm_client* client);
  void Deregister(tdm_client* client);
  bool has_client() const { return client_ != nullptr; }
  void set_refusing(bool refusing) { refusing_ = refusing; }

  // What the card puts on the bus, and what the bus gives it, by channel.
  std::array<VoiceFrame, kTimeSlotsOfACard>& from_card() { return from_card_; }
  std::array<VoiceFrame, kTimeSlotsOfACard>& to_card() { return to_card_; }

  // Frames that the card sent in each tick, for those who listen to a channel.
  std::function<void(unsigned channel, const VoiceFrame& frame)> on_sent;

 private:
  static void ReceiveFrame(void* handle, u16 channel, u8* frame, int length);
  static void SendFrame(void* handle, u16 channel, const u8* frame, int length);
  void Tick();

  tdm_client* client_ = nullptr;
  bool refusing_ = false;
  wait_queue_head_t tick_waitq_{&tick_waitq_, 0};
  u32 tick_ = 0;
  std::array<VoiceFrame, kTimeSlotsOfACard> from_card_;
  std::array<VoiceFrame, kTimeSlotsOfACard> to_card_;
};

class MediaBoard {
 public:
  explicit MediaBoard(bool dsps_fitted);
  MediaBoard(const MediaBoard&) = delete;

  Dsp& dsp(unsigned index) { return *dsps_.at(index); }
  Tdm& tdm() { return tdm_; }

  // The LED bits that the GPIO control module lights, and every call to it: mask, and whether it set.
  uint32_t lit() const { return lit_; }
  const std::vector<std::pair<uint32_t, bool>>& gpio_calls() const { return gpio_calls_; }
  void SetGpio(uint32_t mask, bool light);

 private:
  std::array<std::unique_ptr<Dsp>, 2> dsps_;
  Tdm tdm_;
  uint32_t lit_ = 0;
  std::vector<std::pair<uint32_t, bool>> gpio_calls_;
};

}  // namespace board
