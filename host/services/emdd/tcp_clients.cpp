// The clients on the EMD port. It has no login, so it is open to this machine only. A client may stay silent
// for as long as it likes, listening for indications, but one that has begun a message must finish it in the
// time that the link ports give a first message.
#include <algorithm>
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/acceptor.h"
#include "lib/qsf/config.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/stream.h"
#include "lib/qsockaddr/socket.h"
#include "proto/signal/console.h"

namespace emdd {
namespace {

// A client's number is its card and port bytes, neither of which may look unset. Numbers go round, so that a
// late answer does not reach the next client, and no two clients share a port byte: some processes answer
// on the port alone.
constexpr unsigned kValuesOfAByte = 254;
constexpr unsigned kClientNumbers = kValuesOfAByte * kValuesOfAByte;
constexpr uint8_t kTcpClientCardType = 253;

// How long a message that has begun may take to end.
constexpr auto kMessageTime = kIntroductionTime;

struct Client {
  Stream stream;
  Timer unfinished;               // runs while a message has begun and not yet ended
  bool typed_at_console = false;  // the console then keeps a state for it, which goes when the client goes
};

struct Server {
  TcpAcceptor listener;
  std::map<unsigned, Client> clients;
  unsigned next_number = 0;
} server;

EmdOrigin OriginOf(unsigned number) {
  return {.process = APP_EMD_PROCESS_ID,
          .shelf = OwnShelf(),
          .card_type = kTcpClientCardType,
          .card = static_cast<uint8_t>(number / kValuesOfAByte),
          .port = static_cast<uint8_t>(number % kValuesOfAByte),
          .interface = 0};
}

void Forget(unsigned number) {
  const auto client = server.clients.find(number);
  if (client == server.clients.end()) return;
  if (client->second.typed_at_console) {
    Signal gone = NewSignal();
    SetOrigin(gone, OriginOf(number));
    SendSignal(std::move(gone), CMD_MODE_PROCESS_ID, CMD_MODE_PRIMITIVE, CMD_MODE_SOURCE_GONE_ind);
  }
  server.clients.erase(client);
}

void GiveUp(unsigned number) {
  LogMessage(kLogWarning, "Client %u is gone: a message unfinished after %lld s", number,
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kMessageTime).count()));
  Forget(number);
}

size_t Receive(unsigned number, ByteView received) {
  Client& client = server.clients[number];
  const auto* header = wire::View<EMDHeader>(received);
  if (header && header->length > kMaxEmdPayload) return Stream::kRefuse;
  auto request = ParseEmd(received);
  if (!request) {
    if (!client.unfinished) client.unfinished = NewTimeout([number] { GiveUp(number); }, kMessageTime);
    return 0;
  }
  DeleteTimer(client.unfinished);
  request->origin = OriginOf(number);
  if (request->event == CommandmodeEvent) client.typed_at_console = true;
  RouteRequest(*request);
  return sizeof(EMDHeader) + request->payload.size();
}

void Drop(unsigned number, StreamEnd end) {
  LogMessage(end.cause == StreamEnd::kClosedByPeer ? kLogDebug : kLogWarning, "Client %u is gone: %s", number,
             end.text());
  Forget(number);
}

bool PortInUse(unsigned number) {
  return std::ranges::any_of(server.clients, [number](const auto& client) {
    return client.first % kValuesOfAByte == number % kValuesOfAByte;
  });
}

void Accept(Fd socket, const SockAddr&) {
  if (server.clients.size() == kValuesOfAByte) {
    LogMessage(kLogWarning, "EMD client refused: %u clients are connected", kValuesOfAByte);
    return;
  }
  unsigned number = 0;
  do {
    number = server.next_number++ % kClientNumbers;
  } while (PortInUse(number));
  server.clients[number].stream =
      Stream{std::move(socket),
             {.name = "EMD client",
              .on_data = [number](ByteView received) { return Receive(number, received); },
              .on_end = [number](StreamEnd end) { Drop(number, end); },
              .max_queued = 8 << 20}};
}

}  // namespace

bool ListenForClients() {
  const ProcessScope scope{APP_EMD_PROCESS_ID};
  const int32_t configured = ConfigGetInt(kEmdPortKey, kDefaultEmdPort);
  const auto address = SockAddr::FromIpv4(kLoopbackIpv4, configured > 0 ? configured : kDefaultEmdPort);
  Fd socket = ListenTcp(address);
  if (!socket) {
    LogMessage(kLogCritical, "Cannot listen on %s: %m", q_sockaddr_to_str(address).c_str());
    return false;
  }
  server.listener = TcpAcceptor{std::move(socket), "EMD listener", Accept};
  return true;
}

void SendToTcpClient(const EmdOrigin& client, ByteView message) {
  if (client.card_type != kTcpClientCardType) return;
  const auto found = server.clients.find(client.card * kValuesOfAByte + client.port);
  if (found != server.clients.end()) found->second.stream.Send(message);
}

void SendToAllTcpClients(ByteView message) {
  for (auto& [number, client] : server.clients) client.stream.Send(message);
}

}  // namespace emdd
