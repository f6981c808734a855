// fuzz options: -max_len=4096
// The engineering console's files under /bp_data/config, as its menus read them: the TAP numbers that the
// debug menu lists, and the stored test messages that the Okni menu loads, shows and sends to the messaging
// service. The input is the TAP numbers {be16 length, text} and then the messages' file.
#include <filesystem>

#include "fuzz/support/console.h"
#include "fuzz/support/server.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "proto/emd/message.h"

namespace {

constexpr int kStoredMessages = 20;
// The console keeps a session only for a client whose every part of the address is known.
constexpr EmdOrigin kClient{.process = APP_EMD_PROCESS_ID,
                            .shelf = kMasterShelf,
                            .card_type = 0,
                            .card = 0,
                            .port = 1,
                            .interface = 0};

void SendLine(std::string_view line) { fuzz::SendConsoleLine(kClient, line); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({CMD_MODE_PROCESS_ID, APP_SS_PROCESS_ID});

  wire::Reader in{ByteView{data, size}};
  const std::string_view tap_numbers = wire::AsText(in.bytes(in.be16()));
  const std::string_view messages = wire::AsText(in.rest());
  if (!in.ok()) return 0;
  std::filesystem::create_directories("/bp_data/config");
  WriteFile("/bp_data/config/tap_numbers.txt", tap_numbers);
  WriteFile("/bp_data/config/cmd_mes_data", messages);

  for (const char* line : {"", "D", "G R", "Q", "Z", "V"}) SendLine(line);
  for (int number = 0; number < kStoredMessages; ++number) SendLine(Format("M %d", number));
  SendLine("Q");
  return 0;
}
