// What an RTP session can tell about itself. Times are in samples unless a comment says otherwise.
#pragma once

#include <cstdint>

struct rtp_statistics {
  uint32_t sent_packets = 0;
  uint32_t sent_octets = 0;
  uint32_t received_packets = 0;
  uint32_t duplicates = 0;
  uint32_t dropped = 0;    // came too late to be played
  uint32_t missing = 0;    // ticks at which the oldest packet was not due yet
  uint32_t bad = 0;        // malformed or of an unwanted payload type
  uint32_t not_found = 0;  // ticks at which all queued packets were past
  uint32_t sync_losses = 0;
  uint32_t auth_failures = 0;
  uint32_t lost = 0;
  uint32_t underflows = 0;  // ticks at which the queue was empty
  uint32_t overflows = 0;
  uint32_t queue_length = 0;
  uint32_t queue_max = 0;
  double estimate = 0;  // of the playout point
  double estimate_max = 0;
  double deviation = 0;
  double deviation_max = 0;
  bool srtp = false;
};

// The figures that both directions have. Codec and rate are for the session's user to fill in.
struct rtcp_stream_statistics {
  uint32_t ssrc = 0;
  uint32_t codec = 0;
  uint32_t payload_type = 0;
  uint32_t rate = 0;
  uint32_t packets = 0;
  uint32_t lost = 0;
  double lost_rate = 0;
  double lost_rate_max = 0;
  double jitter = 0;
  double jitter_max = 0;
};

// As measured here and sent in our reports.
struct rtcp_incoming_statistics : rtcp_stream_statistics {
  double jitter_sd = 0;
  uint32_t burst_loss_duration = 0;
  double burst_loss_density = 0;
  uint32_t gap_loss_duration = 0;
  double gap_loss_density = 0;
};

// As the peer has reported.
struct rtcp_outgoing_statistics : rtcp_stream_statistics {
  uint32_t round_trip = 0;  // ms
  uint32_t round_trip_max = 0;
};

struct rtcp_statistics {
  rtcp_incoming_statistics incoming;
  rtcp_outgoing_statistics outgoing;
};

// What another session needs to carry on where this one is.
struct rtp_transfer_state {
  uint32_t receive_offset = 0;
  double estimate = 0;
  double deviation = 0;
  uint16_t next_sequence = 0;
  uint32_t send_roc = 0;  // both 0 without SRTP
  uint32_t receive_roc = 0;
};
