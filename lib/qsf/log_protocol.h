// What the log client sends to the log daemon: one datagram for each record.
#pragma once

#include "lib/wire/fields.h"

// The daemon's abstract Unix datagram socket.
inline constexpr std::string_view kLogSocketName = "qsf-log";

inline constexpr size_t kMaxLogTextLength = 4096;

// The text follows, without a NUL.
struct LogRecordHeader {
  enum Kind : uint8_t { kRecord, kDumpRequest };

  Kind kind;
  uint8_t level;
  Spare<2> spare;
  be32 pid;
  be64 time;  // milliseconds since 1970
  FixedText<16> program;
};
static_assert(sizeof(LogRecordHeader) == 32);
