// The head of every signal, and the few process ids and events that the framework itself acts on.
// All others are in proto/signal/ids.h.
#pragma once

#include "lib/wire/fields.h"

using ProcessId = uint8_t;
using Event = uint8_t;
using SubEvent = uint8_t;

inline constexpr ProcessId SCM_PROCESS_ID = 43;
inline constexpr ProcessId IF_MULTILINK_PROCESS_ID = 60;
inline constexpr ProcessId QSF_PROCESS_ID = 223;
inline constexpr size_t kProcessIdLimit = 240;

inline constexpr Event INITIALIZE_EVENT = 0;
inline constexpr Event TIMEOUT_EVENT = 1;  // the subevent is the timer id
inline constexpr Event TERMINATE_EVENT = 3;
inline constexpr Event QSF_EVENT_START = 4;
inline constexpr Event LINK_WRAPPER_EVENT = 76;  // the payload is a whole signal for another shelf
inline constexpr Event QSF_PRIMITIVE = 223;

inline constexpr SubEvent QSF_MEMORY_USAGE_req = 0;

// Start, timer expiries and stop come only from a program's own loop. Taken from a socket or a link, one
// would initialise or end a process of this program again behind its back.
constexpr bool IsLoopOnlyEvent(Event event) {
  return event == INITIALIZE_EVENT || event == TIMEOUT_EVENT || event == TERMINATE_EVENT;
}

// The value of a header byte that nobody has set. As a destination shelf it means "this one".
inline constexpr uint8_t kUnset = 0xFF;

inline constexpr uint8_t kAllShelves = 0;  // by way of the shelf link, also for the sender's own shelf
inline constexpr uint8_t kMasterShelf = 1;
inline constexpr uint8_t kUnknownShelf = 254;  // a program's own shelf until it has been told; always local

struct SignalHeader {
  be32 SignalLength;  // of the whole signal
  uint8_t DstProcessId;
  uint8_t Event;
  uint8_t SubEvent;
  uint8_t DstShelfNo;
  uint8_t DstCardType;
  uint8_t DstCardNo;
  uint8_t DstPortNumber;
  uint8_t SrcProcessId;  // who sent it last

  // Who made it. Sending and relaying leave these alone, so an answer finds its way back.
  uint8_t OrgSrcProcessId;
  uint8_t OrgSrcShelfNo;
  uint8_t OrgSrcCardType;
  uint8_t OrgSrcCardNo;
  uint8_t OrgSrcPortNumber;
  uint8_t OrgSrcInterfaceNumber;

  Spare<2> spare;
  be32 TracePmid;
  be32 Address;  // the sender's context: a word, or four bytes through Address.data()
  Spare<8> queue_links;
};
static_assert(sizeof(SignalHeader) == 36);

inline constexpr size_t kMaxSignalLength = 8192;
