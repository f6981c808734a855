#include "host/launcher/run/services.h"

#include "host/launcher/files.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/log_protocol.h"

namespace launcher {
namespace {

std::function<bool()> HasAbstractSocket(std::string_view name) {
  const std::string end_of_row = " @" + std::string{name} + '\n';
  return [=] { return ReadFile("/proc/net/unix").find(end_of_row) != std::string::npos; };
}

}  // namespace

std::vector<Service> Services() {
  // clang-format off
  return {
      {"log daemon",           {"logd"},    HasAbstractSocket(kLogSocketName)},
      {"configuration daemon", {"configd"}, HasAbstractSocket(kConfigSocketName)},
  };
  // clang-format on
}

}  // namespace launcher
