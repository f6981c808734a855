// logd, the log daemon on a PC: it collects the records of all programs and hands them out to logctl.
#include <cstring>
#include <map>

#include "host/services/logd/control_protocol.h"
#include "host/services/logd/log_store.h"
#include "lib/qsf/frame.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/process.h"
#include "lib/qsf/unix_socket.h"
#include "lib/qsockaddr/socket.h"

namespace logd {
namespace {

constexpr size_t kMaxRequestLength = 128;
constexpr size_t kMaxClients = 16;
constexpr int kRecordsAtOnce = 1024;  // so that a flood does not keep logctl waiting

class Daemon {
 public:
  bool Start();

 private:
  void ReceiveRecords();
  bool Listen(const SockAddr& address);
  bool SetBind(std::string_view address);
  void Accept();
  Bytes Answer(const Frame& request, const SockAddr& peer);

  LogStore store_;
  Fd records_;
  IoHandler on_record_;
  SockAddr bound_;
  Fd listener_;
  IoHandler on_connection_;
  std::map<uint64_t, Stream> clients_;
  uint64_t last_client_ = 0;
};

bool Daemon::Start() {
  records_ = BindAbstractSocket(kLogSocketName, SOCK_DGRAM);
  if (!records_) return false;
  on_record_ = RegisterIOHandler(
      records_.get(), EPOLLIN, [this](uint32_t) { ReceiveRecords(); }, "records");
  return Listen(SockAddr::FromIpv4(kLoopbackIpv4));
}

void Daemon::ReceiveRecords() {
  uint8_t datagram[sizeof(LogRecordHeader) + kMaxLogTextLength + 1];  // one more shows an over-long record
  for (int i = 0; i < kRecordsAtOnce; ++i) {
    const ssize_t length = recv(records_.get(), datagram, sizeof datagram, 0);
    if (length < 0) return;
    store_.Receive({datagram, static_cast<size_t>(length)});
  }
}

bool Daemon::Listen(const SockAddr& address) {
  on_connection_ = {};
  listener_.reset();  // the old and the new address may overlap
  listener_ = ListenTcp(address.WithPort(kLogControlPort));
  if (!listener_) return false;
  bound_ = address;
  on_connection_ = RegisterIOHandler(
      listener_.get(), EPOLLIN, [this](uint32_t) { Accept(); }, "control");
  return true;
}

// Only addresses that include the loopback one: no other could be taken back.
bool Daemon::SetBind(std::string_view text) {
  const std::optional<SockAddr> address = q_sockaddr_from_str(text);
  if (!address || !(q_sockaddr_is_any(*address) || address->ipv4() == kLoopbackIpv4)) return false;
  if (Listen(*address)) return true;
  Listen(bound_);
  return false;
}

void Daemon::Accept() {
  SockAddr peer;
  Fd socket = AcceptConnection(listener_, &peer);
  if (!socket) return;
  if (clients_.size() == kMaxClients) clients_.erase(clients_.begin());
  const uint64_t id = ++last_client_;
  const auto on_frame = [this, id, peer](const Frame& request) {
    clients_.at(id).Send(Answer(request, peer));
  };
  clients_[id] = Stream{std::move(socket),
                        {.name = "logctl",
                         .on_data = ReceiveFrames(kMaxRequestLength, on_frame),
                         .on_end = [this, id](StreamEnd) { clients_.erase(id); },
                         .max_queued = kMaxLogAnswerLength}};
}

Bytes Daemon::Answer(const Frame& request, const SockAddr& peer) {
  ReceiveRecords();  // what was logged before the request belongs into the answer
  switch (request.type) {
    case LOG_DUMP_req: return MakeFrame(LOG_CONTROL_cfm, wire::AsBytes(store_.records().Text()));
    case LOG_DUMP_MESSAGES_req: return MakeFrame(LOG_CONTROL_cfm, wire::AsBytes(store_.messages().Text()));
    case LOG_SET_BIND_req:
      return MakeFrame(peer.is_loopback() && SetBind(wire::AsText(request.body)) ? LOG_CONTROL_cfm
                                                                                 : LOG_CONTROL_rej);
    default: return MakeFrame(LOG_CONTROL_rej);
  }
}

}  // namespace
}  // namespace logd

int main() {
  QSFInit("logd");
  logd::Daemon daemon;
  if (!daemon.Start()) {
    LogMessage(kLogCritical, "Cannot listen: %s", std::strerror(errno));
    return 1;
  }
  return QSFMain();
}
