#include "host/launcher/run/services.h"

#include "host/launcher/files.h"
#include "host/platform/board_link.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/external.h"
#include "lib/qsf/log_protocol.h"
#include "proto/signal/ids.h"

namespace launcher {
namespace {

std::function<bool()> HasAbstractSocket(std::string_view name) {
  const std::string end_of_row = " @" + std::string{name} + '\n';
  return [=] { return ReadFile("/proc/net/unix").find(end_of_row) != std::string::npos; };
}

std::function<bool()> HasLogged(const char* text) {
  return [=] { return ReadFile("/var/log/messages").find(text) != std::string::npos; };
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
  };
  // clang-format on
}

}  // namespace launcher
