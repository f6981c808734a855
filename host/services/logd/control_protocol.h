// What logctl asks of the log daemon: one frame each way on a TCP connection.
#pragma once

#include <cstddef>
#include <cstdint>

// On the loopback address, until LOG_SET_BIND_req opens it for remote logging.
inline constexpr uint16_t kLogControlPort = 10514;

inline constexpr size_t kMaxLogAnswerLength = 8 << 20;

enum LogControlMessage : uint32_t {
  LOG_DUMP_req = 1,           // the latest records of all levels
  LOG_DUMP_MESSAGES_req = 2,  // the latest records above debug level
  LOG_SET_BIND_req = 3,       // the address to listen on, as text; only taken from this machine

  LOG_CONTROL_cfm = 16,  // the lines asked for
  LOG_CONTROL_rej = 17,
};
