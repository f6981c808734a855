// The timing of telephone events. A digit of duration D takes D and two more packets; D and 70 ms of audio
// follow before the next. A pause takes as long, and is all audio.
#include "lib/qmedia/dtmf.h"

#include <algorithm>

#include "lib/qmedia/codecs.h"
#include "lib/qsf/log.h"

namespace qmedia {
namespace {

constexpr std::string_view kKeys = "0123456789*#\x05";  // in the order of their event numbers
constexpr uint8_t kPause = 12;
constexpr uint32_t kEndPackets = 3;
constexpr uint32_t kMinPackets = 3;
constexpr uint32_t kExtraGap = 70 * kSamplesPerMs;

}  // namespace

void DtmfSender::Queue(uint8_t key, std::chrono::milliseconds duration, uint32_t packet_samples) {
  const size_t event = kKeys.find(static_cast<char>(key));
  if (event == kKeys.npos) return;
  const size_t next = (write_index_ + 1) % events_.size();
  if (next == read_index_) return LogMessage(kLogNotice, "DTMF skipped - queue full");
  events_[std::exchange(write_index_, next)] = static_cast<uint8_t>(event);

  const auto samples =
      static_cast<uint32_t>(std::clamp<int64_t>(duration.count() * kSamplesPerMs, 0, UINT16_MAX));
  queued_duration_ = std::max(samples / packet_samples, kMinPackets) * packet_samples;
}

bool DtmfSender::Send(rtp_session& session, uint8_t payload_type, uint32_t timestamp,
                      uint32_t packet_samples) {
  if (read_index_ == write_index_) return false;
  const uint8_t event = events_[read_index_];
  const bool first = elapsed_ == 0;
  if (first) {
    start_timestamp_ = timestamp;
    duration_ = queued_duration_;
  }
  elapsed_ += packet_samples;

  const uint32_t last_event_packet = duration_ + (kEndPackets - 1) * packet_samples;
  const bool is_event = event != kPause && elapsed_ <= last_event_packet;
  if (is_event) {
    rtp_session_send_dtmf(
        session, start_timestamp_, payload_type,
        {event, static_cast<uint16_t>(std::min(elapsed_, duration_)), first, elapsed_ >= duration_});
  }
  if (elapsed_ >= last_event_packet + duration_ + kExtraGap) {
    read_index_ = (read_index_ + 1) % events_.size();
    elapsed_ = 0;
  }
  return is_event;
}

}  // namespace qmedia
