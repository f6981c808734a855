// The web interface's login: HTTP Basic against one password file of user "admin".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webserver {

inline constexpr char kLoginFile[] = "/bp_data/.htpasswd";
// Where a new login is kept while the flash has no room for it. The board's first login needs no flash, so
// a full flash must not lock the web interface.
inline constexpr char kHeldLoginFile[] = "/var/run/.htpasswd";
inline constexpr char kLoginUser[] = "admin";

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
