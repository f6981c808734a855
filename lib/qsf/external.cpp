// Signals between programs: one datagram each, to the socket named after the receiving process.
#include "lib/qsf/external.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <map>

#include "lib/qsf/internal.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "lib/qsf/unix_socket.h"

namespace {

constexpr size_t kMaxWaitingSignals = 16384;  // for each receiver
constexpr int kMaxDatagramsInOnePass = 64;
constexpr int kLastChanceMilliseconds = 200;

struct Inbox {
  Fd socket;
  IoHandler readable;
};

// The socket is connected, because only then does epoll tell when the receiver has room again.
struct Outbox {
  Fd socket;
  IoHandler writable;
  SignalQueue waiting;
  bool overflowing = false;
};

struct Sockets {
  std::map<ProcessId, Inbox> inboxes;
  std::map<ProcessId, Outbox> outboxes;
};

Sockets& sockets() { return qsf::Immortal<Sockets>(); }

void Receive(int fd) {
  std::array<uint8_t, kMaxSignalLength + 1> buffer;  // one more, so that a cut datagram shows as too long
  for (int i = 0; i < kMaxDatagramsInOnePass; ++i) {
    const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
    if (size < 0) return;
    Signal signal = Signal::FromBytes(ByteView{buffer}.first(size));
    if (!signal) continue;
    if (IsLoopOnlyEvent(signal.event())) {
      LogSignalError(signal, "Datagram of event %d dropped", signal.event());
    } else if (IsProcessRegistered(signal.header().DstProcessId)) {
      DeliverSignal(std::move(signal));
    } else {
      LogSignalError(signal, "Datagram for a process of another program dropped");
    }
  }
}

enum class Outcome { kSent, kReceiverFull, kNoReceiver };

Outcome Transmit(const Fd& socket, const Signal& signal) {
  if (!socket) return Outcome::kNoReceiver;
  if (send(socket.get(), signal.bytes().data(), signal.size(), MSG_NOSIGNAL) >= 0) return Outcome::kSent;
  return errno == EAGAIN ? Outcome::kReceiverFull : Outcome::kNoReceiver;
}

Outcome TransmitOrReconnect(ProcessId to, Outbox& outbox, const Signal& signal) {
  const Outcome outcome = Transmit(outbox.socket, signal);
  if (outcome != Outcome::kNoReceiver) return outcome;

  // A receiver that has been restarted has a new socket under the old name.
  RemoveIOHandler(outbox.writable);
  outbox.socket = ConnectAbstractSocket(ExternalSocketName(to), SOCK_DGRAM);
  return Transmit(outbox.socket, signal);
}

void Flush(ProcessId to) {
  Outbox& outbox = sockets().outboxes[to];
  for (; !outbox.waiting.empty(); outbox.waiting.pop_front()) {
    const Outcome outcome = TransmitOrReconnect(to, outbox, outbox.waiting.front());
    if (outcome == Outcome::kNoReceiver)
      LogMessage(kLogDebug, "No program hosts process %u: signal dropped", to);
    if (outcome != Outcome::kReceiverFull) continue;
    if (!outbox.writable) {
      outbox.writable = RegisterIOHandler(
          outbox.socket.get(), EPOLLOUT, [to](uint32_t) { Flush(to); }, "external send");
    }
    return;
  }
  RemoveIOHandler(outbox.writable);
  outbox.overflowing = false;
}

bool AwaitRoom(const Outbox& outbox) {
  pollfd room{.fd = outbox.socket.get(), .events = POLLOUT};
  return poll(&room, 1, kLastChanceMilliseconds) > 0;
}

}  // namespace

std::string ExternalSocketName(ProcessId process) {
  return Format("qsf-%d", process + EnvironmentNumber("QSF_PORT_OFFSET", 0));
}

namespace qsf {

void OpenExternalSocket(ProcessId process) {
  Fd socket = BindAbstractSocket(ExternalSocketName(process), SOCK_DGRAM);
  if (!socket) return LogMessage(kLogCritical, "Cannot bind the socket of process %u: %m", process);
  Inbox& inbox = sockets().inboxes[process];
  inbox.socket = std::move(socket);
  const int fd = inbox.socket.get();
  inbox.readable = RegisterIOHandler(
      fd, EPOLLIN, [fd](uint32_t) { Receive(fd); }, "external receive");
}

void SendExternal(Signal signal) {
  const ProcessId to = signal.header().DstProcessId;
  if (sockets().inboxes.empty()) return LogMessage(kLogDebug, "Process %u is not here: signal dropped", to);
  if (signal.size() > kMaxSignalLength) return LogSignalError(signal, "Signal too long for a datagram");

  Outbox& outbox = sockets().outboxes[to];
  if (outbox.waiting.size() >= kMaxWaitingSignals) {
    if (!std::exchange(outbox.overflowing, true))
      LogSignalError(signal, "Receiver does not read: signals dropped");
    return;
  }
  outbox.waiting.push_back(std::move(signal));
  if (!outbox.writable) Flush(to);
}

void CloseExternalSockets() {
  for (const auto& [to, outbox] : sockets().outboxes) {
    while (!outbox.waiting.empty() && AwaitRoom(outbox)) Flush(to);
  }
  sockets() = {};
}

}  // namespace qsf
