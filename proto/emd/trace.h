// The subevents of TraceEvent.
#pragma once

#include "proto/emd/emd.h"

// {u8 kind, le32 mask, then what the mask names: le16 user id, le16 second number, local number}; {u8 status}
inline constexpr EmdSubEvent TRACE_SET_FILTER_req = 0x20;
inline constexpr EmdSubEvent TRACE_SET_FILTER_cfm = 0x21;
inline constexpr uint32_t kTraceFilterHasUserId = 1 << 23;
inline constexpr uint32_t kTraceFilterHasSecondNumber = 1 << 11;
inline constexpr uint32_t kTraceFilterHasLocalNo = 1 << 1;
inline constexpr uint8_t kTraceFilterKindLine = 2;  // with any other kind the second number is an RFP's

enum class TraceFilterStatus : uint8_t { kDone, kInvalidPpid, kInvalidLid, kInvalidRfp, kInvalidLocalNo };

inline constexpr EmdSubEvent TRACE_TEXT_ind = 0x22;           // {text}
inline constexpr EmdSubEvent TRACE_CLEAR_FILTERS_req = 0x23;  // {}; {u8 status}
inline constexpr EmdSubEvent TRACE_CLEAR_FILTERS_cfm = 0x24;
inline constexpr EmdSubEvent TRACE_GET_LEVEL_req = 0x25;  // {}; {u8 level and flags}
inline constexpr EmdSubEvent TRACE_GET_LEVEL_cfm = 0x26;
inline constexpr EmdSubEvent TRACE_SET_LEVEL_req = 0x27;  // {u8 level and flags}; {u8 status}
inline constexpr EmdSubEvent TRACE_SET_LEVEL_cfm = 0x28;
inline constexpr EmdSubEvent TRACE_CALL_ACTION_ind = 0x32;      // {u8 action, le16 PPID, u8 length, data}
inline constexpr EmdSubEvent TRACE_RFP_UP_DOWN_ind = 0x33;      // {le16 RFP, u8 up}
inline constexpr EmdSubEvent TRACE_PP_SWITCHED_OFF_ind = 0x34;  // {local number}
inline constexpr EmdSubEvent TRACE_CAPTURE_req = 0x40;  // {u8 1 start or 0 stop}, or {} to ask; {u8 running}
inline constexpr EmdSubEvent TRACE_CAPTURE_cfm = 0x41;
inline constexpr EmdSubEvent TRACE_STATUS_ind = 0x44;  // {le16 source, text}

// {u8 buffer} is answered with one block, {u8 buffer, le16 lines} with the newest lines as TRACE_TEXT_ind.
inline constexpr EmdSubEvent TRACE_READ_req = 0xF0;
inline constexpr EmdSubEvent TRACE_BLOCK_cfm = 0xF1;      // {u8 buffer, u8 last, le16 index, text}
inline constexpr EmdSubEvent TRACE_READ_NEXT_req = 0xF2;  // {u8 buffer, le16 index of the last block}

enum class TraceBufferId : uint8_t { kStartUp = 0x20, kLevel2 = 0x22, kLevel3, kLevel4, kLevel5 };
