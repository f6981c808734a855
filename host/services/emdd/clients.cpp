// Finds the client that a message is for.
#include <set>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/identities.h"
#include "proto/signal/sio.h"

namespace emdd {
namespace {

// The messaging clients among the interface processes, by their shelves.
struct InterfaceClients {
  std::set<uint8_t> serial;
  std::set<uint8_t> paging;
} clients;

void SendAsSignal(const EmdMessage& message, ProcessId to, uint8_t shelf) {
  Signal signal = NewEmdSignal(message.event, message.sub_event, message.payload);
  SetOrigin(signal, message.origin);
  signal.header().DstShelfNo = shelf == OwnShelf() ? kUnknownShelf : shelf;
  SendSignal(std::move(signal), to, APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
}

void SendToAll(const EmdMessage& message) {
  SendToAllTcpClients(PackEmd(message.event, message.sub_event, message.payload));
  for (const uint8_t shelf : clients.serial) SendAsSignal(message, SIO_PROCESS_ID, shelf);
  if (message.event != MsfEvent) return;
  for (const uint8_t shelf : clients.paging) SendAsSignal(message, QIF_TAP_PROCESS_ID, shelf);
}

// An interface process gives kUnknownShelf until it knows better.
uint8_t ShelfOf(const EmdOrigin& origin) {
  return origin.shelf >= 1 && origin.shelf <= kMaxShelves ? origin.shelf : OwnShelf();
}

// The card type of the service's own requests, which no client has. Card and port carry the request's tag.
constexpr uint8_t kOwnRequestCardType = 252;

void OnOwnAnswer(const EmdMessage& answer) {
  if (answer.event == UserDataEvent) return OnUserRead(answer.origin.card << 8 | answer.origin.port, answer);
  OnInventoryAnswer(answer);
}

void SendToClient(const EmdMessage& message) {
  if (message.origin.process == APP_EMD_PROCESS_ID && message.origin.card_type == kOwnRequestCardType)
    return OnOwnAnswer(message);
  const uint8_t shelf = ShelfOf(message.origin);
  switch (message.origin.process) {
    case IWU_PROCESS_ID:
    case kUnset: return SendToAll(message);
    case APP_EMD_PROCESS_ID:
      if (shelf != OwnShelf()) return SendAsSignal(message, APP_EMD_PROCESS_ID, shelf);
      return SendToTcpClient(message.origin, PackEmd(message.event, message.sub_event, message.payload));
    case SIO_PROCESS_ID:
    case QIF_TAP_PROCESS_ID:
    case FILE_GEN_PROCESS_ID: return SendAsSignal(message, message.origin.process, shelf);
    default: return;  // the server asked on its own account and does not want the answer
  }
}

void SendSerialPasswordTo(uint8_t shelf) {
  auto request = NewSignal<SioPasswordReq>();
  request->header.DstShelfNo = shelf == OwnShelf() ? kUnknownShelf : shelf;
  request->password = ConfigGetString("system_event.sio_passwd");
  SendSignal(std::move(request), SIO_PROCESS_ID);
}

}  // namespace

void Deliver(const EmdMessage& message) {
  if (message.event == MsfEvent) NoteMessage(message);
  if (message.payload.size() <= kMaxEmdPayload) return SendToClient(message);

  // Only texts get this long, and a client would lose its place in the stream.
  Bytes cut = wire::ToBytes(message.payload.first(kMaxEmdPayload));
  cut.back() = 0;
  SendToClient({message.event, message.sub_event, cut, message.origin});
}

void Answer(const EmdMessage& request, EmdSubEvent sub_event, ByteView payload) {
  Deliver({request.event, sub_event, payload, request.origin});
}

void NoteInterfaceClient(const EmdOrigin& origin) {
  if (origin.process == QIF_TAP_PROCESS_ID) clients.paging.insert(ShelfOf(origin));
}

void OnSioPrimitive(const Signal& signal) {
  const EmdOrigin origin = GetOrigin(signal);
  if (signal.sub_event() == SIO_LINK_STARTED_ind) return SendSerialPasswordTo(ShelfOf(origin));
  const auto* ind = signal.sub_event() == SIO_CONNECTION_ind ? signal.As<SioConnectionInd>() : nullptr;
  if (!ind) return;
  std::set<uint8_t>& shelves = origin.process == QIF_TAP_PROCESS_ID ? clients.paging : clients.serial;
  if (ind->active) {
    shelves.insert(ShelfOf(origin));
  } else {
    shelves.erase(ShelfOf(origin));
  }
}

void SendSerialPassword() { SendSerialPasswordTo(OwnShelf()); }

EmdOrigin OwnRequestOrigin(uint16_t tag) {
  return {.process = APP_EMD_PROCESS_ID,
          .shelf = OwnShelf(),
          .card_type = kOwnRequestCardType,
          .card = static_cast<uint8_t>(tag >> 8),
          .port = static_cast<uint8_t>(tag),
          .interface = 0};
}

}  // namespace emdd
