#include "proto/emd/message.h"

#include "lib/qsf/log.h"
#include "lib/qsf/process.h"

namespace {

std::function<void(EmdDirection, const EMDHeader&)> emd_observer;

void LogDropped(const char* what, const EmdMessage& request) {
  LogMessage(kLogError, "Process %d drops %s EMD request 0x%02X/0x%02X of %zu bytes", CurrentProcess(), what,
             request.event, request.sub_event, request.payload.size());
}

}  // namespace

EmdOrigin GetOrigin(const Signal& signal) {
  const SignalHeader& header = signal.header();
  return {header.OrgSrcProcessId, header.OrgSrcShelfNo,    header.OrgSrcCardType,
          header.OrgSrcCardNo,    header.OrgSrcPortNumber, header.OrgSrcInterfaceNumber};
}

void SetOrigin(Signal& signal, const EmdOrigin& origin) {
  SignalHeader& header = signal.header();
  header.OrgSrcProcessId = origin.process;
  header.OrgSrcShelfNo = origin.shelf;
  header.OrgSrcCardType = origin.card_type;
  header.OrgSrcCardNo = origin.card;
  header.OrgSrcPortNumber = origin.port;
  header.OrgSrcInterfaceNumber = origin.interface;
}

void CopyEmdHeader(Signal& reply, const Signal& request) { SetOrigin(reply, GetOrigin(request)); }

void CopyOrgSrcAddress(Signal& reply, const Signal& request) {
  EmdOrigin origin = GetOrigin(request);
  origin.interface = reply.header().OrgSrcInterfaceNumber;
  SetOrigin(reply, origin);
}

Bytes PackEmd(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  const EMDHeader header{event, sub_event, static_cast<uint16_t>(payload.size())};
  return wire::Writer{}.record(header).bytes(payload).ToBytes();
}

std::optional<EmdMessage> ParseEmd(ByteView bytes) {
  wire::Reader in{bytes};
  const auto header = in.record<EMDHeader>();
  const ByteView payload = in.bytes(header.length);
  if (!in.ok()) return std::nullopt;
  return EmdMessage{header.event, header.sub_event, payload};
}

std::optional<EmdMessage> ReadEmdSignal(const Signal& signal) {
  std::optional<EmdMessage> message = ParseEmd(signal.payload());
  if (!message) {
    LogSignalError(signal, "EMD message is cut short");
    return std::nullopt;
  }
  message->origin = GetOrigin(signal);
  if (emd_observer) emd_observer(EmdDirection::kIn, signal.As<EmdSignalHead>()->emd);
  return message;
}

void LogMalformedEmd(const EmdMessage& request) { LogDropped("malformed", request); }
void LogUnknownEmd(const EmdMessage& request) { LogDropped("unknown", request); }

Signal NewEmdSignal(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  auto signal = NewSignal<EmdSignalHead>(payload);
  signal->emd = {event, sub_event, static_cast<uint16_t>(payload.size())};
  if (emd_observer) emd_observer(EmdDirection::kOut, signal->emd);
  return signal;
}

void SendEmd(const EmdOrigin& client, SubEvent from, EmdEvent event, EmdSubEvent sub_event,
             ByteView payload) {
  Signal signal = NewEmdSignal(event, sub_event, payload);
  SetOrigin(signal, client);
  SendSignal(std::move(signal), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, from);
}

void SendEmdAnswer(const EmdMessage& request, SubEvent from, ByteView payload) {
  SendEmdAnswer(request, from, request.sub_event + 1, payload);
}

void SendEmdAnswer(const EmdMessage& request, SubEvent from, EmdSubEvent sub_event, ByteView payload) {
  SendEmd(request.origin, from, request.event, sub_event, payload);
}

void SendEmdIndication(SubEvent from, EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  SendEmd(EmdOrigin{}, from, event, sub_event, payload);
}

void SetEmdObserver(std::function<void(EmdDirection, const EMDHeader&)> observer) {
  emd_observer = std::move(observer);
}
