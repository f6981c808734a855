// The voice of a shelf: 512 time slots, each of which carries 80 octets each way every 10 ms.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>

namespace board {

inline constexpr std::chrono::milliseconds kFramePeriod{10};
inline constexpr unsigned kTimeSlots = 512;
inline constexpr unsigned kTimeSlotsOfACard = 32;  // backplane slot n has those from 32 n on

using VoiceFrame = std::array<uint8_t, 80>;

inline constexpr VoiceFrame kSilence = [] {
  VoiceFrame frame;
  frame.fill(0xFF);
  return frame;
}();

// One frame period of many time slots. Most are silent, and take no room.
class VoiceStream {
 public:
  const VoiceFrame& Get(unsigned slot) const {
    const auto found = frames_.find(slot);
    return found == frames_.end() ? kSilence : found->second;
  }

  void Set(unsigned slot, const VoiceFrame& frame) {
    if (frame != kSilence) frames_[slot] = frame;
  }

  const std::map<unsigned, VoiceFrame>& sounding() const { return frames_; }

 private:
  std::map<unsigned, VoiceFrame> frames_;
};

}  // namespace board
