// The DECT information elements (EN 300 175-5) that calls carry between the server and a handset, and the
// system's own envelope inside IWU-TO-IWU.
#pragma once

#include "lib/wire/fields.h"

// clang-format off
inline constexpr uint8_t FACILITY             = 0x1C;  // {id, length, supplementary-service components}
inline constexpr uint8_t MULTI_DISPLAY        = 0x28;  // {id, n + 1, kClearDisplay, n characters}
inline constexpr uint8_t MULTI_KEYPAD         = 0x2C;  // {id, n, n keys}
inline constexpr uint8_t CALLING_PARTY_NUMBER = 0x6C;  // {id, n + 2, number type, presentation, n digits}
inline constexpr uint8_t IWU_TO_IWU           = 0x77;  // {id, length, kNgEnvelopeHead, sub-elements}
inline constexpr uint8_t ESCAPE_FOR_EXTENSION = 0x7F;  // {id, length, type, data}; also every sub-element
inline constexpr uint8_t BASIC_SERVICE        = 0xE0;  // {id, value}, like the next two
inline constexpr uint8_t RELEASE_REASON       = 0xE2;
inline constexpr uint8_t SIGNAL_ELEMENT       = 0xE4;

inline constexpr uint8_t kClearDisplay        = 0x0C;
inline constexpr uint8_t kKeyPause            = 0x05;
inline constexpr uint8_t kKeyRecall           = 0x15;
inline constexpr uint8_t kNumberTypeUnknown   = 0x00;
inline constexpr uint8_t kNumberTypeUri       = 0x0A;
inline constexpr uint8_t kPresentationAllowed = 0x80;

// BASIC_SERVICE.
inline constexpr uint8_t kServiceNormalCall   = 0x80;
inline constexpr uint8_t kServiceInternalCall = 0x90;
inline constexpr uint8_t kServiceMessageCall  = 0x40;

// RELEASE_REASON.
inline constexpr uint8_t kReleaseNormal               = 0x00;
inline constexpr uint8_t kReleaseAuthenticationFailed = 0x09;
inline constexpr uint8_t kReleaseTimerExpiry          = 0x0D;
inline constexpr uint8_t kReleaseUnknown              = 0x0F;
inline constexpr uint8_t kReleaseUserDetached         = 0x10;
inline constexpr uint8_t kReleaseUserNotInRange       = 0x11;

// SIGNAL_ELEMENT.
inline constexpr uint8_t kSignalDialTone           = 0x00;
inline constexpr uint8_t kSignalRingBack           = 0x01;
inline constexpr uint8_t kSignalBusyTone           = 0x04;
inline constexpr uint8_t kSignalCallWaiting        = 0x07;
inline constexpr uint8_t kSignalTonesOff           = 0x3F;
inline constexpr uint8_t kSignalAlertingPattern0   = 0x40;
inline constexpr uint8_t kSignalAlertingPattern1   = 0x41;
inline constexpr uint8_t kSignalAlertingPattern2   = 0x42;
inline constexpr uint8_t kSignalAlertingPattern6   = 0x46;
inline constexpr uint8_t kSignalAlertingContinuous = 0x48;
inline constexpr uint8_t kSignalAlertingOff        = 0x4F;

// The types of an ESCAPE_FOR_EXTENSION element at top level; they are for the DECT stack.
inline constexpr uint8_t kEscapeCallIdentifier = 0x83;  // be32: the line's key, or kNoCallIdentifier
inline constexpr uint8_t kEscapeSecurity       = 0x84;  // a count, then that many procedures

inline constexpr uint32_t kNoCallIdentifier         = 0xFFFFFFFF;
inline constexpr uint8_t kProcedureAuthenticate     = 0x44;
inline constexpr uint8_t kProcedureCipher           = 0x03;
inline constexpr uint8_t kProcedureCipherMandatory  = 0x43;

inline constexpr Octets<4> kNgEnvelopeHead{0xC0, 0x81, 0x00, 0x4D};

// The sub-elements of the envelope. Their numbers are little-endian.
inline constexpr uint8_t kSubAutoAnswer    = 0xC2;  // from the handset: it answered by itself
inline constexpr uint8_t kSubDateTime      = 0xD3;  // 0, then year to second in BCD
inline constexpr uint8_t kSubAlertParam    = 0xD5;  // two octets
inline constexpr uint8_t kSubQualityReport = 0xDC;  // from the handset: up to 28 16-bit counters
inline constexpr uint8_t kSubSuotaSetup    = 0xE1;  // 2, then three 16-bit values
inline constexpr uint8_t kSubSuotaInfo     = 0xE2;  // from the handset: five octets
inline constexpr uint8_t kSubReleaseCause  = 0xE3;  // one octet
inline constexpr uint8_t kSubNgMessages    = 0xE4;  // each {length, code, parameters}
inline constexpr uint8_t kSubPpError       = 0xEF;  // from the handset: a type, then three 32-bit counters

// The first octet of kSubSuotaInfo, the handset's news of a firmware download; link quality and RSSI follow.
inline constexpr uint8_t kSuotaReady           = 2;   // ready to receive on the voice path
inline constexpr uint8_t kSuotaNeedsClearFlash = 3;
inline constexpr uint8_t kSuotaNakBatteryLow   = 22;
inline constexpr uint8_t kSuotaCrcOk           = 32;  // the whole image has come, and its CRC is right
inline constexpr uint8_t kSuotaCrcFail         = 33;

// The codes of NG messages, beside the PBX_NG_* subevents of signal/app_cc.h.
inline constexpr uint8_t kNgServerCapability  = 1;
inline constexpr uint8_t kNgHandsetCapability = 13;
inline constexpr uint8_t kNgParty             = 17;
// clang-format on
