// fuzz options: -max_len=8192
// The request line that the web interface's CGI hands to the web management daemon
// ("pid:command:param:...", '~'-escaped), parsed as the daemon parses it. A command whose request is built
// from its table row then builds it; with no link to the EMD service nothing is sent.
#include <string>

#include "webmgr/commands.h"
#include "webmgr/webmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line{reinterpret_cast<const char*>(data), size};
  webmgr::CgiState& cgi = webmgr::State().cgi;
  (void)webmgr::RequestPid(line);
  webmgr::ParseRequestLine(line, cgi);
  cgi.current = webmgr::FindCommand(cgi.param[0]);
  if (cgi.current && cgi.current->request == webmgr::SimpleReq) {
    cgi.output.clear();
    (void)cgi.current->request();
  }
  return 0;
}
