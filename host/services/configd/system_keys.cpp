// Where the `system.*` keys come from.
#include "host/services/configd/system_keys.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"

namespace configd {
namespace {

constexpr size_t kMacLength = 6;

// The first word behind `label` in the file.
std::string WordOfFile(const std::string& path, std::string_view label = "") {
  const std::string content = ReadFile(path).value_or("");
  const size_t position = content.find(label);
  if (position == std::string::npos) return {};
  const std::string_view rest = Trim(std::string_view{content}.substr(position + label.size()));
  return std::string{rest.substr(0, rest.find_first_of(" \t\r\n"))};
}

std::string MacAddress() {
  const Fd probe{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  ifreq request{.ifr_ifrn = {"eth0"}};
  if (ioctl(probe.get(), SIOCGIFHWADDR, &request) != 0) return {};
  return wire::ToHex(wire::AsBytes({request.ifr_hwaddr.sa_data, kMacLength}), ":");
}

}  // namespace

void RefreshSystemKeys(ConfigKeys& keys) {
  const std::pair<const char*, std::string> facts[] = {
      {"system.mac", MacAddress()},
      {"system.swpcs", WordOfFile("/etc/swpcs")},
      {"system.swpartno", WordOfFile("/etc/swpartno")},
      {"system.build", WordOfFile("/etc/versions", "Build time:")},
  };
  for (const auto& [key, value] : facts) {
    if (!value.empty()) keys[key] = value;
  }
  keys.try_emplace("system.uuid", WordOfFile("/proc/sys/kernel/random/uuid"));
}

}  // namespace configd
