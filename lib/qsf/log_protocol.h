// What the log client hands to the log daemon. A program gives the daemon a ring in shared memory once
// (LogRecordHeader::kRing, with the ring's memory and its end of a wake-up socket), and its records go
// through the ring from then on, each a LogRecordHeader and its text. Without a ring, a record is one
// datagram.
#pragma once

#include "lib/wire/fields.h"

// The daemon's abstract Unix datagram socket.
inline constexpr std::string_view kLogSocketName = "qsf-log";

inline constexpr size_t kMaxLogTextLength = 4096;

// The text follows, without a NUL.
struct LogRecordHeader {
  enum Kind : uint8_t { kRecord, kDumpRequest, kRing };

  Kind kind;
  uint8_t level;
  Spare<2> spare;
  be32 pid;
  be64 time;  // milliseconds since 1970
  FixedText<16> program;
};
static_assert(sizeof(LogRecordHeader) == 32);
