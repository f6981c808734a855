/*
 * Links the server to its interface processes over TCP. An accepted socket becomes a Connection
 * under a new id, and its first frame has to be a QifHello, which enters that id in `links` under
 * interface and card. Later frames become signals for ForwardSignal, and SendToInterface finds the
 * way back through the same key. The shared state sits in `server`, filled from INITIALIZE_EVENT
 * on and emptied by TERMINATE_EVENT.
 */
#include "server/core/qif/link_server.h"

#include <map>

#include "lib/qsf/acceptor.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsockaddr/socket.h"
#include "proto/signal/identities.h"

namespace core {
namespace {

using ConnectionId = uint64_t;
using LinkKey = std::pair<uint32_t, uint32_t>;  // interface and card

constexpr size_t kMaxFrameFromClient = sizeof(FrameHeader) + kMaxSignalLength;

struct Connection {
  Stream stream;
  // Empty means that `links` has no entry for this connection; Close relies on that.
  std::optional<LinkKey> link;  // known from its hello
  Timer hello_wait;             // runs until the hello
};

// An id in `links` must also be in `connections`, because SendToInterface looks it up there with
// at(), which throws for an unknown id.
struct LinkServer {
  TcpAcceptor listener;
  std::map<ConnectionId, Connection> connections;
  std::map<LinkKey, ConnectionId> links;
  ConnectionId last_id = 0;
};

LinkServer server;

// Hello and send must both go through here to meet. For an interface with a single process, a
// hello with card 3 and a signal for card 7 both give {interface, 0}.
LinkKey KeyOf(uint32_t interface, uint32_t card) {
  const bool one_for_each_card = interface == ANALOG_INTERFACE || interface == MR_INTERFACE;
  return {interface, one_for_each_card ? card : 0};
}

// The id must still be in `connections`. The link is copied out first, so it can be logged and
// erased independently of the connection.
void Close(ConnectionId id, const char* cause) {
  if (const auto link = server.connections.at(id).link) {
    LogMessage(kLogNotice, "Interface connection with %s on card %u closed: %s",
               QifInterfaceName(link->first), link->second, cause);
    server.links.erase(*link);
  } else {
    LogMessage(kLogError, "Interface connection closed before it was established: %s", cause);
  }
  server.connections.erase(id);
}

// The shutdown has to be sent before Close, which destroys the stream.
void Reject(ConnectionId id, const QifHello& hello, const char* cause) {
  const QifShutdown shutdown{
      .reason = INTF_SHUTDOWN_UNKNOWN, .interface = hello.interface, .card = hello.card};
  server.connections.at(id).stream.Send(wire::BytesOf(shutdown));
  Close(id, cause);
}

void OnHello(ConnectionId id, const Frame& frame) {
  const auto* hello = wire::View<QifHello>(frame.bytes);
  if (frame.type != QifHello::kType || !hello) return Close(id, "the first frame is no hello");
  const char* const name = QifInterfaceName(hello->interface);
  if (hello->version != kQifProtocolVersion) {
    LogMessage(kLogError, "Rejecting Interface(%s) Expected a %d, got %d.", name, kQifProtocolVersion,
               hello->version.value());
    return Reject(id, *hello, "wrong version");
  }
  const LinkKey key = KeyOf(hello->interface, hello->card);
  // For an interface with a single process the key's card is 0, so this check passes whatever card
  // the hello names.
  if (key.second > kSlotsPerShelf) return Reject(id, *hello, "no such card");

  // A process that was restarted may be back before its old connection is seen to have ended.
  if (const auto old = server.links.find(key); old != server.links.end()) Close(old->second, "replaced");
  // This must follow the Close above. Close erases the key, so with the steps swapped it would
  // remove the new entry and leave the new connection unreachable.
  server.links[key] = id;
  Connection& connection = server.connections.at(id);
  connection.link = key;
  // Dropping the timer keeps the time limit for the hello from closing a link that is established.
  connection.hello_wait = {};
  LogMessage(kLogInfo, "Interface connection established with %s on card %d", name, hello->card.value());
  SetQifKeepAlive(connection.stream.fd());
  // The answer repeats the card from the hello, not the card of the key, which may have been set
  // to 0.
  connection.stream.Send(wire::BytesOf(QifAccept{.interface = hello->interface, .card = hello->card}));
}

void OnFrame(ConnectionId id, const Frame& frame) {
  const std::optional<LinkKey> link = server.connections.at(id).link;
  if (!link) return OnHello(id, frame);
  // An unknown type costs only the frame; the link stays open.
  if (frame.type != kQifSignalFrame) {
    return LogMessage(kLogError, "Frame of unknown type %u from %s dropped", frame.type,
                      QifInterfaceName(link->first));
  }
  Signal signal = Signal::FromBytes(frame.body);
  if (!signal) return;
  if (IsLoopOnlyEvent(signal.event())) {
    return LogSignalError(signal, "Signal of event %d from %s dropped", signal.event(),
                          QifInterfaceName(link->first));
  }
  SignalHeader& header = signal.header();
  // Whatever destination card the process filled in is overwritten with the signal's own
  // OrgSrcCardNo.
  header.DstCardNo = header.OrgSrcCardNo;
  ForwardSignal(std::move(signal), header.DstProcessId);
}

void Accept(Fd socket, const SockAddr&) {
  // The callbacks capture this id and not a Connection, and look the connection up when they run.
  const ConnectionId id = ++server.last_id;
  Stream stream{
      std::move(socket),
      {.name = "QIF link",
       .on_data = ReceiveFrames(kMaxFrameFromClient, [id](const Frame& frame) { OnFrame(id, frame); }),
       .on_end = [id](StreamEnd end) { Close(id, end.text()); }}};
  if (!stream.is_open()) return;
  Connection& connection = server.connections[id];
  connection.stream = std::move(stream);
  // The hello has to arrive within kIntroductionTime, or the connection is closed.
  connection.hello_wait = NewTimeout([id] { Close(id, "no hello in time"); }, kIntroductionTime);
}

void Listen() {
  Fd socket = ListenTcp(SockAddr::Any(AF_INET, QifLinkPort()));
  // The server goes on without a listener; `links` then stays empty and SendToInterface returns
  // false.
  if (!socket) return LogMessage(kLogCritical, "Cannot listen for interfaces on port %u: %m", QifLinkPort());
  server.listener = TcpAcceptor{std::move(socket), "QIF listener", Accept};
}

// Replaces the whole state, so listener, connections and their timers go together, and ids start
// again from 1.
void Stop() { server = {}; }

}  // namespace

bool SendToInterface(QifInterface interface, uint8_t card, const Signal& signal) {
  const auto link = server.links.find(KeyOf(interface, card));
  if (link == server.links.end()) return false;
  // A frame of exactly kQifFrameLimit bytes is dropped too; the longest one sent is a byte
  // shorter.
  if (sizeof(FrameHeader) + signal.size() >= kQifFrameLimit) {
    // The interface process would give up its link over it.
    LogSignalError(signal, "Signal too long for %s dropped", QifInterfaceName(interface));
    return true;
  }
  return server.connections.at(link->second).stream.Send(MakeFrame(kQifSignalFrame, signal.bytes()));
}

}  // namespace core

void InterfaceSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return core::Listen();
    case TERMINATE_EVENT: return core::Stop();
    default: return LogSignalError(signal, "Unexpected signal in %s", __func__);
  }
}
