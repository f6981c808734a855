// The elements of a messaging dialogue on the air. Each SS_FACILITY_prim carries one, as the entry
// {ESCAPE_FOR_EXTENSION, length, code, data} of an IWU_TO_IWU element. Numbers in the data are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// A "counted" text is a length octet and the characters.
enum class MsfElement : uint8_t {
  // To the handset.
  kStandbyText = 0xC1,
  kDisplay = 0xC3,  // option, counted text, counted sender; a set-up adds 6 octets and the alert options
  kPrompt = 0xD6,   // 3 options, text
  kMenu = 0xD8,     // lines, width, characters
  kSms = 0xDD,
  kExtenHwReq = 0xDF,
  kPartialClear = 0xE5,
  kPhonebookData = 0xE8,

  // From the handset.
  kFunction = 0xC4,  // up to 4 octets: why it opened the dialogue
  kKeypad = 0xC5,
  kOutgoingMessage = 0xCB,  // 6 octets; destination, text and call-back number, all counted
  kStandbyTextCfm = 0xCC,
  kTextEntered = 0xD7,  // status, text
  kMenuChoice = 0xD9,   // 2 octets
  kSmsResponse = 0xDE,
  kExtenHwInd = 0xE0,
  kPhonebookKey = 0xE7,

  // Both ways.
  kNvData = 0xC7,
  kPpStatus = 0xCF,    // status type, data
  kPresence = 0xE4,    // length, MsfPresenceKind, data
  kLoneWorker = 0xED,  // sub-code, data
  kCss = 0xFF,         // OEM type, message
};

// The length octet of the IWU_TO_IWU element leaves room for no more.
inline constexpr size_t kMaxMsfElementData = 248;

enum MsfPresenceKind : uint8_t {
  kPresenceShow = 0x14,
  kPresenceShown = 0x15,
  kPresenceChosen = 0x16,
  kPresenceChosenAck = 0x17,
};

inline constexpr uint8_t kMsfKeyOk = 0x11;
inline constexpr uint8_t kMsfKeyTechnicalOk = 0x12;

// The first function octet for a long press of a digit is this plus the digit.
inline constexpr uint8_t kMsfLongPress = 0xD0;
