// Where a message goes: the ordered list of servers to try, and the blacklist of those that failed lately.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

struct SrvEntry;
class SockAddr;

namespace sip {

struct SipTarget {
  std::string host;  // an SRV name, a host name or an IP address
  uint16_t port = 0;
  int priority = 0;
  int weight = 0;
  std::string name;  // what it was called before it was looked up: a certificate must name this
};

struct SipTargetList {
  static constexpr size_t kMaxEntries = 10;

  std::vector<SipTarget> entries;  // the first is in use; a look-up replaces it by its results
  TransportKind kind = TransportKind::kUdp;

  const char* current_host() const { return entries.empty() ? "" : entries.front().host.c_str(); }
};

bool IsIpAddress(std::string_view host);

// `arrival`: for a response, the transport of its request while that is there.
SipTargetList SipSelectTargets(const osip_message_t& message, const SipEndpoint* endpoint,
                               std::optional<TransportKind> arrival = {});

// "example.com" of "_sip._udp.example.com"; empty for any other name.
std::string_view DomainOfSrvName(std::string_view name);

// The one target of a URI that names a server; its transport is the configured one.
SipTargetList SipTargetsOfServer(const osip_uri_t& server);

// By priority, and within one by a weighted draw (RFC 2782).
void SipTargetListSort(SipTargetList& list);

// Put the results of a look-up in the place of the first entry.
void SipInsertAddresses(SipTargetList& list, const std::vector<SockAddr>& addresses);
void SipInsertSrvEntries(SipTargetList& list, const std::vector<SrvEntry>& entries);

// Only IP addresses are ever listed.
void SipBlacklistAdd(std::string_view host);
bool SipBlacklistCheck(std::string_view host);  // true when it may be used
void SipBlacklistPurge(bool all);

}  // namespace sip
