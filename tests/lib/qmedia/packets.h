// RTP packets whose audio tells which packet it came from.
#pragma once

#include "lib/qmedia/rtp/format.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace test {

inline constexpr uint32_t kNumberMark = 0x4E554D42;

// The stream's `number`th packet of 20 ms.
inline Bytes RtpPacket(int number, uint8_t payload_type, ByteView payload, uint32_t ssrc = 1) {
  const rtp::Header header{rtp::kVersion2, payload_type, static_cast<uint16_t>(number), 160U * number, ssrc};
  return wire::Writer{}.record(header).bytes(payload).ToBytes();
}

inline Bytes AudioPacket(int number, uint8_t payload_type = 0, uint32_t ssrc = 1) {
  return RtpPacket(number, payload_type, wire::Writer{}.be32(kNumberMark).be32(number).fill(152).view(),
                   ssrc);
}

// The packet's number, when this is the first frame of an AudioPacket.
inline std::optional<int> NumberOfFrame(ByteView frame) {
  wire::Reader in{frame};
  if (in.be32() != kNumberMark) return std::nullopt;
  return in.be32();
}

}  // namespace test
