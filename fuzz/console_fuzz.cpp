// fuzz options: -max_len=4096
// The engineering console: the lines that a client types, each one EMD message as the EMD service passes it
// on, through the console's menus. An input is the lines of one session, each from a port of its own, opened
// before its first line.
#include "fuzz/support/console.h"
#include "fuzz/support/server.h"
#include "proto/emd/message.h"

namespace {

constexpr uint8_t kPorts = 250;  // the console keeps a session for each; they are used again in turn

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({CMD_MODE_PROCESS_ID});

  static uint8_t port = 0;
  port = (port + 1) % kPorts;
  const EmdOrigin client{.process = APP_EMD_PROCESS_ID,
                         .shelf = kMasterShelf,
                         .card_type = 0,
                         .card = 0,
                         .port = port,
                         .interface = 0};
  fuzz::SendConsoleLine(client, "");
  std::string_view rest{reinterpret_cast<const char*>(data), size};
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    fuzz::SendConsoleLine(client, rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return 0;
}
