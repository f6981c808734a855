// The jitter and loss figures of the end-of-call statistics.
#include "lib/qmedia/rtp/quality.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/qmedia/rtp/format.h"

namespace rtp {

void JitterMeter::Add(uint32_t transit, uint32_t received_packets) {
  const auto previous = std::exchange(last_transit_, transit);
  // A single transit time holds an unknown clock offset; only the difference of two means
  // anything.
  if (!previous) return;
  const double difference = std::abs(static_cast<double>(TimestampDiff(transit, *previous)));
  // A difference of 160 lifts a jitter of 0 to 10.
  jitter_ += (difference - jitter_) / 16;
  jitter_max_ = std::max(jitter_max_, jitter_);
  const double old_mean = mean_;
  mean_ += (difference - mean_) / received_packets;
  // One factor uses the mean before this sample and the other the mean after it, which keeps a
  // running sum of squares without storing samples.
  squares_ += (difference - old_mean) * (difference - mean_);
}

void JitterMeter::Report(rtcp_incoming_statistics& statistics) const {
  statistics.jitter = mean_;
  statistics.jitter_max = jitter_max_;
  if (statistics.packets > 1) statistics.jitter_sd = std::sqrt(squares_ / (statistics.packets - 1));
}

void LossRuns::Lost(uint32_t packets) {
  // Only a run of 16 settles what the loss before it was: 2 lost together, 16 received, then 1
  // lost counts one burst.
  if (run_ >= kMinGap) {
    gap_receipts_ += std::exchange(run_, 0);
    ++(last_loss_was_single_ ? gap_losses_ : bursts_);
    last_loss_was_single_ = true;
  }
  if (packets < 2) return;
  last_loss_was_single_ = false;
  burst_losses_ += packets;
  // Packets received in a run too short to end the burst belong to it.
  burst_receipts_ += std::exchange(run_, 0);
}

void LossRuns::Report(uint32_t packet_step, rtcp_incoming_statistics& statistics) const {
  const uint64_t in_bursts = uint64_t{burst_losses_} + burst_receipts_;
  if (bursts_ > 0) {
    // 4 lost and 6 received over 2 bursts at a step of 160 give 800 samples and a density of 0.4.
    statistics.burst_loss_duration = static_cast<uint32_t>(in_bursts * packet_step / bursts_);
    statistics.burst_loss_density = burst_losses_ / static_cast<double>(in_bursts);
  }
  // The first run began with a head start, which is taken off again here.
  const uint64_t in_gaps = uint64_t{gap_losses_} + gap_receipts_ + run_ - kMinGap;
  statistics.gap_loss_duration = static_cast<uint32_t>(in_gaps * packet_step / (bursts_ + 1));
  if (in_gaps > 0) statistics.gap_loss_density = gap_losses_ / static_cast<double>(in_gaps);
}

}  // namespace rtp
