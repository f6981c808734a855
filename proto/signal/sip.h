// What management tools ask of the SIP process (PROTOCOL_HANDLER_PRIMITIVE), and what it tells them unasked.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent SIP_CALL_LIST_req     = 245;
inline constexpr SubEvent SIP_CALL_LIST_cfm     = 246;
inline constexpr SubEvent SIP_BLOCKING_req      = 247;
inline constexpr SubEvent SIP_ENDPOINT_LIST_req = 248;
inline constexpr SubEvent SIP_ENDPOINT_LIST_cfm = 249;
inline constexpr SubEvent SIP_TRACE_START_req   = 250;  // a bare header
inline constexpr SubEvent SIP_TRACE_STOP_req    = 252;  // a bare header

inline constexpr SubEvent SIP_REGISTER_NEXT_req       = 1;  // of SIP_REGISTER_PRIMITIVE; a bare header
inline constexpr SubEvent PROVISIONING_CHECK_SYNC_ind = 0;  // of PROVISIONING_PRIMITIVE; a bare header
inline constexpr SubEvent MONITOR_REGISTRATION_LOST_ind = 1;  // of MONITOR_PRIMITIVE
// clang-format on

// SIP_CALL_LIST_req and SIP_ENDPOINT_LIST_req.
struct SipListReq {
  SignalHeader header;
  be32 context;
  ProcessId answer_to;
};
static_assert(sizeof(SipListReq) == 41);

// One page of a list. A full page is never the last.
template <SubEvent kPrimitive, typename RowType, size_t kRowCount>
struct SipListCfm {
  static constexpr Event kEvent = PROTOCOL_HANDLER_PRIMITIVE;
  static constexpr SubEvent kSubEvent = kPrimitive;
  static constexpr size_t kCapacity = kRowCount;
  using Row = RowType;

  SignalHeader header;
  be32 context;
  Spare<4> spare;
  be32 count;
  be32 last;
  Row rows[kCapacity];
};

struct SipCallRow {
  be32 age;  // ms
  be32 outgoing;
  be32 state;
  be32 codec;
  FixedText<64> user_name;
  FixedText<64> other_party;
  Spare<4> spare1;
  uint8_t encrypted;
  Spare<3> spare2;
};
using SipCallListCfm = SipListCfm<SIP_CALL_LIST_cfm, SipCallRow, 52>;
static_assert(sizeof(SipCallListCfm) == 7956);

struct SipEndpointRow {
  enum Status : uint32_t { kUnregistered, kRegistered, kNotIdle };

  signed_be32 user_id;
  be32 status;
};
using SipEndpointListCfm = SipListCfm<SIP_ENDPOINT_LIST_cfm, SipEndpointRow, 1016>;
static_assert(sizeof(SipEndpointListCfm) == 8180);

struct SipBlockingReq {
  static constexpr Event kEvent = PROTOCOL_HANDLER_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SIP_BLOCKING_req;

  enum Mode : uint32_t { kOff, kAllCalls, kOneUser };

  SignalHeader header;
  Spare<8> spare1;
  uint8_t block_messages;
  Spare<3> spare2;
  be32 mode;
  FixedText<64> user_name;  // these two are for kOneUser
  be32 response_code;
};
static_assert(sizeof(SipBlockingReq) == 120);

// A user that was registered no longer is.
struct RegistrationLostInd {
  static constexpr Event kEvent = MONITOR_PRIMITIVE;
  static constexpr SubEvent kSubEvent = MONITOR_REGISTRATION_LOST_ind;

  SignalHeader header;
  FixedText<64> user_name;
  signed_be32 code;
};
static_assert(sizeof(RegistrationLostInd) == 104);
