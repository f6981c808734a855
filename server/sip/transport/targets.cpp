/*
 * Works out which hosts a message is to be tried at, in which order, and remembers addresses to be
 * avoided for a while. SipSelectTargets makes the first list, from the registrar, the configured
 * proxies, the Lync names or the message's own headers. The sender works on the front entry; when
 * that is a name, SipInsertSrvEntries or SipInsertAddresses puts what it resolved to in its place,
 * ahead of the remaining targets. The blacklist is shared by all lists and holds addresses only,
 * so names pass it until they are resolved.
 */
#include "server/sip/transport/targets.h"

#include <algorithm>
#include <numeric>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/signal/resolver.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr int kLyncWeight = 100;

struct Blacklist {
  struct Entry {
    // A reading of GetClock, to be compared only with other readings of it.
    std::chrono::milliseconds added;
    SockAddr address;
  };
  std::vector<Entry> entries;
};

std::vector<Blacklist::Entry>& blacklist() { return qsf::Immortal<Blacklist>().entries; }

bool IsBlacklisted(const SockAddr& address) {
  // Expired entries go first, so that one whose time is up no longer counts.
  SipBlacklistPurge(false);
  return std::any_of(blacklist().begin(), blacklist().end(),
                     [&](const auto& entry) { return q_sockaddr_ip_cmp(entry.address, address) == 0; });
}

// Where the headers of a message say that it goes. The port is 0 when none is given.
struct NextHop {
  std::string host;
  uint16_t port = 0;
  TransportKind kind = TransportKind::kUdp;
};

// Text that is no port gives 0 too, and so counts as no port given.
uint16_t PortOf(std::string_view text) { return ParseNumber<uint16_t>(text).value_or(0); }

uint16_t DefaultPort(TransportKind kind) { return kind == TransportKind::kTls ? kSipTlsPort : kSipPort; }

// Any name other than these two, an empty one included, means UDP.
TransportKind KindOf(std::string_view name) {
  if (EqualsIgnoreCase(name, "tcp")) return TransportKind::kTcp;
  return EqualsIgnoreCase(name, "tls") ? TransportKind::kTls : TransportKind::kUdp;
}

TransportKind KindOf(const osip_uri_t& uri) {
  if (const auto name = Parameter(uri.url_params, "transport")) return KindOf(*name);
  return EqualsIgnoreCase(Text(uri.scheme), "sips") ? TransportKind::kTls : TransportKind::kUdp;
}

// A parameter without a value counts as absent. A client asks for rport by sending it empty, and
// the Via's own port must then be used.
std::string_view ParameterOr(const osip_list_t& parameters, std::string_view name,
                             std::string_view otherwise) {
  const std::string_view value = Parameter(parameters, name).value_or("");
  return value.empty() ? otherwise : value;
}

// A response goes by the transport that brought its request while that is there, else by the one its Via
// names. A connection that has gone is opened again to the port of the Via, not to the one it came from.
// It goes to the address that the request came from: a maddr of the Via would let its sender aim our answers,
// and their resends, at any host, as received would.
NextHop SipMessageTarget(const osip_message_t& message, std::optional<TransportKind> arrival = {}) {
  if (!IsRequest(message)) {
    const auto* via = First<osip_via_t>(message.vias);
    if (!via) return {};
    const osip_list_t& parameters = via->via_params;
    const TransportKind kind = arrival.value_or(KindOf(Text(via->protocol)));
    // With port 5062 and rport=40000 in the Via, the answer goes to 40000 over UDP but to 5062
    // over TCP or TLS.
    const std::string_view port =
        kind == TransportKind::kUdp ? ParameterOr(parameters, "rport", Text(via->port)) : Text(via->port);
    return {std::string{ParameterOr(parameters, "received", Text(via->host))}, PortOf(port), kind};
  }
  const auto* route = First<osip_route_t>(message.routes);
  // With lr the Route names the next hop and the request-URI the final destination. A first Route
  // without lr is passed over, and the request-URI decides.
  if (route && route->url && Parameter(route->url->url_params, "lr"))
    return {HostOf(route), PortOf(Text(route->url->port)), KindOf(*route->url)};
  if (!message.req_uri) return {};
  const osip_uri_t& uri = *message.req_uri;
  const std::string_view maddr = ParameterOr(uri.url_params, "maddr", "");
  // Without maddr the configured transport is used, whatever the URI says; with it, the URI's own
  // transport parameter or scheme counts.
  if (maddr.empty()) return {Text(uri.host), PortOf(Text(uri.port)), Config().transport};
  return {std::string{maddr}, PortOf(Text(uri.port)), KindOf(uri)};
}

