// webserver: the board's web server on a PC. It makes the web login when there is none, printing its random
// password this once, writes lighttpd's configuration and becomes lighttpd.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/services/webserver/lighttpd_config.h"
#include "host/services/webserver/web_login.h"
#include "lib/qsf/config.h"

namespace {

constexpr int32_t kDefaultHttpPort = 80;

// The address of eth0, where the base stations look for their firmware.
std::string LanAddress() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return "";
  std::string address;
  for (const ifaddrs* entry = interfaces; entry && address.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
        std::string_view{entry->ifa_name} != "eth0")
      continue;
    char text[INET_ADDRSTRLEN];
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text))) address = text;
  }
  freeifaddrs(interfaces);
  return address;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::optional<webserver::NewLogin> login = webserver::MakeLoginIfMissing();
  if (login) {
    std::printf("%s%s. %s\n", webserver::kNewLoginLine, login->password.c_str(),
                login->stored ? "It is shown only this once."
                              : "The flash has no room for it: it holds until the next start.");
  }
  const auto port = static_cast<uint16_t>(ConfigGetInt("network.http-port", kDefaultHttpPort));
  const char* login_file = login && !login->stored ? webserver::kHeldLoginFile : webserver::kPasswordFile;
  std::ofstream{webserver::kConfigFile, std::ios::trunc}
      << webserver::LighttpdConfig(port, LanAddress(), login_file);
  execlp("lighttpd", "lighttpd", "-D", "-f", webserver::kConfigFile, nullptr);
  std::perror("lighttpd");
  return EXIT_FAILURE;
}
