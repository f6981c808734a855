// All that the DECT stack and a handset agree on: what they put into the MAC layer's connect indications,
// data units, pages and broadcasts. It is this system's own and not the ETSI network layer, so real handsets
// do not speak it.
#pragma once

#include <vector>

#include "proto/signal/identities.h"
#include "proto/subscriber.h"

namespace air {

// The data of a connect indication.
struct Identity {
  Pmid pmid;
  Ipei ipei;
};
static_assert(sizeof(Identity) == 8);

// Of a handset that has not subscribed.
inline constexpr Pmid kDefaultPmid{0x0E, 0, 0};

struct Page {
  Pmid pmid;
  Spare<2> spare;
};
static_assert(sizeof(Page) == 5);

// The data follow. The link server of the wired base stations drops the first octet, and their driver takes
// the second for a command.
struct Broadcast {
  static constexpr uint8_t kLongBroadcastCommand = 94;
  static constexpr size_t kMaxData = 24;

  uint8_t dropped = 0;
  uint8_t command = kLongBroadcastCommand;
  be16 address;  // as in ClmsReq
  uint8_t discriminator;
};
static_assert(sizeof(Broadcast) == 5);

struct ReceivedBroadcast {
  uint16_t address;
  uint8_t discriminator;
  ByteView data;
};

// With or without its first octet.
std::optional<ReceivedBroadcast> ReadBroadcast(ByteView chunk);

// A message is a code and a payload. Those of calls and dialogues are the subevent and the payload of an
// IWU_PRIMITIVE; these are the others.
// clang-format off
inline constexpr uint8_t kSubscribe   = 0x01;  // up: a Registration
inline constexpr uint8_t kLocate      = 0x02;  // up: a Registration
inline constexpr uint8_t kDetach      = 0x03;  // up: nothing; not answered
inline constexpr uint8_t kAccept      = 0x04;  // down: be16 PPID
inline constexpr uint8_t kReject      = 0x05;  // down: nothing
// Down, before the disconnection: be32, how many messages the stack has taken on this connection. The handset
// sends those that crossed it again, on a new one.
inline constexpr uint8_t kLinkRelease = 0x06;
// clang-format on

struct Registration {
  FixedText<16> access_code;
  SwPartNo sw_part_no;
  Octets<2> capabilities;
  FixedText<8> sw_pcs;
  FixedText<8> hw_pcs;
  FixedText<16> model_no;
  FixedText<24> product_name;
};
static_assert(sizeof(Registration) == 78);

// A message travels in data units, each of which begins with its index and whether more follow.
inline constexpr size_t kMaxUnit = 28;  // what a wired base station takes
inline constexpr size_t kMaxPayload = 1024;
inline constexpr uint8_t kMoreUnits = 0x80;

// The payload is at most kMaxPayload.
std::vector<Bytes> Segment(uint8_t code, ByteView payload);

class Reassembler {
 public:
  enum class Result { kIncomplete, kMessage, kBroken };

  Result Add(ByteView unit);

  // After kMessage, until the next unit.
  uint8_t code() const { return joined_.front(); }
  ByteView payload() const { return ByteView{joined_}.subspan(1); }

 private:
  Bytes joined_;
  uint8_t next_index_ = 0;
};

}  // namespace air
