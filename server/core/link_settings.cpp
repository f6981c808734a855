/*
 * Reads the syslog, SNMP and redundancy settings from the configuration, works out the order in
 * which a peer should try the servers, and sets the TCP options that detect a dead link. The
 * settings are read afresh on each call and nothing is cached here. Only ReadRedundancySettings
 * touches the network, through LookUpPeer, so a caller that must not wait needs
 * ReadRedundancyKeys.
 */
#include "server/core/link_settings.h"

#include <netdb.h>
#include <netinet/tcp.h>

#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"

namespace {

std::string ReadText(std::string_view key, std::string_view fallback = {}) {
  // Longer texts are cut to 127 characters without a message.
  return ConfigGetString(key, fallback).substr(0, 127);
}

SockAddr LookUpPeer(const std::string& name) {
  if (name.empty()) return {};
  QSFCPUIntensiveProcess();
  // AI_ADDRCONFIG leaves out address families that this host has no address for, and SOCK_STREAM
  // keeps each address from being listed once per socket type.
  const addrinfo hints{.ai_flags = AI_ADDRCONFIG, .ai_socktype = SOCK_STREAM};
  addrinfo* first = nullptr;
  if (const int error = getaddrinfo(name.c_str(), nullptr, &hints, &first)) {
    LogMessage(kLogError, "Failed to look up peer %s: %s", name.c_str(), gai_strerror(error));
    return {};
  }
  // Frees the whole list on return. Only its first address is used, even if the name has several.
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list{first, freeaddrinfo};
  return SockAddr::FromNative(list->ai_addr);
}

}  // namespace

RemoteSyslogSettings ReadRemoteSyslogSettings() {
  const std::string scope = ToLower(ConfigGetString("log.syslog.scope_of_settings", "all"));
  // "server only" switches both targets off and "server and mr" only the base stations. Any other
  // text, a misspelt one included, counts as "all". Capitals do not matter, as the scope was put
  // in lower case.
  return {.host = ReadText("log.syslog.host"),
          .port = static_cast<uint32_t>(ConfigGetInt("log.syslog.port", 514)),
          .facility = static_cast<uint32_t>(ConfigGetInt("log.syslog.facility", 16)),
          .level = ConfigGetString("log.syslog.level", "info").substr(0, 15),
          .to_media_resources = scope != "server only",
          .to_rfps = scope != "server only" && scope != "server and mr"};
}

SnmpSettings ReadSnmpSettings() {
  return {.enable = ConfigGetBool("snmp.enable", false),
          .community = ReadText("snmp.community", "public"),
          .trap_host = ReadText("snmp.traphost"),
          .trap_community = ReadText("snmp.trapcommunity"),
          .contact = ReadText("snmp.syscontact"),
          .location = ReadText("snmp.syslocation")};
}

RedundancySettings ReadRedundancyKeys() {
  using enum RedundancySettings::Mode;
  const std::string mode = ConfigGetString("redundancy.mode", "single");
  // Unlike the syslog scope, the mode is compared as written, so "Master" counts as single.
  return {.mode = mode == "master"  ? kMaster
                  : mode == "slave" ? kSlave
                                    : kSingle,
          .peer = ConfigGetString("redundancy.peer")};
}

RedundancySettings ReadRedundancySettings() {
  RedundancySettings settings = ReadRedundancyKeys();
  settings.peer_address = LookUpPeer(settings.peer);
  return settings;
}

std::array<std::string, 2> RedundancySettings::ServerList(const SockAddr& own_address) const {
  const std::string own = q_sockaddr_to_str_no_port(own_address);
  // Master and slave thus give the same order, the master first: the master returns {own, peer},
  // the slave {peer, own}. A single server returns an empty second entry, not a shorter list.
  if (mode == kSlave) return {peer, own};
  return {own, mode == kMaster ? peer : ""};
}

// Probes start after `idle` and repeat every `interval`. On Linux a TCP_USER_TIMEOUT, here 60'000
// ms, overrides the probe count in deciding when a silent link is given up, and it also bounds how
// long sent data may stay unacknowledged.
void SetLinkKeepAlive(int socket, std::chrono::seconds idle, std::chrono::seconds interval) {
  struct Option {
    int level;
    int option;
    int value;
    const char* name;
  };
  const int idle_seconds = static_cast<int>(idle.count());
  const int gap_seconds = static_cast<int>(interval.count());
  // clang-format off
  const Option options[] = {
      {SOL_SOCKET,  SO_KEEPALIVE,     1,            "SO_KEEPALIVE"},
      {IPPROTO_TCP, TCP_KEEPCNT,      3,            "TCP_KEEPCNT"},
      {IPPROTO_TCP, TCP_KEEPIDLE,     idle_seconds, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL,    gap_seconds,  "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, 60'000,       "TCP_USER_TIMEOUT"},
  };
  // clang-format on
  for (const Option& each : options) {
    // A failed option is logged and the others are still set. %m prints errno, so no other call
    // may come between the two.
    if (!SetSocketOption(socket, each.level, each.option, each.value))
      LogMessage(kLogCritical, "Set %s failed: %m", each.name);
  }
}
