// PHONEBOOK_PRIMITIVE: the messaging service passes a handset's keys to the phonebook process, which answers
// with what to show. The handset's PP address is in the header's `Address`.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent PHONEBOOK_REQ     = 0x10;
inline constexpr SubEvent PHONEBOOK_CFM     = 0x11;
inline constexpr SubEvent PHONEBOOK_KEY_REQ = 0x12;
inline constexpr SubEvent PHONEBOOK_KEY_CFM = 0x13;
// clang-format on

// The phonebook's own notes on a dialogue: zero at first, and then as in its last answer.
using PhonebookData = Octets<56>;

struct PhonebookReq {
  static constexpr Event kEvent = PHONEBOOK_PRIMITIVE;
  static constexpr SubEvent kSubEvent = PHONEBOOK_REQ;

  SignalHeader header;
  PhonebookData context;
  uint8_t key;  // 0 opens the phonebook
  uint8_t function;
  Spare<6> spare;
};
static_assert(sizeof(PhonebookReq) == 100);

// The second text follows, with its NUL.
struct PhonebookCfm {
  static constexpr Event kEvent = PHONEBOOK_PRIMITIVE;
  static constexpr SubEvent kSubEvent = PHONEBOOK_CFM;

  SignalHeader header;
  PhonebookData context;
  uint8_t display_option;
  FixedText<200> text;
};
static_assert(sizeof(PhonebookCfm) == 293);

// For a handset that draws the phonebook itself. `count` octets follow.
struct PhonebookKeyReq {
  static constexpr Event kEvent = PHONEBOOK_PRIMITIVE;
  static constexpr SubEvent kSubEvent = PHONEBOOK_KEY_REQ;
  static constexpr size_t kMaxCount = 10;

  SignalHeader header;
  PhonebookData context;
  Octets<4> function;
  uint8_t first_request;
  uint8_t enabled;
  Octets<5> head;  // of the handset's element
  uint8_t count;
};
static_assert(sizeof(PhonebookKeyReq) == 104);

// `count` octets follow.
struct PhonebookKeyCfm {
  static constexpr Event kEvent = PHONEBOOK_PRIMITIVE;
  static constexpr SubEvent kSubEvent = PHONEBOOK_KEY_CFM;

  SignalHeader header;
  PhonebookData context;
  Octets<6> head;  // of the element for the handset
  uint8_t count;
};
static_assert(sizeof(PhonebookKeyCfm) == 99);
