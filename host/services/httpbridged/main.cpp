// httpbridged, the bridge server on a PC: it owns the socket that the httpbridge CGI asks, and answers each
// request for its script name. No process of this system serves a page through the bridge, so every name gets
// the "Not Found" page.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <map>

#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "lib/qsf/stream.h"
#include "proto/web/http_bridge.h"

namespace httpbridged {
namespace {

constexpr size_t kMaxClients = 64;  // CGI runs at once; the oldest goes when one more comes
constexpr uint32_t kNotFound = 404;

// The CGI connects with the whole address, NUL padding included, and an abstract name is matched with its
// length: so it is bound the same way.
Fd Listen() {
  Fd listener{socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!listener) return listener;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kHttpBridgeServerName, std::strlen(kHttpBridgeServerName));
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0)
    return {};
  return listener;
}

template <typename Body>
Bytes Message(uint32_t connection_id, BridgeMessageType type, const Body& body) {
  const BridgeMessageHeader header{
      .connection_id = connection_id, .type = type, .body_length = sizeof(Body), .reserved = {}};
  Bytes message(sizeof(header) + sizeof(body));
  std::memcpy(message.data(), &header, sizeof(header));
  std::memcpy(message.data() + sizeof(header), &body, sizeof(body));
  return message;
}

// The page names no part of the request, so that nothing of it is shown back as HTML.
Bytes NotFound(uint32_t connection_id) {
  BridgeErrorPage page{};
  page.status = kNotFound;
  std::strncpy(page.reason, "Not Found", sizeof(page.reason) - 1);
  std::strncpy(page.explanation, "The requested URL was not found on this server.",
               sizeof(page.explanation) - 1);
  return Message(connection_id, kBridgeErrorPage, page);
}

class Server {
 public:
  bool Start();

 private:
  void Accept();
  size_t Receive(uint64_t client, ByteView received);

  Fd listener_;
  IoHandler on_connection_;
  std::map<uint64_t, Stream> clients_;
  uint64_t last_client_ = 0;
};

bool Server::Start() {
  listener_ = Listen();
  if (!listener_) return false;
  on_connection_ = RegisterIOHandler(
      listener_.get(), EPOLLIN, [this](uint32_t) { Accept(); }, "bridge");
  return true;
}

void Server::Accept() {
  Fd socket{accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
  if (!socket) return;
  if (clients_.size() == kMaxClients) clients_.erase(clients_.begin());
  const uint64_t id = ++last_client_;
  clients_[id] = Stream{std::move(socket),
                        {.name = "httpbridge",
                         .on_data = [this, id](ByteView received) { return Receive(id, received); },
                         .on_end = [this, id](StreamEnd) { clients_.erase(id); }}};
}

// One request a connection; the CGI closes it once the page is written.
size_t Server::Receive(uint64_t client, ByteView received) {
  BridgeMessageHeader header;
  if (received.size() < sizeof(header)) return 0;
  std::memcpy(&header, received.data(), sizeof(header));
  if (header.type != kBridgeRequest || header.body_length != sizeof(BridgeRequest)) {
    LogMessage(kLogWarning, "Refuses a bridge message of type %u with %u bytes", header.type,
               header.body_length);
    return Stream::kRefuse;
  }
  const size_t length = sizeof(header) + header.body_length;
  if (received.size() < length) return 0;
  BridgeRequest request;
  std::memcpy(&request, received.data() + sizeof(header), sizeof(request));
  request.script_name[sizeof(request.script_name) - 1] = '\0';
  LogMessage(kLogInfo, "No page %s for the bridge's connection %u", request.script_name,
             header.connection_id);
  clients_.at(client).Send(NotFound(header.connection_id));
  return length;
}

}  // namespace
}  // namespace httpbridged

int main() {
  QSFInit("httpbridged");
  httpbridged::Server server;
  if (!server.Start()) {
    LogMessage(kLogCritical, "Cannot listen: %s", std::strerror(errno));
    return 1;
  }
  return QSFMain();
}
