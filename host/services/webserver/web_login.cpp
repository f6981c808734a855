#include "host/services/webserver/web_login.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace webserver {
namespace {

constexpr size_t kPasswordLength = 16;
constexpr size_t kSaltLength = 16;
constexpr std::string_view kPasswordCharacters =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";  // none that is mistaken for another
constexpr std::string_view kSaltCharacters =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string RandomText(std::string_view characters, size_t length) {
  std::string text;
  while (text.size() < length) {
    unsigned char byte;
    if (getrandom(&byte, 1, 0) != 1) continue;
    // Bytes beyond the last whole round of the characters are dropped, so that each is as likely.
    if (byte >= 256 - 256 % characters.size()) continue;
    text += characters[byte % characters.size()];
  }
  return text;
}

// Written aside and renamed, so that the web server never reads half a file.
bool StoreDurably(const char* path, const std::string& content) {
  const std::string aside = std::string{path} + ".new";
  const int file = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return false;
  const bool written =
      write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && fsync(file) == 0;
  close(file);
  return written && rename(aside.c_str(), path) == 0;
}

}  // namespace

std::string LoginLine(std::string_view password) {
  const std::string setting = "$6$" + RandomText(kSaltCharacters, kSaltLength);
  crypt_data work{};
  const char* hash = crypt_r(std::string{password}.c_str(), setting.c_str(), &work);
  return std::string{kLoginUser} + ':' + (hash ? hash : "*") + '\n';
}

std::optional<std::string> MakeLoginIfMissing() {
  if (access(kLoginFile, F_OK) == 0) return std::nullopt;
  std::string password = RandomText(kPasswordCharacters, kPasswordLength);
  if (!StoreDurably(kLoginFile, LoginLine(password))) {
    std::perror(kLoginFile);
    return std::nullopt;
  }
  return password;
}

}  // namespace webserver
