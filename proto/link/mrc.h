// The card-management link between a media-resource card and qif_mr: frames on the backplane's serial line.
// A message has a raw form, for older peers, and a protocol-buffer form (mrc_msg.proto).
#pragma once

#include "lib/platform/device.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "proto/mrc_msg.pb-c.h"
#include "proto/protobuf.h"

namespace mrc {

struct MrcMsgHeader {
  be32 type;    // the number for a raw body, kProtobufType plus the number for a packed one
  be16 length;  // of the body
};
static_assert(sizeof(MrcMsgHeader) == 6);

inline constexpr uint32_t kProtobufType = 0x1000;
inline constexpr size_t kMaxBody = 1018;

enum Type : uint32_t {
  MRC_STARTUP_REQ = 0,
  MRC_STARTUP_CFM = 1,
  MRC_CARD_TEXT = 2,
  MRC_LED_CONTROL = 3,  // from the card to its own management device
  MRC_NETWORK_SET_REQ = 4,
  MRC_NETWORK_IND = 6,
  MRC_HEARTBEAT_IND = 7,
  MRC_IFCONFIG_REQ = 8,
  MRC_IFCONFIG_CFM = 9,
  MRC_REMOTE_ACCESS_REQ = 10,
  MRC_REMOTE_ACCESS_CFM = 11,
  MRC_UART_LOOPBACK_TEST = 12,
};
inline constexpr uint32_t kLastType = 13;  // 13 has no message, but the writers let it pass

enum HeartBeat : uint32_t { kClosing = 0, kAdmitted = 1, kAlive = 2 };

using RawStartupReq = FixedText<18>;  // the MAC address
using RawHeartBeat = be32;
using RawIfConfigReq = FixedText<32>;
using RawIfConfigCfm = FixedText<kMaxBody>;

struct RawStartupCfm {
  be32 status;
  be32 yourkey;
  FixedText<32> server;
};
static_assert(sizeof(RawStartupCfm) == 40);

struct RawLedControl {
  be32 led;
  be32 colour;  // 0: off
  be32 blink;
};
static_assert(sizeof(RawLedControl) == 12);

// MRC_NETWORK_SET_REQ and MRC_NETWORK_IND.
struct RawNetwork {
  FixedText<32> addr;
  FixedText<32> mask;
  FixedText<32> gateway;
  FixedText<32> boot_protocol;
  be32 mtu;
  FixedText<128> domain;
  FixedText<32> dns1;
  FixedText<32> dns2;
  FixedText<32> reserved_text1;
  Octets<8> reserved_words;
  FixedText<128> reserved_text2;
};
static_assert(sizeof(RawNetwork) == 492);

Bytes MakeFrame(uint32_t type, ByteView body);

// These hand a body to its handler, or log why not.
template <wire::Layout Raw>
void HandleRaw(uint32_t type, ByteView body, void (*handle)(const Raw&)) {
  if (body.size() == sizeof(Raw)) return handle(*wire::View<Raw>(body));
  LogMessage(kLogError, "Msg is corrupted or not compatible - type: %u", type);
}

template <typename Message>
void HandlePacked(ByteView body, pb::Unpacker<Message> unpack, void (*handle)(const Message&),
                  const char* name) {
  if (const auto message = pb::Unpack(unpack, body)) return handle(*message);
  LogMessage(kLogError, "Failed to unpack %s message", name);
}

void LogUnknownType(uint32_t type);

// One end of the link. It collects frames from the device, and finds the next frame's start again by
// dropping what it has when a length is impossible or the rest of a frame does not come.
class Transport {
 public:
  // It may close the transport.
  using FrameHandler = std::function<void(uint32_t type, ByteView body)>;

  Transport(const char* name, std::chrono::milliseconds inter_byte_time, FrameHandler on_frame);
  Transport(const Transport&) = delete;

  // A device that did not open leaves the transport closed.
  void Open(platform::Device device);
  void Close();
  bool is_open() const { return static_cast<bool>(device_); }

  void SendMsgToHard(uint32_t type, ByteView body);
  void SendMrcMsgPB(Type type, const ProtobufCMessage& message) {
    SendMsgToHard(kProtobufType + type, pb::Pack(message));
  }

 private:
  void Read();
  bool TakeFrame();

  const char* name_;
  std::chrono::milliseconds inter_byte_time_;
  FrameHandler on_frame_;
  Bytes received_;
  Timer inter_byte_timer_;
  platform::Device device_;
  IoHandler readable_;
};

}  // namespace mrc
