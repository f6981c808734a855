// The request line of the CGI: "pid:command:param:...", each field '~'-escaped, most of them converted from
// the browser's Windows-1252 to UTF-8.
#include <array>
#include <limits>

#include "lib/qsf/text.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

// Commands whose parameters keep their bytes: they go to handsets, which want Latin-1.
constexpr std::array kRawPrefixes = {
    "changeuser",       "adduser",       "msfformat3setupreq", "hardwarereq",   "broadcastreq",
    "clicktodialreq",   "ppreconfigreq", "callreleasereq",     "senddigitsreq", "callalertingandtonereq",
    "calldisplayreq",   "msfsetupreq",   "msfdispreq",         "msfrelreq",     "menuselectsetupreq",
    "asciistrsetupreq", "msfconres",     "tempstandbytxtreq"};

// Unicode of 0x80..0x9F in Windows-1252; 0 for the five undefined codes. 0x9F is U+017B on the board.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x017B};

// Only '1'-'9' and 'A'-'F' count; anything else, lower case too, is 0.
uint8_t HexDigit(char c) {
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

std::string Utf8Of(uint32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

}  // namespace

std::string DecodeField(std::string_view field) {
  std::string decoded;
  for (size_t i = 0; i < field.size() && decoded.size() < kParamLimit;) {
    const char c = field[i];
    if (c != '~') {
      decoded += c;
      ++i;
    } else if (i + 1 == field.size()) {
      break;
    } else if (field[i + 1] == '~') {
      decoded += '~';
      i += 1;  // the second '~' begins a sequence of its own
    } else {
      const uint8_t high = HexDigit(field[i + 1]);
      const uint8_t low = i + 2 < field.size() ? HexDigit(field[i + 2]) : 0;
      decoded += static_cast<char>(high << 4 | low);
      i += 3;
    }
  }
  return decoded;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    uint32_t code = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      code = kCp1252High[byte - 0x80];
      if (code == 0) continue;
    }
    const std::string utf8 = Utf8Of(code);
    if (text.size() + utf8.size() > kParamLimit) break;
    text += utf8;
  }
  return text;
}

bool IsRawCommand(std::string_view name) {
  for (std::string_view prefix : kRawPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

pid_t RequestPid(std::string_view line) {
  for (std::string_view field : Split(line, ':')) {
    if (field.empty()) continue;
    const long long pid = LeadingNumber(field);
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
  }
  return 0;
}

pid_t ParseRequestLine(std::string_view line, CgiState& cgi) {
  std::vector<std::string_view> fields;
  for (std::string_view field : Split(line, ':')) {
    if (!field.empty()) fields.push_back(field);  // an empty parameter travels as "-"
  }
  for (std::string& slot : cgi.param) slot.clear();
  cgi.param_count = 0;
  cgi.binary_answer = false;
  cgi.side_file = false;
  if (fields.empty()) return 0;
  const pid_t pid = RequestPid(line);
  if (fields.size() < 2) return pid;
  cgi.param[0] = std::string{fields[1].substr(0, kParamLimit)};
  const bool raw = IsRawCommand(cgi.param[0]);
  size_t slot = 1;
  for (size_t i = 2; i < fields.size() && slot < kParamCount; ++i, ++slot) {
    if (fields[i] == "-") continue;
    const std::string decoded = DecodeField(fields[i]);
    cgi.param[slot] = raw ? decoded : Cp1252ToUtf8(decoded);
  }
  cgi.param_count = slot;
  return pid;
}

}  // namespace webmgr
