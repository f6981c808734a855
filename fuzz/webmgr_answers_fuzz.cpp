// fuzz options: -max_len=8192
// What the web management daemon reads from the server's EMD service: the answers to a web command and the
// indications between them, taken off its connection as the daemon takes them. The first two bytes pick the
// command that is waiting, whose request goes out first; the rest arrives on the connection.
#include <sys/socket.h>

#include "fuzz/support/process.h"
#include "webmgr/webmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("webmgrd");
  if (size < 2) return 0;
  const std::span<const webmgr::CgiCommand> commands = webmgr::AllCommands();
  const webmgr::CgiCommand& command = commands[(data[0] << 8 | data[1]) % commands.size()];

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) abort();
  const Fd server{ends[1]};
  webmgr::Daemon& daemon = webmgr::State();
  daemon.telnet = Fd{ends[0]};
  webmgr::ResetEmdReceiver();
  webmgr::CgiState& cgi = daemon.cgi;
  cgi = {};
  cgi.param[0] = command.name;
  cgi.param_count = 1;
  cgi.current = &command;
  if (command.request) command.request();

  // The socket holds the whole input; the daemon reads it as it becomes readable, a message at a time.
  if (send(server.get(), data + 2, size - 2, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 2)) abort();
  shutdown(server.get(), SHUT_WR);
  for (size_t reads = 0; daemon.telnet && reads < size; ++reads) webmgr::ReceiveEmdMsg();
  fuzz::Settle();
  webmgr::CloseTelnetLink();
  cgi = {};
  fuzz::Settle();
  return 0;
}