SipTarget TargetOf(const NextHop& hop) {
  // Indexed by TransportKind, so the order must be that of the enum's values.
  constexpr const char* kSrvPrefixes[] = {"_sip._udp", "_sip._tcp", "_sips._tcp"};
  SipTarget target{hop.host, hop.port ? hop.port : DefaultPort(hop.kind)};
  // An explicit port or an IP address rules out SRV. The default port stays in the target, for the
  // case that the SRV lookup fails and the bare domain is looked up instead.
  if (Config().dns_method == DnsMethod::kSrv && hop.port == 0 && !IsIpAddress(hop.host))
    target.host = Format("%s.%s", kSrvPrefixes[static_cast<size_t>(hop.kind)], hop.host.c_str());
  return target;
}

// One target always stays, so that something is tried.
void RemoveBlacklisted(SipTargetList& list) {
  // Runs backwards, so that erasing does not move entries still to be checked, and so that the
  // first entry is the one left when all are blacklisted.
  for (size_t i = list.entries.size(); i-- > 0 && list.entries.size() > 1;) {
    if (!SipBlacklistCheck(list.entries[i].host))
      list.entries.erase(list.entries.begin() + static_cast<int>(i));
  }
}

SipTargetList ProxyList() {
  SipTargetList list{.kind = Config().transport};
  for (const ProxySetting& proxy : Config().proxies) {
    // The first empty domain ends the list; settings behind a gap are not used.
    if (proxy.domain.empty()) break;
    SipTarget& target = list.entries.emplace_back(TargetOf({proxy.domain, proxy.port, list.kind}));
    target.priority = proxy.priority;
    target.weight = proxy.weight;
  }
  // Sorted before the removal, so that the entry sure to stay is the best one.
  SipTargetListSort(list);
  RemoveBlacklisted(list);
  return list;
}

// Gives five names for TLS and four otherwise, with priorities from 1 upwards in the order of the
// calls. No two are equal, so the weight never decides between them. Names that start with an
// underscore are later looked up as SRV records, the others as hosts.
SipTargetList LyncList(const std::string& domain) {
  SipTargetList list{.kind = Config().transport};
  const bool tls = list.kind == TransportKind::kTls;
  const auto add = [&](const char* prefix) {
    const int priority = static_cast<int>(list.entries.size()) + 1;
    list.entries.push_back({prefix + domain, DefaultPort(list.kind), priority, kLyncWeight});
  };
  add(tls ? "_sipinternaltls._tcp." : "_sipinternal._tcp.");
  if (tls) add("_sip._tls.");
  add("sipinternal.");
  add("sip.");
  add("sipexternal.");
  return list;
}

// Needs a list with at least one entry. The new targets inherit the name of the one they replace,
// which is the name that the certificate is checked for, and the later ones are raised to rank
// behind them.
void ReplaceFirst(SipTargetList& list, std::vector<SipTarget> found, int priority_raise) {
  for (SipTarget& target : found) target.name = list.entries.front().name;
  for (auto later = list.entries.begin() + 1; later != list.entries.end(); ++later) {
    found.push_back(*later);
    found.back().priority += priority_raise;
  }
  // Cut from the end, so the targets of last resort are lost first.
  if (found.size() > SipTargetList::kMaxEntries) found.resize(SipTargetList::kMaxEntries);
  list.entries = std::move(found);
}

}  // namespace

bool IsIpAddress(std::string_view host) { return q_sockaddr_from_str(host).has_value(); }

// "_sip._tcp.example.org" gives "example.org": the search for the second dot starts just behind
// the first. The result is a view into `name`, and is empty when that is no SRV name, which LookUp
// relies on to use the host itself.
std::string_view DomainOfSrvName(std::string_view name) {
  const size_t protocol = name.find("._");
  if (!name.starts_with('_') || protocol == std::string_view::npos) return {};
  const size_t dot = name.find('.', protocol + 1);
  return dot == std::string_view::npos ? "" : name.substr(dot + 1);
}

SipTargetList SipSelectTargets(const osip_message_t& message, const SipEndpoint* endpoint,
                               std::optional<TransportKind> arrival) {
  const SipConfig& config = Config();
  if (IsRequest(message) && message.req_uri) {
    const bool is_register = MethodOf(message) == "REGISTER";
    // Once the registrar is known, other requests of the endpoint go straight to it. A REGISTER
    // chooses afresh, except in Lync mode without lync_trusted.
    if (endpoint && endpoint->registrar_uri && (!is_register || (config.lync_mode && !config.lync_trusted))) {
      SipTargetList fixed = SipTargetsOfServer(*endpoint->registrar_uri);
      // The target's host may be an address, so the name is carried along separately.
      fixed.entries.front().name = endpoint->registrar_name;
      return fixed;
    }
    // The proxies serve REGISTER and requests that start a dialog. A To tag marks a request inside
    // one, which follows its Route or request-URI instead, and a maddr overrides the proxies.
    if (!config.proxies[0].domain.empty() && !Parameter(message.req_uri->url_params, "maddr") &&
        (is_register || TagOf(message.to).empty()))
      return ProxyList();
    if (is_register && config.lync_mode) return LyncList(SipMessageTarget(message).host);
  }
  // Every response ends up here; `arrival` matters for responses alone.
  const NextHop hop = SipMessageTarget(message, arrival);
  return {{TargetOf(hop)}, hop.kind};
}

