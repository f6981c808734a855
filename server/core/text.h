// Texts as handsets, XML documents and people want them.
#pragma once

#include <string>
#include <string_view>

#include "lib/wire/bytes.h"

// To the handsets' 8-bit character set, at most `max_length` characters. One that it lacks becomes ".".
std::string Utf8ToDectString(std::string_view utf8, size_t max_length = std::string::npos);

// And back, in at most `max_length` bytes and never half a character. Cyrillic shares its codes with
// Latin-1 and comes back as that.
std::string DectToUtf8String(std::string_view dect, size_t max_length = std::string::npos);

// The text in the language of the `language` key, as UTF-8.
const char* Translate(const char* text) __attribute__((format_arg(1)));
// Marks a text for the catalogue that is translated where it is shown.
constexpr const char* TranslatedLater(const char* text) { return text; }
void SetMessageLanguage(const std::string& language);

std::string XmlEscape(std::string_view text);

// True also for an empty text.
bool IsHexString(std::string_view text);
inline std::string BytesToHexString(ByteView bytes) { return wire::ToHex(bytes); }

// Stops at the first pair that is not hexadecimal.
Bytes HexStringToBytes(std::string_view text);

// For 0 to 99.
constexpr uint8_t DecimalToBcd(unsigned value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }
