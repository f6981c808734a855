/*
 * Creates the web login at the first start: a random password, stored only as a salted hash in an
 * htpasswd line. An existing login file is left alone. When the line cannot be written there, it
 * goes to a second file, and stored tells the caller which of the two to use. The plain password
 * exists only in the returned value.
 */
#include "host/services/webserver/web_login.h"

#include <crypt.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "lib/qsf/file.h"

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
    // The 57 password characters fit four times into 256, so bytes from 228 up were dropped and 57
    // gives the first character again.
    text += characters[byte % characters.size()];
  }
  return text;
}

}  // namespace

std::string LoginLine(std::string_view password) {
  const std::string setting = "$6$" + RandomText(kSaltCharacters, kSaltLength);
  crypt_data work{};
  const char* hash = crypt_r(std::string{password}.c_str(), setting.c_str(), &work);
  // No password hashes to "*", so a failed crypt_r locks the login.
  return std::string{kLoginUser} + ':' + (hash ? hash : "*") + '\n';
}

std::optional<NewLogin> MakeLoginIfMissing() {
  if (access(kLoginFile, F_OK) == 0) return std::nullopt;
  NewLogin login{RandomText(kPasswordCharacters, kPasswordLength), true};
  const std::string line = LoginLine(login.password);
  if (ReplaceFile(kLoginFile, line, kSecretFile)) return login;
  std::perror(kLoginFile);
  if (!WriteFile(kHeldLoginFile, line, kSecretFile)) {
    std::perror(kHeldLoginFile);
    // With neither file written, no password is returned that could not work.
    return std::nullopt;
  }
  login.stored = false;
  return login;
}

}  // namespace webserver
