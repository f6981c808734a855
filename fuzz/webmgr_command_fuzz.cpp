// fuzz options: -max_len=8192
// The request line that the web interface's CGI hands to the web management daemon
// ("pid:command:param:...", '~'-escaped), parsed as the daemon parses it. A command whose request is only
// built from the parameters and sent (the table-driven ones, and those of users and devices) then builds it;
// with no link to the EMD service nothing is sent. Commands that write files, burn or restart are left out.
#include <algorithm>
#include <string>

#include "webmgr/commands.h"
#include "webmgr/webmgr.h"

namespace {

using Request = int (*)();

// clang-format off
constexpr Request kBuildOnly[] = {
    webmgr::SimpleReq,       webmgr::GetUserReq,       webmgr::GetNUsersReq,         webmgr::GetNUsersMoreReq,
    webmgr::ChangeUserReq,   webmgr::AddUserReq,       webmgr::DelUserReq,           webmgr::GetUnusedAbPosReq,
    webmgr::DeviceActionReq, webmgr::UserActionReq,    webmgr::DeviceActionSimpleReq, webmgr::DeviceListReq,
    webmgr::DeviceReadReq,
};
// clang-format on

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line{reinterpret_cast<const char*>(data), size};
  webmgr::CgiState& cgi = webmgr::State().cgi;
  (void)webmgr::RequestPid(line);
  webmgr::ParseRequestLine(line, cgi);
  cgi.current = webmgr::FindCommand(cgi.param[0]);
  if (cgi.current && std::ranges::count(kBuildOnly, cgi.current->request) != 0) {
    cgi.output.clear();
    (void)cgi.current->request();
  }
  return 0;
}
