// Signals to and from the server's trace process.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// A trace line from qif_tsi (QIF_TSI_PRIMITIVE) or qif_tap (QIF_TAP_PRIMITIVE). The text and its NUL follow.
// qif_tap gives the line's level in the first byte of the header's `Address`.
struct InterfaceTraceInd {
  static constexpr SubEvent kSubEvent = 1;

  SignalHeader header;
  be16 ppid;  // or kNoPpid
};
static_assert(sizeof(InterfaceTraceInd) == 38);

// A debug text of an analog card follows.
struct AnalogDebugTextInd {
  static constexpr Event kEvent = APP_CC_ANALOG_PRIMITIVE;
  static constexpr SubEvent kSubEvent = 11;

  SignalHeader header;
  Spare<6> line_and_ppid;
};
static_assert(sizeof(AnalogDebugTextInd) == 42);

// A text of a media-resource card follows.
struct MrCardTextInd {
  static constexpr Event kEvent = MEDIA_RESOURCE_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = 110;

  SignalHeader header;
};

// The server's new trace level, for the interface processes.
struct TraceLevelInd {
  static constexpr Event kEvent = TRACE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = 0;

  SignalHeader header;
  Spare<2> spare;
  uint8_t level;
};
static_assert(sizeof(TraceLevelInd) == 39);

inline constexpr SubEvent LOG_CONTROL_req = 48;

// Switches the log of the serial port, in qif_sio or qif_tap.
struct LogControlReq {
  static constexpr Event kEvent = SIO_PRIMITIVE;
  static constexpr SubEvent kSubEvent = LOG_CONTROL_req;
  enum Action : uint8_t { kBegin = 'B', kEnd = 'E' };

  SignalHeader header;
  Action action;
};
static_assert(sizeof(LogControlReq) == 37);
