// CallControlEvent: calls as applications see them. Every message begins with the user's local number. The
// requests have the numbers of proto/signal/app_cc.h and carry after it:
// - CLICK_TO_DIAL_req: u8 type, u8 event mask, u8 signal, two alert parameters, digits, display, number;
// - CALL_RELEASE_req: nothing;
// - SEND_DIGITS_req: u8 mute, digits;
// - CALL_ALERTING_TONE_req: u8 signal; it gets no answer;
// - CALL_DISPLAY_req: display, calling number.
// An answer is the request's subevent plus one, with {u8 result}.
#pragma once

#include "proto/emd/emd.h"
#include "proto/signal/app_cc.h"

inline constexpr EmdSubEvent CALL_EVENT_ind = 0x3C;  // {u8 CallEventCode, le16 RFP, perhaps a text}

enum class ClickToDialType : uint8_t {
  kHandsetFirst = 1,
  kLineFirst = 2,
  kLineOnly = 4,
  kLineOnlyThenRelease = 8,
  kAlert = 16,        // the handset alone
  kAlertPlain = 128,  // likewise, without the alert parameters
  kAlertPlainAlternative = 129,
};

enum class CallEventCode : uint8_t {
  kAlerting = 2,
  kConnected = 3,
  kKeys = 4,
  kLineInfo = 5,
  kRfpChanged = 6,
  kReleasedByHandset = 7,
  kReleasedByLine = 8,
  kLost = 9,
  kEnded = 255,  // whatever the mask
};

// clang-format off

// The event mask.
inline constexpr uint8_t kReportAlerting     = 0x01;
inline constexpr uint8_t kReportConnect      = 0x02;
inline constexpr uint8_t kReportKeys         = 0x04;
inline constexpr uint8_t kReportLineInfo     = 0x08;
inline constexpr uint8_t kReportRfpChange    = 0x10;
inline constexpr uint8_t kReportRelease      = 0x20;

// Results.
inline constexpr uint8_t kCallRequestDone    = 0;
inline constexpr uint8_t kCallRequestRefused = 1;
inline constexpr uint8_t kAlreadyReleasing   = 2;

// The results of CALL_DISPLAY_req.
inline constexpr uint8_t kDisplayInSetup     = 0;
inline constexpr uint8_t kDisplayInCall      = 1;
inline constexpr uint8_t kDisplayInRelease   = 3;
inline constexpr uint8_t kDisplayNoCall      = 4;

// Under TraceEvent: joins the voice paths of two handsets that are in calls.
inline constexpr EmdSubEvent TSI_CONNECT_req = 0x29;  // twice {u8 type, u8 kind, number}
inline constexpr EmdSubEvent TSI_CONNECT_cfm = 0x30;  // {u8 TsiConnectResult, the first number}

// clang-format on

enum class TsiConnectResult : uint8_t { kDone, kMalformed, kUnknownNumber, kNotServed, kNoCall };