// Always exactly one target, and never an SRV name, even when the URI has no port.
SipTargetList SipTargetsOfServer(const osip_uri_t& server) {
  const TransportKind kind = Config().transport;
  const uint16_t port = PortOf(Text(server.port));
  return {{{Text(server.host), port ? port : DefaultPort(kind)}}, kind};
}

void SipTargetListSort(SipTargetList& list) {
  auto& entries = list.entries;
  if (entries.size() < 2) return;  // as most lists are: the sort would take a buffer all the same
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SipTarget& a, const SipTarget& b) { return a.priority < b.priority; });
  // Each round settles one position: it draws among the entries of equal priority from there on
  // and brings the chosen one forward. The next round draws among those left.
  for (auto first = entries.begin(); first != entries.end(); ++first) {
    const auto last = std::find_if(
        first, entries.end(), [&](const SipTarget& target) { return target.priority != first->priority; });
    if (last - first == 1) continue;  // the only one of its priority
    // Bounded to the 16 bits of an SRV weight, so a negative setting cannot upset the sum.
    const auto weight = [](const SipTarget& target) { return int64_t{std::clamp(target.weight, 0, 0xFFFF)}; };
    const int64_t total = std::transform_reduce(first, last, int64_t{0}, std::plus{}, weight);
    // With weights 10 and 30 the draw lies between 0 and 40: up to 10 takes the first entry, more
    // takes the second. The product needs 64 bits. The draw never exceeds the total, so the loop
    // below stops within the group; if all weights are 0, the first entry is taken.
    int64_t draw = random() * total / RAND_MAX;
    auto chosen = first;
    while ((draw -= weight(*chosen)) > 0) ++chosen;
    // Only the chosen entry moves: a, b, c becomes c, a, b, and the others keep their order.
    std::rotate(first, chosen, chosen + 1);
  }
}

void SipInsertAddresses(SipTargetList& list, const std::vector<SockAddr>& addresses) {
  std::vector<SipTarget> found;
  // Priorities count up from 0, which keeps the resolver's order without a draw. Two addresses get
  // 0 and 1, and a later target of priority 0 is raised to 2. The port is that of the name looked
  // up.
  for (const SockAddr& address : addresses)
    found.push_back(
        {q_sockaddr_to_str_no_port(address), list.entries.front().port, static_cast<int>(found.size()), 1});
  ReplaceFirst(list, std::move(found), static_cast<int>(addresses.size()));
  RemoveBlacklisted(list);
}

void SipInsertSrvEntries(SipTargetList& list, const std::vector<SrvEntry>& entries) {
  std::vector<SipTarget> found;
  int highest = 0;
  for (const SrvEntry& entry : entries) {
    found.push_back(
        {entry.target.str(), entry.port, static_cast<int>(entry.priority), static_cast<int>(entry.weight)});
    highest = std::max(highest, found.back().priority);
  }
  // With 20 as the highest priority found, a later target of priority 1 moves to 21.
  ReplaceFirst(list, std::move(found), highest);
  SipTargetListSort(list);
}

void SipBlacklistAdd(std::string_view host) {
  const auto address = q_sockaddr_from_str(host);
  // An address already listed keeps its first time, so failing again does not prolong its stay. A
  // name is ignored.
  if (!address || IsBlacklisted(*address)) return;
  LogMessage(kLogWarning, "Blacklisted %s for %d seconds", std::string{host}.c_str(),
             static_cast<int>(Config().blacklist_timeout.count()));
  blacklist().push_back({GetClock(), *address});
}

// True means that the host may be tried, which is also the answer for a name.
bool SipBlacklistCheck(std::string_view host) {
  const auto address = q_sockaddr_from_str(host);
  if (!address || !IsBlacklisted(*address)) return true;
  LogMessage(kLogDebug, "%s is still blacklisted", std::string{host}.c_str());
  return false;
}

void SipBlacklistPurge(bool all) {
  // The clock is read once, so all entries are measured against the same moment. An entry stays up
  // to and including the full timeout; `all` removes it whatever its age.
  std::erase_if(blacklist(), [all, now = GetClock()](const Blacklist::Entry& entry) {
    if (!all && now <= entry.added + Config().blacklist_timeout) return false;
    LogMessage(kLogInfo, "Removed %s from blacklist after %llu seconds",
               q_sockaddr_to_str_no_port(entry.address).c_str(),
               static_cast<unsigned long long>((now - entry.added) / 1s));
    return true;
  });
}

}  // namespace sip
