#include "host/launcher/run/services.h"

#include <cstdio>
#include <sstream>

#include "host/launcher/files.h"
#include "host/platform/board_link.h"
#include "lib/qsf/config.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/external.h"
#include "lib/qsf/log_protocol.h"
#include "proto/signal/ids.h"

namespace launcher {
namespace {

constexpr unsigned kTcpListen = 0x0A;

std::function<bool()> HasAbstractSocket(std::string_view name) {
  const std::string end_of_row = " @" + std::string{name} + '\n';
  return [=] { return ReadFile("/proc/net/unix").find(end_of_row) != std::string::npos; };
}

std::function<bool()> HasLogged(const char* text) {
  return [=] { return ReadFile("/var/log/messages").find(text) != std::string::npos; };
}

// lighttpd listens on loopback on the web port. Rows of the table begin "slot local:port remote:port state".
bool WebServerListens() {
  const auto port = static_cast<unsigned>(ConfigGetInt("network.http-port", 80));
  std::istringstream table{ReadFile("/proc/net/tcp")};
  for (std::string row; std::getline(table, row);) {
    unsigned address = 0, row_port = 0, state = 0;
    const bool parsed = sscanf(row.c_str(), "%*s %x:%x %*s %x", &address, &row_port, &state) == 3;
    if (parsed && address == 0x0100007F && row_port == port && state == kTcpListen) return true;
  }
  return false;
}

}  // namespace

std::vector<Service> Services() {
  // clang-format off
  return {
      {"log daemon",           {"logd"},    HasAbstractSocket(kLogSocketName)},
      {"configuration daemon", {"configd"}, HasAbstractSocket(kConfigSocketName)},
      {"EMD service",          {"emdd"},    HasAbstractSocket(ExternalSocketName(APP_EMD_PROCESS_ID))},
      {"simulated board",      {"board"},   [] { return FileExists(board_link::kSocket); }},
      {"server",               {"qgap", "--watchdog", "0"}, HasLogged("Start card detect drivers")},
      {"web management daemon", {"webmgrd"}, [] { return !ReadFile("/tmp/vxrdaemon.tmp").empty(); }},
      {"web server",           {"webserver"}, WebServerListens, true},
  };
  // clang-format on
}

}  // namespace launcher
