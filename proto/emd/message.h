// Taking EMD messages out of signals and sending them.
//
//   const auto request = ReadEmdSignal(signal);
//   if (!request) return;
//   wire::Reader in{request->payload};
//   const RfpNo rfp = in.le16();
//   if (!in.ok()) return LogMalformedEmd(*request);
//   SendEmdAnswer(*request, EMD_FROM_RFP_MANAGEMENT, wire::Writer{}.le16(rfp).u8(status).view());
#pragma once

#include <functional>

#include "lib/qsf/signal.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/emd.h"

// The origin bytes of a request, by which the EMD service finds the client that an answer is for.
// It is what a process keeps when it answers later. A default one is nobody's: that marks an indication.
struct EmdOrigin {
  ProcessId process = kUnset;
  uint8_t shelf = kUnset;
  uint8_t card_type = kUnset;
  uint8_t card = kUnset;
  uint8_t port = kUnset;
  uint8_t interface = kUnset;

  bool operator==(const EmdOrigin&) const = default;
};

EmdOrigin GetOrigin(const Signal& signal);
void SetOrigin(Signal& signal, const EmdOrigin& origin);

// Give `reply` the origin of `request`: all of it, or all but the interface number.
void CopyEmdHeader(Signal& reply, const Signal& request);
void CopyOrgSrcAddress(Signal& reply, const Signal& request);

// The payload points into what the message was read from.
struct EmdMessage {
  EmdEvent event;
  EmdSubEvent sub_event;
  ByteView payload;
  EmdOrigin origin;
};

// A message as it travels on TCP and the serial port. Parsing gives nothing until `bytes` hold all of it.
Bytes PackEmd(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});
std::optional<EmdMessage> ParseEmd(ByteView bytes);

// Nothing, and logged, when the signal is shorter than its EMD header says.
std::optional<EmdMessage> ReadEmdSignal(const Signal& signal);

// For a request that is dropped: its payload is not what it should be, or nobody here serves it.
void LogMalformedEmd(const EmdMessage& request);
void LogUnknownEmd(const EmdMessage& request);

// A signal from the current process that carries the message.
Signal NewEmdSignal(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

// These send to the EMD service of this shelf; `from` is one of the EMD_FROM_* subevents. For any other
// address, build the signal with NewEmdSignal and SetOrigin.
void SendEmd(const EmdOrigin& client, SubEvent from, EmdEvent event, EmdSubEvent sub_event,
             ByteView payload = {});

// The usual answer: the request's event and its subevent plus one.
void SendEmdAnswer(const EmdMessage& request, SubEvent from, ByteView payload = {});
void SendEmdAnswer(const EmdMessage& request, SubEvent from, EmdSubEvent sub_event, ByteView payload = {});

// A message for all clients.
void SendEmdIndication(SubEvent from, EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

// Shows `observer` the header of every message that this program reads from a signal or puts into one.
enum class EmdDirection { kIn, kOut };
void SetEmdObserver(std::function<void(EmdDirection, const EMDHeader&)> observer);
