// What the engine knows of each codec that the host can name.
#pragma once

#include <array>
#include <optional>

#include "lib/qcodec/qcodec.h"
#include "lib/qmedia/qmedia.h"

namespace qmedia {

inline constexpr uint32_t kFrameMs = 10;
inline constexpr uint32_t kSamplesPerMs = 8;
inline constexpr uint32_t kFrameSamples = kFrameMs * kSamplesPerMs;
inline constexpr uint32_t kMaxPtime = 100;
inline constexpr size_t kMaxPacketBytes = kMaxPtime * kSamplesPerMs;

struct Codec {
  uint32_t value;
  int qcodec_type;
  uint8_t dsp_mode;  // also its payload type, unless the RTP map has one for it
  size_t frame_bytes;
  std::optional<size_t> rtp_frame_size;  // 0: a whole payload

  size_t PacketBytes(uint32_t ptime) const { return frame_bytes * ptime / kFrameMs; }
};

// clang-format off
inline constexpr std::array kCodecs = {
    Codec{QMEDIA_CODEC_PCMU,    QCODEC_G711U, 0, 80, 80},
    Codec{QMEDIA_CODEC_PCMA,    QCODEC_G711A, 8, 80, 80},
    Codec{QMEDIA_CODEC_G726_32, QCODEC_G726,  2, 40, 40},
    Codec{QMEDIA_CODEC_G729,    QCODEC_G729,  8, 80, 0},
};
inline constexpr Codec kOtherCodec{0, QCODEC_NONE, 8, 80, std::nullopt};
// clang-format on

constexpr const Codec& CodecOf(uint32_t value) {
  for (const Codec& codec : kCodecs) {
    if (codec.value == value) return codec;
  }
  return kOtherCodec;
}

constexpr int codec2qcodec(uint32_t value) { return CodecOf(value).qcodec_type; }

}  // namespace qmedia
