// The TCP links of the base stations, and the multicast channel to all of them.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

// The `info` of a shutdown, unless the reason has its own.
inline constexpr uint32_t kShutdownInfo = 120;

// Opens what is not open yet of the listener and the multicast channel.
void RfpSystemStart();
void CloseAllLinks();

bool IsMulticastOn();
void SendKeepAlive();

bool IpRfpSendFrame(IpRfpRecord& record, ByteView frame);
bool IpRfpSendMessage(IpRfpRecord& record, rfp_link::Code code, const ProtobufCMessage& message);
Bytes ShutdownFrame(bool legacy, Rfp__Shutdown__Reason reason, uint32_t info = kShutdownInfo);
bool IpRfpSendShutdown(IpRfpRecord& record, Rfp__Shutdown__Reason reason, uint32_t info = kShutdownInfo);

// To every base station that is up. Returns how many were reached over TCP.
enum class Route { kMulticastIfOn, kTcp };
int IpRfpBroadcast(rfp_link::Code code, const ProtobufCMessage& message, Route route);

// A frame of a base station whose start-up is over.
void IpRfpDispatch(IpRfpRecord& record, const Frame& frame);

enum class Notify { kNobodyOutside, kMonitor };
void IpRfpLinkDown(IpRfpRecord& record, Notify notify);

// Null, and logged, when the body is no such message.
template <typename Message>
pb::Unpacked<Message> Receive(pb::Unpacker<Message> unpack, ByteView body, const char* name) {
  pb::Unpacked<Message> message = pb::Unpack(unpack, body);
  if (!message) LogMessage(kLogCritical, "RFP failed to unpack %s message", name);
  return message;
}

inline void LogMissingElements(const char* name) {
  LogMessage(kLogCritical, "RFP %s message is missing required elements", name);
}

// Also when `complete` does not find all it needs.
template <typename Message, typename Complete>
pb::Unpacked<Message> Receive(pb::Unpacker<Message> unpack, ByteView body, const char* name,
                              Complete complete) {
  pb::Unpacked<Message> message = Receive(unpack, body, name);
  if (!message || complete(*message)) return message;
  LogMissingElements(name);
  return nullptr;
}

}  // namespace ip_rfp
