// Running measures of how well a stream arrives.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/qmedia/rtp/statistics.h"

namespace rtp {

// Interarrival jitter (RFC 3550), with the mean and spread of the transit differences that it is made of.
class JitterMeter {
 public:
  void Add(uint32_t transit, uint32_t received_packets);
  uint32_t jitter() const { return static_cast<uint32_t>(jitter_); }
  // `statistics.packets` must be filled already.
  void Report(rtcp_incoming_statistics& statistics) const;

 private:
  std::optional<uint32_t> last_transit_;
  double jitter_ = 0;
  double jitter_max_ = 0;
  double mean_ = 0;
  double squares_ = 0;
};

// Sorts losses into bursts and the quiet gaps between them.
class LossRuns {
 public:
  void Received() { ++run_; }
  void Lost(uint32_t packets);
  void Report(uint32_t packet_step, rtcp_incoming_statistics& statistics) const;

 private:
  static constexpr uint32_t kMinGap = 16;  // packets in a row that end a burst

  uint32_t run_ = kMinGap;  // received since the last counted loss
  bool last_loss_was_single_ = true;
  uint32_t gap_losses_ = 0;
  uint32_t gap_receipts_ = 0;
  uint32_t bursts_ = 0;
  uint32_t burst_losses_ = 0;
  uint32_t burst_receipts_ = 0;
};

}  // namespace rtp
