// The run of one HTTP request through the bridge server.
#include "webfront/httpbridge/bridge.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/qsf/text.h"
#include "proto/web/http_bridge.h"

namespace httpbridge {
namespace {

constexpr char kServerSoftware[] = "ZoltHTTPServer/1.0";
constexpr size_t kHeadLimit = 2048;
constexpr size_t kPageLimit = 512;
constexpr int kPollMs = 1000;

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// The full address of an abstract socket: the family, a NUL and the name padded with NULs, all 110 bytes,
// as the bridge server binds it.
sockaddr_un AbstractAddress(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
  return address;
}

std::string TextOf(const char* field, size_t size) { return std::string{field, strnlen(field, size)}; }

void WriteHead(Connection& connection, uint32_t status, std::string_view reason,
               std::string_view content_type, uint32_t length, std::string_view extra) {
  std::string head = Format("HTTP/1.1 %u %.*s\r\n", status, static_cast<int>(reason.size()), reason.data());
  head += Format("Content-Type: %.*s\r\n", static_cast<int>(content_type.size()), content_type.data());
  if (length == kBridgeLengthUnknown) {
    if (connection.http11) {
      connection.chunked = true;
      head += "Transfer-Encoding: chunked\r\n";
    }
  } else {
    head += Format("Content-Length: %lu\r\n", static_cast<unsigned long>(length));
  }
  char date[64];
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  strftime(date, sizeof(date), "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
  head += date;
  head += Format("Server: %s\r\n", kServerSoftware);
  // The head stays within its limit by whole lines of the extra text, so that it always ends in an empty
  // line.
  const size_t room = kHeadLimit - std::min(kHeadLimit, head.size() + 2);
  if (extra.size() > room) {
    const size_t line_end = extra.substr(0, room).rfind("\r\n");
    extra = line_end == std::string_view::npos ? std::string_view{} : extra.substr(0, line_end + 2);
  }
  head += extra;
  head += "\r\n";
  WriteOut(head);
  connection.state = State::kHeadSent;
}

void HttpSendBuffer(const Connection& connection, std::string_view bytes) {
  if (connection.chunked && connection.state == State::kHeadSent) {
    if (bytes.empty()) return;  // a chunk of length 0 is the last chunk
    WriteOut(Format("%zx\r\n", bytes.size()));
    WriteOut(bytes);
    WriteOut("\r\n");
  } else {
    WriteOut(bytes);
  }
}

// `ended` is true only after the server's end message or error page: a cut response must not look whole.
void CleanUp(Connection& connection, bool ended) {
  if (connection.socket) {
    shutdown(connection.socket.get(), SHUT_RDWR);
    connection.socket.reset();
  }
  if (ended && connection.chunked && connection.state == State::kHeadSent) WriteOut("0\r\n\r\n");
  connection.chunked = false;
}

void WriteErrorPage(Connection& connection, uint32_t status, std::string_view reason,
                    std::string_view explanation, std::string_view extra) {
  const int r = static_cast<int>(reason.size());
  std::string page = Format("<html><head><title>%.*s</title></head>\r\n", r, reason.data());
  page += Format("<body><h1>%u %.*s</h1></body>%.*s</html>\r\n", status, r, reason.data(),
                 static_cast<int>(explanation.size()), explanation.data());
  page.resize(std::min(page.size(), kPageLimit));
  WriteHead(connection, status, reason, "text/html", static_cast<uint32_t>(page.size()), extra);
  WriteOut(page);
}

int SendMsg2Server(const Connection& connection, uint32_t type, const void* body, size_t length) {
  if (!connection.socket) {
    std::fprintf(stderr, "%s - Invalied Socket\n", "SendMsg2Server");
    return -1;
  }
  if (type >= kBridgeTypeCount) {
    std::fprintf(stderr, "%s - Invalid Type: %u\n", "SendMsg2Server", type);
    return -1;
  }
  if (length > kBridgeMaxBody) {
    std::fprintf(stderr, "%s - Msg body is too large: %zu\n", "SendMsg2Server", length);
    return -1;
  }
  std::vector<uint8_t> message(sizeof(BridgeMessageHeader) + length);
  const BridgeMessageHeader header{.connection_id = connection.id,
                                   .type = type,
                                   .body_length = static_cast<uint16_t>(length),
                                   .reserved = {}};
  std::memcpy(message.data(), &header, sizeof(header));
  if (length) std::memcpy(message.data() + sizeof(header), body, length);
  const ssize_t sent = send(connection.socket.get(), message.data(), message.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(message.size()) ? static_cast<int>(length) : -1;
}

enum class Parsed { kGoOn, kEnded, kError };

Parsed ParserBoaMsgFromServer(Connection& connection, const BridgeMessageHeader& header,
                              std::string_view body) {
  switch (header.type) {
    case kBridgeHead: {
      BridgeHead head{};
      std::memcpy(&head, body.data(), std::min(body.size(), sizeof(head)));
      const std::string_view extra = body.size() > sizeof(head) ? body.substr(sizeof(head)) : "";
      WriteHead(connection, head.status, TextOf(head.reason, sizeof(head.reason)),
                TextOf(head.content_type, sizeof(head.content_type)), head.content_length,
                extra.substr(0, strnlen(extra.data(), extra.size())));
      return Parsed::kGoOn;
    }
    case kBridgeBody: HttpSendBuffer(connection, body); return Parsed::kGoOn;
    case kBridgeEnd: CleanUp(connection, true); return Parsed::kEnded;
    case kBridgeErrorPage: {
      BridgeErrorPage page{};
      std::memcpy(&page, body.data(), std::min(body.size(), sizeof(page)));
      const std::string_view extra = body.size() > sizeof(page) ? body.substr(sizeof(page)) : "";
      WriteErrorPage(connection, page.status, TextOf(page.reason, sizeof(page.reason)),
                     TextOf(page.explanation, sizeof(page.explanation)),
                     extra.substr(0, strnlen(extra.data(), extra.size())));
      CleanUp(connection, true);
      return Parsed::kEnded;
    }
    default:
      std::fprintf(stderr, "%s - Invalid Msg Type %u ConnectionId: %u\n", "ParserBoaMsgFromServer",
                   header.type, header.connection_id);
      return Parsed::kError;
  }
}

// Reads what the socket holds and hands on each complete message. Partial messages wait in `pending`.
Parsed ReceiveFromServer(Connection& connection, std::vector<uint8_t>& pending) {
  uint8_t chunk[4096];
  const ssize_t got = recv(connection.socket.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
  if (got <= 0) return Parsed::kError;  // poll reported input: nothing now means the server is gone
  pending.insert(pending.end(), chunk, chunk + got);
  while (pending.size() >= sizeof(BridgeMessageHeader)) {
    BridgeMessageHeader header{};
    std::memcpy(&header, pending.data(), sizeof(header));
    if (header.body_length > kBridgeMaxBody) {
      while (recv(connection.socket.get(), chunk, sizeof(chunk), MSG_DONTWAIT) > 0) {
      }
      pending.clear();
      return Parsed::kError;
    }
    const size_t total = sizeof(header) + header.body_length;
    if (pending.size() < total) break;
    const std::string_view body{reinterpret_cast<const char*>(pending.data()) + sizeof(header),
                                header.body_length};
    const Parsed parsed = ParserBoaMsgFromServer(connection, header, body);
    if (parsed != Parsed::kGoOn) return parsed;
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(total));
  }
  return Parsed::kGoOn;
}

void PollMsgFromServer(Connection& connection) {
  std::vector<uint8_t> pending;
  for (;;) {
    pollfd watched{.fd = connection.socket.get(), .events = POLLIN, .revents = 0};
    const int ready = poll(&watched, 1, kPollMs);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "\n poll err\n, __FUNCTION__");
      break;
    }
    // Input that came with the hang-up is read first: it may hold the end of the response.
    if (!(watched.revents & POLLIN)) {
      std::fprintf(stderr, "%s - Error! revents = %d\n", "PollMsgFromServer", watched.revents);
      break;
    }
    if (ReceiveFromServer(connection, pending) != Parsed::kGoOn) break;
  }
  CleanUp(connection, false);
}

bool Connect(Connection& connection) {
  connection.socket = Fd{socket(AF_UNIX, SOCK_STREAM, 0)};
  if (!connection.socket) {
    std::perror("socket");
    return false;
  }
  const std::string own_name = Format("%s_%u", kHttpBridgeServerName, connection.id);
  const sockaddr_un own = AbstractAddress(own_name);
  if (bind(connection.socket.get(), reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0) {
    std::perror(own_name.c_str());
    return false;
  }
  const sockaddr_un server = AbstractAddress(kHttpBridgeServerName);
  if (connect(connection.socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
    std::perror("Socket");
    return false;
  }
  // Any process may bind an abstract name: the request and its answer are only for the bridge server, which
  // runs as this program's own user.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(connection.socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      !IsBridgeServerUser(peer.uid, geteuid())) {
    std::fprintf(stderr, "%s - the socket's owner, uid %d, is not the bridge server\n", "Connect",
                 static_cast<int>(peer.uid));
    connection.socket.reset();
    return false;
  }
  return true;
}

}  // namespace

bool IsBridgeServerUser(uid_t peer, uid_t own) { return peer == own || peer == 0; }

void ProcessRequest(const Request& request) {
  Connection connection;
  connection.id = static_cast<uint32_t>(getpid());
  if (!EqualsIgnoreCase(request.method, "GET") && !EqualsIgnoreCase(request.method, "POST")) {
    WriteErrorPage(connection, 501, "Not Implemented",
                   "The server does not support the functionality required to fulfill the request.", "");
  } else if (!EqualsIgnoreCase(request.protocol, "HTTP/1.0") &&
             !EqualsIgnoreCase(request.protocol, "HTTP/1.1")) {
    WriteErrorPage(connection, 400, "Bad request",
                   "The request could not be understood by the server due to malformed syntax.", "");
  } else if (connection.http11 = EqualsIgnoreCase(request.protocol, "HTTP/1.1"); Connect(connection)) {
    BridgeRequest body{};
    std::memcpy(body.script_name, request.script_name.data(),
                std::min(request.script_name.size(), sizeof(body.script_name) - 1));
    std::memcpy(body.query_string, request.query_string.data(),
                std::min(request.query_string.size(), sizeof(body.query_string) - 1));
    connection.state = State::kRequestReady;
    if (SendMsg2Server(connection, kBridgeRequest, &body, sizeof(body)) < 0) {
      std::fprintf(stderr, "%s - SendMsg2Server fail %d\n", "ProcessRequest", connection.socket.get());
    }
    PollMsgFromServer(connection);
  }
  std::fflush(stdout);
}

}  // namespace httpbridge
