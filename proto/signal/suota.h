// APP_CC_SUOTA_PRIMITIVE between the process that schedules handset firmware updates and the line application
// that runs each update as a call. The handset's PP address is in the header's `Address`.
#pragma once

#include "proto/signal/identities.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent SUOTA_UPDATE_REQ     = 0x10;
inline constexpr SubEvent SUOTA_JOB_STATUS_IND = 0x11;
inline constexpr SubEvent SUOTA_RELEASE_REQ    = 0x12;
// clang-format on

// The location of the image, with its NUL, follows: a path on this machine's web server.
struct SuotaUpdateReq {
  static constexpr Event kEvent = APP_CC_SUOTA_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SUOTA_UPDATE_REQ;

  SignalHeader header;
  be16 ppid;
  uint8_t job;
  be16 payload_size;
  be16 window_size;
  be16 element_value3;
  be16 element_value1;
};
static_assert(sizeof(SuotaUpdateReq) == 47);

struct SuotaJobStatusInd {
  static constexpr Event kEvent = APP_CC_SUOTA_PRIMITIVE;
  static constexpr SubEvent kSubEvent = SUOTA_JOB_STATUS_IND;

  SignalHeader header;
  uint8_t job;
  Spare<1> spare;
  be16 ppid;
  be16 status;
  Octets<5> handset;  // command, link quality, RSSI and two more
  FixedText<201> text;
};
static_assert(sizeof(SuotaJobStatusInd) == 248);
