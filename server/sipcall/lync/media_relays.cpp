// The media relays (the edge server's TURN service) and the credentials that the pool's media relay
// authentication service hands out for them. They go into the endpoint's TURN record, which the next
// channel allocation carries; a relay whose port is 0 is absent.
#include <charconv>

#include "server/sip/lookup.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/xml_path.h"

namespace sip {
namespace {

uint16_t PortOf(const std::optional<std::string>& text) {
  uint16_t port = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), port);
  return port;
}

// The relay keeps its address and takes the given port; without one it is absent.
void SetPort(SockAddr& relay, const std::optional<std::string>& port) {
  const uint16_t number = PortOf(port);
  relay = number ? relay.WithPort(number) : SockAddr{};
}

// A relay that waits for its host: no address yet, but the port of the answer.
bool AwaitsHost(const SockAddr& relay) { return relay.port() != 0 && q_sockaddr_is_any(relay); }

}  // namespace

LyncMediaRelayCredentials LyncParseMediaRelayCredentials(std::string_view body) {
  LyncMediaRelayCredentials answer;
  XmlPathParse(
      body,
      {
          {"response.credentialsResponse.credentials.username", answer.username},
          {"response.credentialsResponse.credentials.password", answer.password},
          {"response.credentialsResponse.mediaRelayList.mediaRelay.hostName", answer.host_name},
          {"response.credentialsResponse.mediaRelayList.mediaRelay.directIPAddress", answer.direct_address},
          {"response.credentialsResponse.mediaRelayList.mediaRelay.udpPort", answer.udp_port},
          {"response.credentialsResponse.mediaRelayList.mediaRelay.tcpPort", answer.tcp_port},
      });
  return answer;
}

void LyncRecvMediaRelayCredentials(SipEndpoint& endpoint, std::string_view body) {
  MrTurnRecord& relays = *(endpoint.turn_record = std::make_unique<MrTurnRecord>());
  const LyncMediaRelayCredentials answer = LyncParseMediaRelayCredentials(body);
  if (answer.direct_address) {
    relays.server = q_sockaddr_from_str(*answer.direct_address).value_or(SockAddr{});
    relays.second_server = relays.server;
  } else if (answer.host_name) {
    // Until the host is resolved, the relays hold only their ports.
    relays.server = relays.second_server = SockAddr::FromIpv4(0, 0);
    SipResolveAddress(*answer.host_name,
                      [user = endpoint.user_id](int status, const std::vector<SockAddr>& addresses) {
                        SipEndpointSetMediaRelays(user, status, addresses);
                      });
  }
  SetPort(relays.server, answer.udp_port);
  SetPort(relays.second_server, answer.tcp_port);
  relays.username = answer.username.value_or("");
  relays.password = answer.password.value_or("");
}

void SipEndpointSetMediaRelays(UserId user, int status, const std::vector<SockAddr>& addresses) {
  SipEndpoint* endpoint = SipEndpointFind(user);
  if (!endpoint || !endpoint->turn_record) return;
  MrTurnRecord& relays = *endpoint->turn_record;
  // A later answer of the relay service may have named its relays by address meanwhile.
  if (!AwaitsHost(relays.server) && !AwaitsHost(relays.second_server)) return;
  if (status != kResolved || addresses.empty()) {
    relays.server = {};
    relays.second_server = {};
    return;
  }
  for (SockAddr* relay : {&relays.server, &relays.second_server}) {
    if (AwaitsHost(*relay)) *relay = addresses.front().WithPort(relay->port());
  }
}

}  // namespace sip
