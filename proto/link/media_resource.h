// The link between a media resource and the server: message codes, the older raw frames, and socket addresses
// in messages. The messages are in media_resource.proto.
#pragma once

#include "lib/qsf/frame.h"
#include "lib/qsf/log.h"
#include "lib/qsockaddr/sockaddr.h"
#include "proto/media_resource.pb-c.h"
#include "proto/protobuf.h"

namespace mr_link {

inline constexpr uint16_t kPort = 56002;
inline constexpr uint32_t kProtocolVersion = 12;

// A frame from the server is shorter than this.
inline constexpr size_t kServerFrameLimit = 2048;

// A frame's type is the code for a raw body, and this plus the code for a protocol-buffer body.
inline constexpr uint32_t kProtobufType = 0x1000;

enum Code : uint32_t {
  kStartup = 0,
  kStartupAck = 1,
  kShutdown = 2,
  kAllocateReq = 5,
  kAllocateCfm = 6,
  kFreeReq = 7,
  kFreeCfm = 8,
  kConfigReq = 9,
  kConfigCfm = 10,
  kDtmfReq = 17,
  kCardUpdateFirmwareReq = 26,
  kCardUpdateInd = 27,
  kCardUpdateRes = 28,
  kSetTime = 29,
  kPcapTraceReq = 30,
  kStatReq = 31,
  kStatCfm = 32,
  kServerList = 33,
  kStatResetReq = 34,
  kRtpStatusInd = 35,
  kCompleteReq = 38,
  kCompleteCfm = 39,
  kSessionNewReq = 40,
  kSessionNewCfm = 41,
  kSessionFreeReq = 42,
  kSessionFreeCfm = 43,
  kSwitchLoadInd = 44,
  kSuotaConfigReq = 45,
  kSuotaConfigCfm = 46,
  kSuotaStatusInd = 47,
  kMohLoadReq = 48,
  kEngDataReq = 100,
  kEngDataCfm = 101,
};

inline Bytes PackFrame(Code code, const ProtobufCMessage& message) {
  return MakeFrame(kProtobufType + code, pb::Pack(message));
}

// Null, and logged, unless the body is such a message and `complete` finds all it needs in it.
template <typename Message, typename Complete>
pb::Unpacked<Message> Receive(pb::Unpacker<Message> unpack, ByteView body, const char* name,
                              Complete complete) {
  pb::Unpacked<Message> message = pb::Unpack(unpack, body);
  if (!message) {
    LogMessage(kLogCritical, "Media resource failed to unpack %s message", name);
  } else if (!complete(*message)) {
    LogMessage(kLogCritical, "Media resource %s message is missing required elements", name);
    message.reset();
  }
  return message;
}

template <typename Message>
pb::Unpacked<Message> Receive(pb::Unpacker<Message> unpack, ByteView body, const char* name) {
  return Receive(unpack, body, name, [](const Message&) { return true; });
}

// The status of the card-update messages.
enum CardUpdateStatus : uint32_t {
  kUpdateStart = 0,
  kUpdateBlock = 1,  // asks for the next block, or carries it
  kUpdateImageEnd = 3,
  kUpdateBurn = 4,
  kUpdateFailed = 5,  // the card cannot store the image
};
inline constexpr size_t kUpdateBlockSize = 1000;

// The bodies of the raw frames.
struct RawStartup {
  be32 protocol_version;  // always 5
  be32 always_one;
  be32 serial;
  FixedText<8> hw_pcs;
  FixedText<8> sw_pcs;
  be32 channels;
  be32 codecs;
  FixedText<17> factory_id;
  Spare<3> spare;
};
static_assert(sizeof(RawStartup) == 56);

struct RawShutdown {
  be32 reason;
  be32 info;
};

// CardUpdateFirmwareReq and CardUpdateInd.
struct RawCardUpdate {
  be32 status;
};

// The data follows.
struct RawCardUpdateRes {
  be32 status;
  be32 address;
  be32 length;
};
static_assert(sizeof(RawCardUpdateRes) == 12);

// The `server_time` of SetTime.
struct ServerTime {
  be32 seconds;
  be32 microseconds;
};

// An absent message is the empty address; IP bytes of the wrong length give the family's "any".
SockAddr PbToSockAddr(const MediaResource__SockAddr* message);
MediaResource__SockAddr* SockAddrToPb(pb::Arena& arena, const SockAddr& address);

}  // namespace mr_link
