// The link between an IP base station and the server: message codes, the older raw frames, and socket
// addresses in messages. The messages are in rfp.proto.
#pragma once

#include "lib/qsf/frame.h"
#include "proto/link/socket_address.h"
#include "proto/rfp.pb-c.h"

namespace rfp_link {

// Of the server's TCP listener and of the multicast group.
inline constexpr uint16_t kPort = 56001;
inline constexpr uint32_t kProtocolVersion = 7;

// A TCP frame from the server is shorter than this.
inline constexpr size_t kServerFrameLimit = 2048;

// A base station numbers its connections, and their voice paths, from 0.
inline constexpr uint8_t kConnectionCount = 12;

// A frame's type is the code for a raw body, and this plus the code for a protocol-buffer body.
inline constexpr uint32_t kProtobufType = 0x1000;

enum Code : uint32_t {
  kStartup = 0,
  kStartupAck = 1,
  kShutdown = 2,
  kListNeighbours = 5,
  kListNeighboursReply = 6,
  kUplaneCon = 9,
  kUplaneConAck = 10,
  kUplaneRelease = 11,
  kUplaneReleaseAck = 12,
  kMacData = 13,
  kUplaneRtpDataReq = 15,
  kUplaneRtpDataCfm = 16,
  kPreLoadReq = 17,
  kLinkInfoInd = 18,
  kUpdateFirmwareReq = 19,
  kUpdateFirmwareCfm = 20,
  kExternalRfpiFoundInd = 21,
  kUplaneReq = 28,
  kStatReq = 29,
  kStatCfm = 30,
  kStatClearReq = 31,
  kServerList = 32,
  kStatClearConnectionsReq = 33,
  kUplaneCfm = 34,
  kMacDataCfm = 35,
  kMulticastKeepAlive = 36,  // has no body
  kMulticastNack = 37,
  kAntennaInd = 38,
  kLogMessage = 39,
};

inline Bytes PackFrame(Code code, const ProtobufCMessage& message) {
  return MakeFrame(kProtobufType + code, pb::Pack(message));
}

// The bodies of the raw frames, which a base station speaks that opens its link with one.
struct RawStartup {
  be32 protocol_version;
  Spare<4> reserved;
  be32 serial;
  FixedText<8> hw_pcs;
  FixedText<8> sw_pcs;
  be32 channels;
  be32 capabilities;
  FixedText<17> factory_id;
};
static_assert(sizeof(RawStartup) == 53);

struct RawShutdown {
  be32 reason;
  be32 info;
};

struct RawUpdateFirmwareReq {
  FixedText<256> url;
};

struct RawUpdateFirmwareCfm {
  be32 status;
};

inline SockAddr RfpPbToSockAddr(const Rfp__SockAddr* message) { return pb::ToSockAddr(message); }

inline Rfp__SockAddr* RfpSockAddrToPb(pb::Arena& arena, const SockAddr& address) {
  return pb::FromSockAddr(arena, rfp__sock_addr__init, address);
}

}  // namespace rfp_link
