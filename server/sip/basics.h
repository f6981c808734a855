// The ids, timers and trace lines that all layers of the SIP process share. The layers name each other's
// records by id, because any of them may be gone by the time an answer comes.
#pragma once

#include "lib/qsf/timer.h"
#include "proto/signal/ids.h"
#include "proto/subscriber.h"

namespace sip {

struct SipEndpoint;
struct SipCall;

using TransactionId = int;
inline constexpr TransactionId kNoTransaction = 0;

using TransportId = int;
inline constexpr TransportId kNoTransport = -1;

enum class TransportKind : uint8_t { kUdp, kTcp, kTls };

constexpr const char* ViaProtocol(TransportKind kind) {
  return kind == TransportKind::kTls ? "TLS" : kind == TransportKind::kTcp ? "TCP" : "UDP";
}

inline constexpr uint16_t kSipPort = 5060;
inline constexpr uint16_t kSipTlsPort = 5061;

// These stand where a status code would, when a request got no response.
inline constexpr int kTimeoutCode = -1;
inline constexpr int kTransportErrorCode = -2;

// With what each timer's context names.
enum SipTimer : uint8_t {
  kTransactionTimer = 1,          // transaction
  kRegisterTimer = 2,             // user
  kCallTimer = 3,                 // call, by sequence number
  kMwiTimer = 4,                  // user
  kSubscriptionTimer = 5,         // user; `Address` is the served subscription
  kSecurityAssociationTimer = 8,  // user
  kRoamingTimer = 9,              // user
  kPresenceIdleTimer = 10,        // user
  kHandsetMessageTimer = 12,      // user
};

[[nodiscard]] inline Timer NewSipTimer(SipTimer id, uint32_t context) {
  return NewTimer(PROTOCOL_HANDLER_PROCESS_ID, id, context);
}

// Where a trace line is written: the name of the source unit turns into one by itself.
struct TracePoint {
  TracePoint(const char* unit, const char* caller = __builtin_FUNCTION(), int caller_line = __builtin_LINE())
      : source(unit), function(caller), line(caller_line) {}

  const char* source;
  const char* function;
  int line;
};

// "source:function:line: text", at trace level.
void LogTrace(TracePoint where, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace sip
