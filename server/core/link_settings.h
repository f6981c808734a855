// What the server tells both its IP base stations and its media resources, and how it watches their links.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "lib/qsockaddr/sockaddr.h"
#include "proto/protobuf.h"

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

// The messages below have the same fields on both links, under the names of each link's own protocol.

// Without `on`, the host is empty, which tells the peer to log only locally.
template <typename Message>
void FillRemoteSyslog(pb::Arena& arena, Message& message, const RemoteSyslogSettings& syslog, bool on) {
  message.host = arena.Text(on ? syslog.host : "");
  if (!on) return;
  PB_SET(message, port, syslog.port);
  PB_SET(message, facility, syslog.facility);
  message.level = arena.Text(syslog.level);
}

template <typename Message>
void FillSnmp(pb::Arena& arena, Message& message, const SnmpSettings& snmp) {
  PB_SET(message, enable, snmp.enable);
  if (!snmp.enable) return;
  message.community = arena.Text(snmp.community);
  message.trap_host = arena.Text(snmp.trap_host);
  message.trap_community = arena.Text(snmp.trap_community);
  message.system_location = arena.Text(snmp.location);
  message.system_contact = arena.Text(snmp.contact);
}

// The servers that the peer at `own_address` is to connect to.
template <typename Message>
void FillServerList(pb::Arena& arena, Message& message, const RedundancySettings& redundancy,
                    const SockAddr& own_address) {
  const auto servers = redundancy.ServerList(own_address);
  message.servers = arena.Array<char*>(servers.size());
  for (const std::string& server : servers) message.servers[message.n_servers++] = arena.Text(server);
}

// A dead peer is noticed within a minute. Probes begin when the link has been `idle` for so long; a time that
// differs from link to link spreads them.
void SetLinkKeepAlive(int socket, std::chrono::seconds idle, std::chrono::seconds interval);
