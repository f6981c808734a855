// The web interface's login: HTTP Basic against one password file of user "admin".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webserver {

inline constexpr char kLoginFile[] = "/bp_data/.htpasswd";
inline constexpr char kLoginUser[] = "admin";

// A reset to defaults removes the file. Then a new password is made at random, stored only as a SHA-512
// crypt hash, and given back so that it can be shown once; nothing when the file is there.
std::optional<std::string> MakeLoginIfMissing();

// The line of the password file for `password`, with a random salt.
std::string LoginLine(std::string_view password);

}  // namespace webserver
