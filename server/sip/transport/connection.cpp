/*
 * Carries SIP messages over TCP and TLS streams, from the opening or accepting of a connection to
 * its end. A job to send finds its connection by transport id or by key, and waits in its queue
 * until the connect and any TLS handshake are done. Received bytes pass through TLS, if used, and
 * then the framer, which cuts them into messages for SipReceive. Three tables are shared by all of
 * this: one owns the connections by id, the others lead to those ids. A failed send or a received
 * message may delete the connection in mid-call, so code that goes on afterwards keeps the id and
 * looks it up again.
 */
#include "server/sip/transport/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <deque>
#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/stream.h"
#include "lib/qsockaddr/socket.h"
#include "server/core/sockets.h"
#include "server/sip/config.h"
#include "server/sip/transport/framer.h"
#include "server/sip/transport/refusal.h"
#include "server/sip/transport/tls.h"
#include "server/sip/transport/trace.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/endpoint/registration.h"

namespace sip {
namespace {

// Also the time that one message has to arrive whole; see NoteMessageInProgress.
constexpr std::chrono::seconds kIdleTime = 120s;
constexpr std::chrono::seconds kSetUpTime = 40s;  // for connecting and the TLS handshake
// TCP_USER_TIMEOUT takes milliseconds, so the type makes count() give 10000. The kernel then ends
// a connection whose sent data stays unacknowledged for 10 s, well before the idle time would.
constexpr std::chrono::milliseconds kUserTimeout = 10s;

// What makes a connection reusable for a job. For connections that we open, the owner is 0 unless
// each user has a port of its own, so users share one to the same peer.
struct ConnectionKey {
  SockAddr peer;
  UserId owner = 0;
  TransportKind kind = TransportKind::kTcp;

  bool operator==(const ConnectionKey&) const = default;
};

struct KeyHash {
  size_t operator()(const ConnectionKey& key) const {
    // The kind is left out: TCP and TLS to one peer get the same hash, and operator== tells them
    // apart.
    return std::hash<SockAddr>{}(key.peer) * 31 + key.owner;
  }
};

// The stream's handlers and the TLS session hold a reference to this object, so it must stay at
// one address for its whole life; by_id therefore keeps it behind a pointer.
struct SipConnection : SipTransport {
  explicit SipConnection(const ConnectionKey& connection_key)
      : SipTransport(connection_key.kind), key(connection_key), peer_name(q_sockaddr_to_str(key.peer)) {}

