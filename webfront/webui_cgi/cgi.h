// The web interface's CGI program: it hands one command to the web management daemon and prints its
// answer, or answers a status command itself from the files that the daemon keeps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace webui {

inline constexpr char kTextHeader[] =
    "Content-type: text/plain\n"
    "Cache-Control: no-cache, no-store, max-age=1, must-revalidate\n"
    "Pragma: no-cache\n\n";
inline constexpr char kDownloadHeader[] =
    "Content-type: application/force-download\n"
    "Content-Disposition: attachment; filename=\"vxr5400users.udb\"\n\n";

inline constexpr size_t kMaxArgument = 4999;
inline constexpr size_t kMaxAnswer = 153599;

// How long to wait for the daemon's answer to this command.
std::chrono::milliseconds WaitTime(std::string_view argument);

// The answer of a command that needs no daemon, header included; nothing for any other command.
std::optional<std::string> LocalCommand(std::string_view argument);

// The request list of `checkmsf` and `checkcc` and the progress list of `checkhandsetupdate`.
std::string RequestList(std::string_view file_text);
std::string ProgressList(std::string_view line);

// Asks the daemon; the whole output, headers included.
std::string DaemonCommand(std::string_view argument);

// True when the request came from a page of another site than the one it was sent to (its Host).
bool FromAnotherSite(std::string_view host, std::string_view origin, std::string_view referer);
inline constexpr char kAnotherSiteAnswer[] =
    "Status: 403 Forbidden\n"
    "Content-type: text/plain\n\n"
    "{\"error\": \"request_from_another_site\"}\n";

}  // namespace webui
