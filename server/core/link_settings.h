// What the server tells both its IP base stations and its media resources, and how it watches their links.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "lib/qsockaddr/sockaddr.h"

// The keys `log.syslog.*`.
struct RemoteSyslogSettings {
  std::string host;
  uint32_t port;
  uint32_t facility;
  std::string level;
  bool to_media_resources;
  bool to_rfps;
};
RemoteSyslogSettings ReadRemoteSyslogSettings();

// The keys `snmp.*`.
struct SnmpSettings {
  bool enable;
  std::string community;
  std::string trap_host;
  std::string trap_community;
  std::string contact;
  std::string location;
};
SnmpSettings ReadSnmpSettings();

// The keys `redundancy.*`.
struct RedundancySettings {
  enum Mode { kSingle, kMaster, kSlave };

  Mode mode;
  std::string peer;
  SockAddr peer_address;  // empty when there is no peer or its name is not found

  // The servers to connect to, first choice first.
  std::array<std::string, 2> ServerList(const SockAddr& own_address) const;
};

// The first leaves `peer_address` empty; the second looks the peer's name up, and waits for that.
RedundancySettings ReadRedundancyKeys();
RedundancySettings ReadRedundancySettings();

// A dead peer is noticed within a minute. Probes begin when the link has been `idle` for so long; a time that
// differs from link to link spreads them.
void SetLinkKeepAlive(int socket, std::chrono::seconds idle, std::chrono::seconds interval);
