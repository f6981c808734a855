// fuzz options: -max_len=8192
// The argument of the web interface's CGI program, which comes from the browser's request, as the program
// reads it before it asks the daemon; and the status files it reads back, as the daemon wrote them. The first
// byte chooses which.
#include "webfront/webui_cgi/cgi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text{reinterpret_cast<const char*>(data) + 1, size - 1};
  switch (data[0] % 3) {
    case 0:
      (void)webui::WaitTime(text.substr(0, webui::kMaxArgument));
      (void)webui::LocalCommand(text.substr(0, webui::kMaxArgument));
      break;
    case 1: (void)webui::RequestList(text); break;
    default: (void)webui::ProgressList(text); break;
  }
  return 0;
}
