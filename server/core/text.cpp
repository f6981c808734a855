#include "server/core/text.h"

#include <libintl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <clocale>
#include <cstdlib>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace {

constexpr char kTextDomain[] = "qgap";
constexpr char kNoCharacter = '.';
constexpr char32_t kInvalid = 0xFFFD;

// The handsets' character set is Latin-1 but for these codes from 0x80 on, which follow Windows-1252 except
// for the last. A 0 has no character.
constexpr uint8_t kFirstSpecial = 0x80;
constexpr std::array<char32_t, 32> kSpecials = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x017B,
};

// A handset set to Russian shows the top 64 codes as the Cyrillic alphabet.
constexpr char32_t kFirstCyrillic = 0x0410;
constexpr char32_t kLastCyrillic = 0x044F;
constexpr uint8_t kFirstCyrillicCode = 0xC0;

bool IsSpecial(char32_t code) { return code >= kFirstSpecial && code < kFirstSpecial + kSpecials.size(); }

// Takes one character off the front of a text that is not empty.
char32_t TakeUtf8(std::string_view& text) {
  constexpr char32_t kLeastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<uint8_t>(text.front());
  text.remove_prefix(1);
  const int length = std::countl_one(lead);
  if (length == 0) return lead;
  if (length == 1 || length > 4) return kInvalid;

  char32_t character = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (text.empty() || (text.front() & 0xC0) != 0x80) return kInvalid;
    character = character << 6 | (text.front() & 0x3F);
    text.remove_prefix(1);
  }
  return character < kLeastOfLength[length] ? kInvalid : character;
}

// No character of the handsets needs more than three bytes.
std::string ToUtf8(char32_t character) {
  const auto trail = [character](int shift) { return static_cast<char>(0x80 | (character >> shift & 0x3F)); };
  if (character < 0x80) return {static_cast<char>(character)};
  if (character < 0x800) return {static_cast<char>(0xC0 | character >> 6), trail(0)};
  return {static_cast<char>(0xE0 | character >> 12), trail(6), trail(0)};
}

char ToDect(char32_t character) {
  if (character <= 0xFF && !IsSpecial(character)) return static_cast<char>(character);
  if (character >= kFirstCyrillic && character <= kLastCyrillic) {
    return static_cast<char>(kFirstCyrillicCode + (character - kFirstCyrillic));
  }
  const auto* special = std::find(kSpecials.begin(), kSpecials.end(), character);
  if (special == kSpecials.end()) return kNoCharacter;
  return static_cast<char>(kFirstSpecial + (special - kSpecials.begin()));
}

char32_t FromDect(uint8_t code) {
  if (!IsSpecial(code)) return code;
  const char32_t special = kSpecials[code - kFirstSpecial];
  return special != 0 ? special : kNoCharacter;
}

}  // namespace

std::string Utf8ToDectString(std::string_view utf8, size_t max_length) {
  std::string dect;
  while (!utf8.empty() && dect.size() < max_length) dect += ToDect(TakeUtf8(utf8));
  return dect;
}

std::string DectToUtf8String(std::string_view dect, size_t max_length) {
  std::string utf8;
  for (const uint8_t code : wire::AsBytes(dect)) {
    const std::string character = ToUtf8(FromDect(code));
    if (utf8.size() + character.size() > max_length) break;
    utf8 += character;
  }
  return utf8;
}

const char* Translate(const char* text) { return dgettext(kTextDomain, text); }

namespace {

// gettext makes a path of the language, and would follow one that it was given: a language is a letter and
// then letters, digits and "_", "-", "." and "@" ("de", "pt_BR", "sr@latin"), so that it names a catalogue
// of the texts' folder and nothing else.
bool IsLanguageName(std::string_view language) {
  constexpr std::string_view kMarks = "_-.@";
  return !language.empty() && std::isalpha(static_cast<unsigned char>(language.front())) &&
         std::all_of(language.begin(), language.end(), [&](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
         });
}

}  // namespace

void SetMessageLanguage(const std::string& language) {
  // The board has no locale for each language: gettext takes the language from LANGUAGE whenever the
  // messages' locale is other than "C", and C.UTF-8 is built into the C library. Messages only: numbers in
  // SIP and SDP keep their decimal point.
  if (!IsLanguageName(language))
    LogMessage(kLogWarning, "Language '%s' is no language name: texts are in English", language.c_str());
  setenv("LANGUAGE", IsLanguageName(language) ? language.c_str() : "en", 1);
  setlocale(LC_MESSAGES, "C.UTF-8");
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // Forgets the texts already looked up in the language before.
  textdomain(kTextDomain);
}

std::string XmlEscape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '&': escaped += "&amp;"; break;
      case '\'': escaped += "&#039;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

bool IsHexString(std::string_view text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Bytes HexStringToBytes(std::string_view text) {
  Bytes bytes;
  for (; text.size() >= 2; text.remove_prefix(2)) {
    const auto byte = ParseNumber<uint8_t>(text.substr(0, 2), 16);
    if (!byte) break;
    bytes.push_back(*byte);
  }
  return bytes;
}
