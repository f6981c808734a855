// The packet layouts of RTP and RTCP (RFC 3550) and of telephone events (RFC 4733).
#pragma once

#include "lib/wire/fields.h"

namespace rtp {

inline constexpr uint8_t kVersionMask = 0xC0;
inline constexpr uint8_t kVersion2 = 0x80;
inline constexpr size_t kWordSize = 4;

struct Header {
  static constexpr uint8_t kPadding = 0x20;
  static constexpr uint8_t kExtension = 0x10;
  static constexpr uint8_t kCsrcCountMask = 0x0F;
  static constexpr uint8_t kMarker = 0x80;
  static constexpr uint8_t kPayloadTypeMask = 0x7F;

  uint8_t flags;  // version, padding, extension, CSRC count
  uint8_t type;   // marker, payload type
  be16 sequence;
  be32 timestamp;
  be32 ssrc;

  bool marker() const { return type & kMarker; }
  uint8_t payload_type() const { return type & kPayloadTypeMask; }
};
static_assert(sizeof(Header) == 12);

struct TelephoneEvent {
  static constexpr uint8_t kEnd = 0x80;

  uint8_t event;
  uint8_t flags;  // end, volume
  be16 duration;
};
static_assert(sizeof(TelephoneEvent) == 4);

enum RtcpType : uint8_t { kSenderReport = 200, kReceiverReport = 201, kSourceDescription = 202, kBye = 203 };

struct RtcpHeader {
  static constexpr uint8_t kCountMask = 0x1F;

  uint8_t flags;  // version, padding, count of reports or sources
  uint8_t type;
  be16 length;  // in words, without this header
};

// How every compound packet starts. SRTCP leaves this much in clear.
struct RtcpStart {
  RtcpHeader header;
  be32 ssrc;
};
static_assert(sizeof(RtcpStart) == 8);

struct SenderInfo {
  be64 ntp_time;
  be32 rtp_timestamp;
  be32 packets;
  be32 octets;
};
static_assert(sizeof(SenderInfo) == 20);

struct ReportBlock {
  be32 ssrc;
  uint8_t fraction_lost;
  boost::endian::big_int24_t cumulative_lost;
  be32 highest_sequence;
  be32 jitter;
  be32 last_sr;
  be32 delay_since_last_sr;
};
static_assert(sizeof(ReportBlock) == 24);

// How far `a` is ahead of `b`, on counters that wrap.
inline int SequenceDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b); }
inline int32_t TimestampDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace rtp
