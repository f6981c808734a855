// The few values that describe users and handsets everywhere.
#pragma once

#include "proto/signal/identities.h"

// 1 to kMaxUsers.
using UserId = int32_t;
inline constexpr UserId kMaxUsers = 4096;
inline constexpr UserId kNoUser = -1;

// An analog line: shelf << 24 | card << 16 | port.
using AnalogPortKey = uint32_t;
inline constexpr AnalogPortKey kNoAnalogPort = 0xFFFFFFFF;

constexpr AnalogPortKey MakeAnalogPortKey(uint8_t shelf, uint8_t card, uint16_t port) {
  return AnalogPortKey{shelf} << 24 | AnalogPortKey{card} << 16 | port;
}
constexpr uint8_t AnalogShelf(AnalogPortKey key) { return static_cast<uint8_t>(key >> 24); }
constexpr uint8_t AnalogCard(AnalogPortKey key) { return static_cast<uint8_t>(key >> 16); }
constexpr uint16_t AnalogPort(AnalogPortKey key) { return static_cast<uint16_t>(key); }

// A user's line type: which application carries the calls.
inline constexpr char kLineSip = 'S';
inline constexpr char kLineAnalog = 'A';
inline constexpr char kLineDect = 'D';  // handset to handset
inline constexpr char kLineSuota = 'U';
inline constexpr char kLineSharedHandset = 'H';
inline constexpr char kLineDummy = 'X';

enum class Barring : uint8_t { kAllowed, kVoiceDisabled, kOutgoingBlocked };

// What was last heard of a handset.
enum class PpActivity : uint8_t {
  kNone = 0,
  kSwitchedOff = 1,
  kDetached = 2,
  kSubscribed = 3,
  kLocationRegistration = 4,
  kCall = 5,
  kSsRelease = 6,
  kInCharger = 0x11,
  kOutOfCharger = 0x12,
  kInChargerRack = 0x13,
  kOutOfChargerRack = 0x14,
};

// Four BCD octets.
using SwPartNo = Octets<4>;
inline constexpr SwPartNo kUnknownSwPartNo{0xFF, 0xFF, 0xFF, 0xFF};

// The manufacturer codes of the system's own ("native") handsets.
inline constexpr uint16_t kNativeEmcs[] = {77, 78};

// The first two octets of a software part number name the handset's series.
inline constexpr Octets<2> kHandsetSeries1{0x10, 0x01};
inline constexpr Octets<2> kHandsetSeries2{0x10, 0x02};

// The partner handsets, which have a message protocol of their own.
inline constexpr SwPartNo kOemSwPartNos[] = {{0x20, 0x01, 0x00, 0x01}, {0x20, 0x01, 0x00, 0x02}};
