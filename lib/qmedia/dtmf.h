// A session's queue of digits, which go out as telephone events (RFC 4733) in place of audio packets.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "lib/qmedia/rtp/rtp.h"

namespace qmedia {

// Telephone events have a dynamic payload type; any other value in a configuration means that there are none,
// and packets of that type are audio.
inline std::optional<uint8_t> DtmfPayloadType(uint8_t configured) {
  constexpr uint8_t kFirstDynamic = 96, kLastDynamic = 127;
  if (configured < kFirstDynamic || configured > kLastDynamic) return std::nullopt;
  return configured;
}

class DtmfSender {
 public:
  // Ignores a key that has no event. The duration holds for all digits that have not started yet.
  void Queue(uint8_t key, std::chrono::milliseconds duration, uint32_t packet_samples);

  // Called whenever an audio packet is due; true when an event packet went out in its place.
  bool Send(rtp_session& session, uint8_t payload_type, uint32_t timestamp, uint32_t packet_samples);

 private:
  std::array<uint8_t, 64> events_{};  // a ring
  size_t write_index_ = 0;
  size_t read_index_ = 0;
  uint32_t queued_duration_ = 0;  // samples, whole packets

  // Of the event that is being sent.
  uint32_t duration_ = 0;
  uint32_t elapsed_ = 0;
  uint32_t start_timestamp_ = 0;
};

}  // namespace qmedia
