// The web interface's login: HTTP Basic against one password file of user "admin".
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace webserver {

inline constexpr char kLoginFile[] = "/bp_data/.htpasswd";
// Where a new login is kept while the flash has no room for it. The board's first login needs no flash, so
// a full flash must not lock the web interface.
inline constexpr char kHeldLoginFile[] = "/var/run/.htpasswd";
inline constexpr char kLoginUser[] = "admin";

// The line by which the web server shows a new login, once: this, the password, ". " and a remark. The
// passwords that it makes have neither blanks nor dots.
inline constexpr char kNewLoginLine[] = "The web login is user admin with the password ";

// The password of such a line at the start of a line of `output`; empty when there is none. A line that
// lighttpd writes (a login refused, say) is never taken for it.
inline std::string ShownPassword(std::string_view output) {
  for (size_t at = 0; at < output.size();) {
    const size_t end = std::min(output.find('\n', at), output.size());
    const std::string_view line = output.substr(at, end - at);
    if (line.starts_with(kNewLoginLine)) {
      const std::string_view rest = line.substr(sizeof kNewLoginLine - 1);
      return std::string{rest.substr(0, rest.find(". "))};
    }
    at = end + 1;
  }
  return {};
}

struct NewLogin {
  std::string password;
  bool stored;  // else it is held until the next start
};

// A reset to defaults removes the file. Then a new password is made at random, kept only as a SHA-512 crypt
// hash, and given back so that it can be shown once; nothing when the file is there.
std::optional<NewLogin> MakeLoginIfMissing();

// The line of the password file for `password`, with a random salt.
std::string LoginLine(std::string_view password);

}  // namespace webserver