  const ConnectionKey key;
  const std::string peer_name;
  std::string local_host;  // the address of `local`, as Via and Contact give it
  bool connecting = false;
  std::optional<std::chrono::seconds> message_left;  // to the end of the message in progress
  std::deque<SipSendJob> pending;
  StreamFramer framer;
  Stream stream;
  std::unique_ptr<TlsSession> tls;  // goes before the stream, which takes its last record
};

// by_key holds the latest connection for a key; an older one with the same key can still be found
// by its id. by_owner has no entries for owner 0.
struct Connections {
  std::unordered_map<TransportId, std::unique_ptr<SipConnection>> by_id;
  std::unordered_map<ConnectionKey, TransportId, KeyHash> by_key;
  std::unordered_multimap<UserId, TransportId> by_owner;
};

Connections& connections() { return qsf::Immortal<Connections>(); }

SipConnection* FindConnection(TransportId id) {
  const auto entry = connections().by_id.find(id);
  return entry == connections().by_id.end() ? nullptr : entry->second.get();
}

SipConnection* FindConnection(const ConnectionKey& key) {
  const auto entry = connections().by_key.find(key);
  return entry == connections().by_key.end() ? nullptr : FindConnection(entry->second);
}

// Ends a connection and fails the jobs that still wait on it. The reference is dead afterwards,
// which is why the id and the registration flag are copied first.
void SipConnectionDelete(SipConnection& connection) {
  Connections& all = connections();
  const TransportId id = connection.id;
  const bool carried_registration = connection.carries_registration;
  for (const SipSendJob& job : connection.pending) job.Finish(SendResult::kFailed);
  // A later connection with the same key may have taken over the entry, which must then stay.
  if (FindConnection(connection.key) == &connection) all.by_key.erase(connection.key);
  for (auto [entry, end] = all.by_owner.equal_range(connection.key.owner); entry != end; ++entry) {
    if (entry->second != id) continue;
    all.by_owner.erase(entry);
    break;
  }
  all.by_id.erase(id);
  // Told last, when the tables no longer lead to the dead connection.
  if (carried_registration) SipEndpointConnectionFailed(id);
}

// Raises the idle time but does not cut a longer one that was set elsewhere.
void NoteTraffic(SipConnection& connection) { connection.idle = std::max(connection.idle, kIdleTime); }

// A failure deletes the connection.
bool SipConnectionSend(SipConnection& connection, std::string_view text) {
  // TLS text is traced here because on the wire it can no longer be read.
  if (connection.tls) {
    SipTraceSend(connection.local, connection.key.peer, TraceDirection::kSent, text);
    if (connection.tls->Send(text)) return true;
  } else {
    if (connection.stream.Send(wire::AsBytes(text))) return true;
    LogMessage(kLogError, "SIP TCP send to %s failed: %s", connection.peer_name.c_str(), strerror(errno));
  }
  SipConnectionDelete(connection);
  return false;
}

// The first setting that applies wins. With none of the special cases, a localport of 5070 gives
// 5070 for TCP and 5071 for TLS; a localport equal to kSipPort gives 0 for both.
uint16_t ContactPort(const SipConnection& connection) {
  const SipConfig& config = Config();
  if (config.tcp_contact_ephemeral_port) return connection.local.port();
  if (config.separate_endpoint_ports) return SipUserPort(connection.key.owner);
  if (config.localport == kSipPort) return 0;
  return config.localport + (connection.tls ? 1 : 0);
}

// The name that the server's certificate must have.
const std::string& HostOf(const SipSendJob& job) {
  // Needs at least one target; the first is the one being tried.
  const SipTarget& target = job.targets.entries.front();
  return target.name.empty() ? target.host : target.name;
}

// kFailed does not tell whether the connection is still there: an empty text leaves it up, a
// failed send deletes it.
SendResult SipConnectionSendMessage(SipConnection& connection, SipSendJob& job) {
  const bool by_name = connection.tls && TlsHasHostCertificate() && !Config().hostname.empty();
  const std::string text =
      SipFinishMessage(*job.message, {connection.kind, by_name ? Config().hostname : connection.local_host,
                                      connection.local.port(), ContactPort(connection)});
  if (text.empty() || !SipConnectionSend(connection, text)) return SendResult::kFailed;
  NoteTraffic(connection);
  connection.keep_alive.silence = 0s;
  return SendResult::kSent;
}

void SipConnectionFlushPending(SipConnection& connection) {
  const TransportId id = connection.id;
  // Cleared before the loop, so that a job which arrives during the flush is sent at once instead
  // of joining the queue.
  connection.connecting = false;
  connection.idle = kIdleTime;
  while (FindConnection(id) && !connection.pending.empty()) {
    // Taken out of the queue before it is sent: should the send fail, SipConnectionDelete finishes
    // the jobs still queued, and this one must not be finished twice.
    SipSendJob job = std::move(connection.pending.front());
    connection.pending.pop_front();
    if (job.is_wanted()) job.Finish(SipConnectionSendMessage(connection, job));
  }
}

// No message leaves unless the certificate names its server.
void OnHandshakeDone(SipConnection& connection) {
  // Jobs for different hosts can share a connection when their names lead to the same address and
  // port. If the certificate names a.example but not b.example, the jobs for b.example fail here
  // and the others still leave.
  for (SipSendJob& job : std::exchange(connection.pending, {})) {
    if (connection.tls->SipTlsVerifyTarget(HostOf(job))) {
      connection.pending.push_back(std::move(job));
    } else {
      job.Finish(SendResult::kFailed);
    }
  }
  if (connection.pending.empty()) return SipConnectionDelete(connection);
  SipConnectionFlushPending(connection);
}

// Once connected a socket keeps its address.
void NoteLocalAddress(SipConnection& connection, int socket) {
  connection.local = q_sockaddr_socket_local(socket);
  connection.local_host = q_sockaddr_to_str_no_port(connection.local);
}

void OnConnected(SipConnection& connection) {
  NoteLocalAddress(connection, connection.stream.fd());
  if (connection.kind == TransportKind::kTcp) return SipConnectionFlushPending(connection);
  // `connecting` stays set until the handshake is done, so further jobs keep queueing. The queue
  // has a front here: SipStreamSend adds the job right after it has opened the connection.
  connection.tls = std::make_unique<TlsSession>(
      connection.peer_name, HostOf(connection.pending.front()),
      [&connection](ByteView records) { return connection.stream.Send(records); });
  if (!connection.tls->Start()) SipConnectionDelete(connection);
}

// The rest of the stream cannot be cut into messages: the sender learns why, and the connection ends.
void RefuseStream(SipConnection& connection) {
  const bool too_large = connection.framer.fault() == StreamFramer::Fault::kTooLarge;
  const std::string answer =
      SipRefusal(connection.framer.faulty_header(), too_large ? SIP_MESSAGE_TOO_LARGE : SIP_BAD_REQUEST);
  if (!answer.empty() && !SipConnectionSend(connection, answer)) return;  // that has ended it already
  SipConnectionDelete(connection);
}

// However its bytes trickle in, a message must be whole within the receive time of its first one.
void NoteMessageInProgress(SipConnection& connection) {
  // The time starts once and later bytes do not renew it. A peer that sends a byte each second
  // keeps the idle time at 120 s, yet its unfinished message still runs out.
  if (!connection.framer.in_message()) {
    connection.message_left.reset();
  } else if (!connection.message_left) {
    connection.message_left = kIdleTime;
  }
}

void SipStreamParse(TransportId id, std::string_view bytes) {
  SipConnection* connection = FindConnection(id);
  // The handshake may just have deleted the connection, or may still be going on, when there is no
  // text to parse.
  if (!connection || connection->connecting) return;
  NoteTraffic(*connection);
  // The framer cuts the bytes where they lie, so a message is read there or in the framer's buffer, and
  // SipReceive reads it before anything it does may end the connection. A message may be the end of the
  // connection that brought it, and with it of the framer.
  connection->framer.Add(bytes);
  for (; connection; connection = FindConnection(id)) {
    const auto message = connection->framer.Next();
    if (!message && connection->framer.fault() != StreamFramer::Fault::kNone)
      return RefuseStream(*connection);
    if (!message) return NoteMessageInProgress(*connection);
    // The next message, if part of it is here already, gets a time of its own.
    connection->message_left.reset();
    if (connection->tls)
      SipTraceSend(connection->local, connection->key.peer, TraceDirection::kReceived, *message);
    SipReceive(*message, *connection, connection->key.peer);
  }
}

void OnData(SipConnection& connection, ByteView bytes) {
  // OnHandshakeDone and SipStreamParse may both delete the connection, so from there on the
  // reference may be used only after a look-up by id has succeeded.
  const TransportId id = connection.id;
  if (!connection.tls) return SipStreamParse(id, wire::AsText(bytes));

  std::string text;
  const bool open = connection.tls->Receive(bytes, text);
  if (open && connection.connecting && connection.tls->established()) OnHandshakeDone(connection);
  // Parsed even when the session has just closed, as the last bytes may hold whole messages.
  SipStreamParse(id, text);
  if (!open && FindConnection(id)) SipConnectionDelete(connection);
}

void OnEnd(SipConnection& connection, StreamEnd end) {
  const char* const peer = connection.peer_name.c_str();
  if (connection.connecting && connection.tls) {
    LogMessage(kLogError, "TCP connection to %s failed during TLS handshake: %s", peer, end.text());
  } else if (connection.connecting) {
    LogMessage(kLogError, "Error connecting to %s: %s", peer, end.text());
  } else if (end.cause == StreamEnd::kFailed) {
    LogMessage(kLogNotice, "TCP/TLS connection to %s closed: %s", peer, end.text());
  } else {
    LogMessage(kLogDebug, "TCP/TLS connection to %s closed", peer);
  }
  SipConnectionDelete(connection);
}

SipConnection& NewConnection(const ConnectionKey& key, Fd socket, bool connecting) {
  auto created = std::make_unique<SipConnection>(key);
  SipConnection& connection = *created;
  connection.connecting = connecting;
  // Bytes of the handshake do not renew the set-up time, so connecting and handshake must fit into
  // these 40 s together.
  connection.idle = connecting ? kSetUpTime : kIdleTime;
  NoteLocalAddress(connection, socket.get());

  Stream::Options options{.name = key.kind == TransportKind::kTls ? "SIP TLS IO" : "SIP TCP IO"};
  // OnData may destroy the connection, so what follows it uses nothing but the argument.
  options.on_data = [&connection](ByteView bytes) {
    OnData(connection, bytes);
    SipTransactionRun();
    // All bytes count as taken, since the framer keeps an unfinished message itself.
    return bytes.size();
  };
  options.on_end = [&connection](StreamEnd end) {
    OnEnd(connection, end);
    SipTransactionRun();
  };
  if (connecting) {
    options.on_connected = [&connection] {
      OnConnected(connection);
      SipTransactionRun();
    };
  }
  connection.stream = Stream{std::move(socket), std::move(options)};

  // Replaces the entry of an earlier connection with this key; that one lives on under its id.
  connections().by_key[key] = connection.id;
  if (key.owner != 0) connections().by_owner.emplace(key.owner, connection.id);
  connections().by_id[connection.id] = std::move(created);
  return connection;
}

SipConnection* Connect(const ConnectionKey& key) {
  const std::string peer = q_sockaddr_to_str(key.peer);
  LogMessage(kLogDebug, "Connecting to %s", peer.c_str());
  Fd fd{socket(key.peer.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!fd) {
    LogMessage(kLogCritical, "socket protocol:%d %s", key.peer.family(), strerror(errno));
    return nullptr;
  }
  SetSocketQos(fd.get(), key.peer.family(), Config().tos, Config().vlan_cos);
  if (!SetSocketOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeout.count()))
    LogMessage(kLogCritical, "Set TCP_USER_TIMEOUT failed: %s", strerror(errno));
  // On a non-blocking socket EINPROGRESS is the normal result; success or failure is then reported
  // through on_connected or on_end.
  if (connect(fd.get(), key.peer.native(), q_sockaddr_len(key.peer)) != 0 && errno != EINPROGRESS) {
    LogMessage(kLogError, "Error connecting to %s %s", peer.c_str(), strerror(errno));
    return nullptr;
  }
  return &NewConnection(key, std::move(fd), true);
}

// A transport named by the job goes before the destination, and one of the wrong kind fails the
// job rather than opening another connection.
SipConnection* ConnectionFor(const SipSendJob& job, const SockAddr& destination) {
  if (SipTransport* given = SipTransportFind(job.transport)) {
    // Every transport but a UDP socket is a connection, and a stream's kind is never UDP.
    if (given->kind == job.targets.kind) return static_cast<SipConnection*>(given);
    LogTransportMismatch(job.targets.kind, given->kind);
    return nullptr;
  }
  const ConnectionKey key{destination, Config().separate_endpoint_ports ? job.user : 0, job.targets.kind};
  // A job without a user does not borrow a connection found by key, and a new one is opened only
  // for a user whose endpoint exists.
  if (SipConnection* existing = FindConnection(key); existing && job.user != 0) return existing;
  return SipEndpointFind(job.user) ? Connect(key) : nullptr;
}

}  // namespace

SendResult SipStreamSend(SipSendJob& job, const SockAddr& destination) {
  SipConnection* connection = ConnectionFor(job, destination);
  if (!connection) return SendResult::kFailed;
  job.UseTransport(connection->id);
  if (connection->connecting) {
    job.Keep();
    connection->pending.push_back(std::move(job));
    return SendResult::kPending;
  }
  // The connection may have been set up for another host at this address, so its certificate is
  // checked against this job's host too. A mismatch fails the job and leaves the connection up.
  if (connection->tls && !connection->tls->SipTlsVerifyTarget(HostOf(job))) return SendResult::kFailed;
  return SipConnectionSendMessage(*connection, job);
}

// Such a connection is plain TCP and up from the start: it skips the set-up time and its bytes are
// parsed at once.
void SipTcpAccepted(Fd fd, const SockAddr& peer, UserId owner) {
  LogMessage(kLogDebug, "Accepted connection from %s", q_sockaddr_to_str(peer).c_str());
  SetSocketQos(fd.get(), peer.family(), Config().tos, Config().vlan_cos);
  NewConnection({peer, owner, TransportKind::kTcp}, std::move(fd), false);
}

void SipConnectionsAge() {
  std::vector<TransportId> expired;
  std::vector<TransportId> too_slow;
  for (const auto& [id, connection] : connections().by_id) {
    // Compared before it is lowered: an idle time of 120 s reaches 0 after 120 calls and expires
    // at the 121st. Ids are only collected here, because deleting would invalidate the iterator of
    // the map being walked.
    if (connection->idle-- == 0s) {
      // Idle time is tested first, so a peer that falls silent within a message ends here; the
      // other list gets those that kept sending but did not finish.
      expired.push_back(id);
    } else if (connection->message_left && (*connection->message_left)-- == 0s) {
      too_slow.push_back(id);
    }
  }
  for (const TransportId id : expired) {
    SipConnection& connection = *FindConnection(id);
    OnEnd(connection, connection.connecting ? StreamEnd{StreamEnd::kFailed, ETIMEDOUT} : StreamEnd{});
  }
  for (const TransportId id : too_slow) {
    SipConnection& connection = *FindConnection(id);
    LogMessage(kLogError, "SIP TCP receive from %s timed out in a message", connection.peer_name.c_str());
    SipConnectionDelete(connection);
  }
}

// Leaves the idle time and the silence as they are, so our own keep-alives do not prolong the life
// of a connection whose peer sends nothing. A failed send deletes the connection.
bool SipConnectionSendText(TransportId id, std::string_view text) {
  SipConnection* connection = FindConnection(id);
  return connection && !connection->connecting && SipConnectionSend(*connection, text);
}

bool SipConnectionSendCrlf(TransportId id) { return SipConnectionSendText(id, "\r\n\r\n"); }

// Searches afresh each time because SipConnectionDelete erases the entry found, which also ends
// the loop. Connections shared under owner 0 are not touched.
void SipConnectionsCloseForUser(UserId user) {
  auto& owned = connections().by_owner;
  for (auto entry = owned.find(user); entry != owned.end(); entry = owned.find(user))
    SipConnectionDelete(*FindConnection(entry->second));
}

// Goes past SipConnectionDelete, so waiting jobs get no Finish and no endpoint hears of a lost
// registration connection.
void SipConnectionsCloseAll() { connections() = {}; }

}  // namespace sip
