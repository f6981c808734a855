/*
 * Sends keep-alives from a one-second tick, by one of two methods. For OPTIONS,
 * SipKeepAliveDestAdd fills a transport's destination list, and the tick counts each entry's
 * silence, sends, and drops those that were not added again in time. CRLF needs only the
 * transport's own silence count. SipKeepAliveMethodInit has to run first: until then keep_alive_on
 * is false and the other two entry points do nothing.
 */
#include "server/sip/transport/keep_alive.h"

#include "lib/qsf/log.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transport/connection.h"

namespace sip {
namespace {

bool keep_alive_on = false;

// At most one goes out on a transport in a second.
void TickOptions(SipTransport& transport) {
  const auto interval = Config().nat_keepalive_interval;
  auto& destinations = transport.keep_alive.destinations;
  for (auto destination = destinations.begin(); destination != destinations.end();) {
    if (destination->silence++ < interval) {
      // With an interval of 30 s and an expiry of 3600 s, counts 1 to 119 send and the 120th drops
      // the destination, unless a registration has renewed it.
      ++destination;
    } else if (++destination->count * interval < Config().registration_expire) {
      destination->silence = 0s;
      // Entries behind this one are not counted in this tick, so two that fall due together go out
      // in successive seconds.
      return SendOptions(transport, *destination);
    } else {
      LogMessage(kLogDebug, "remove keep alive dest %s|%d", destination->host.c_str(), destination->port);
      destination = destinations.erase(destination);
    }
  }
}

void TickCrlf(SipTransport& transport) {
  if (transport.kind == TransportKind::kUdp) return;
  KeepAlive& keep_alive = transport.keep_alive;
  const auto period = keep_alive.period > 0s ? keep_alive.period : Config().nat_keepalive_interval;
  // The silence is reset only after a successful send, so a failed one is tried again at the next
  // tick.
  if (keep_alive.silence++ >= period && SipConnectionSendCrlf(transport.id)) keep_alive.silence = 0s;
}

void SipKeepAliveTick(SipTransport& transport) {
  if (Config().nat_keepalive == kKeepAliveOptions) return TickOptions(transport);
  if (Config().nat_keepalive == kKeepAliveCrlf) TickCrlf(transport);
}

}  // namespace

void SipKeepAliveMethodInit() {
  const int method = Config().nat_keepalive;
  if (method < kKeepAliveOff || method > kKeepAliveOptions)
    LogMessage(kLogError, "Invalid transport keepalive method");
  // An invalid method matches neither case and so turns keep-alives off.
  keep_alive_on =
      method == kKeepAliveOptions || (method == kKeepAliveCrlf && Config().transport != TransportKind::kUdp);
}

void SipKeepAliveTimer() {
  if (!keep_alive_on) return;
  for (const TransportId id : SipTransportIds()) {
    if (SipTransport* transport = SipTransportFind(id)) SipKeepAliveTick(*transport);
  }
}

void SipKeepAliveDestAdd(TransportId id, const std::string& host, uint16_t port) {
  SipTransport* transport = SipTransportFind(id);
  if (!keep_alive_on || Config().nat_keepalive == kKeepAliveCrlf || !transport || host.empty()) return;

  auto& destinations = transport->keep_alive.destinations;
  for (auto known = destinations.begin(); known != destinations.end();) {
    // Assigning a fresh value restarts its silence and count, which renews its lifetime.
    if (known->host == host && known->port == port) {
      *known = {host, port};
      return;
    }
    if (Config().separate_endpoint_ports) {
      LogMessage(kLogDebug, "remove keep alive dest %s|%d(%d)", known->host.c_str(), known->port, id);
      known = destinations.erase(known);
    } else {
      ++known;
    }
  }
  destinations.push_back({host, port});
  LogMessage(kLogDebug, "add keep alive dest %s|%d(%d)", host.c_str(), port, id);
}

}  // namespace sip
