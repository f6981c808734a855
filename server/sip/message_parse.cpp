// Reads a received message into oSIP's structures in one pass, for the forms that peers send: every line of
// the header ends with CRLF and holds no control character but a tab, no line is folded, and a body has a
// Content-Length and one part; the rest of the message is left to oSIP's parser. The headers that every
// message has are built from their plain forms; any other value goes to oSIP's setter of that header, as
// its parser hands it on, so that the structure is the same.
#include "server/sip/message_parse.h"

#include <cstdint>
#include <cstring>

#include "lib/qsf/text.h"
#include "server/sip/plain_headers.h"

namespace sip {
namespace {

enum class Outcome { kParsed, kRefused, kUnusual };

constexpr std::string_view kVersion = "SIP/2.0";

constexpr size_t kMostRawHeaders = 8;  // more go to oSIP's parser

// A header line, name and value, as a C string for oSIP's setters; a longer line is rare enough for its
// parser.
constexpr size_t kLongestLine = 4096;

struct RawHeader {
  Piece name;
  Piece value;
};

struct Parse {
  explicit Parse(osip_message_t& parsed) : message{parsed} {}

  osip_message_t& message;
  RawHeader raw[kMostRawHeaders];
  size_t raw_count = 0;
  char line[kLongestLine + 2];  // left as it is until used: clearing it would cost more than the parse
};

// Where the line that starts at `from` ends, at its CR; npos when it holds a control character other
// than a tab or its CR is not followed by LF.
size_t LineEnd(std::string_view text, size_t from) {
  const auto* const start = static_cast<const char*>(memchr(text.data() + from, '\r', text.size() - from));
  if (!start) return std::string_view::npos;
  const size_t end = static_cast<size_t>(start - text.data());
  if (end + 1 == text.size() || text[end + 1] != '\n') return std::string_view::npos;
  // Eight characters at a time: a word with none below a space has no control character. One that has
  // is looked at character by character, for a tab is allowed.
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  size_t at = from;
  for (; at + sizeof(uint64_t) <= end; at += sizeof(uint64_t)) {
    uint64_t word = 0;
    memcpy(&word, text.data() + at, sizeof word);
    if (((word - kOnes * ' ') & ~word & kHighs) != 0) break;
  }
  for (; at < end; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < ' ' && c != '\t') return std::string_view::npos;
  }
  return end;
}

Outcome ParseRequestLine(std::string_view line, Parse& parse) {
  const size_t method_end = line.find(' ');
  if (method_end == 0 || method_end == std::string_view::npos) return Outcome::kUnusual;
  const size_t uri_end = line.find(' ', method_end + 1);
  if (uri_end == std::string_view::npos || uri_end == method_end + 1) return Outcome::kUnusual;
  const std::string_view method = line.substr(0, method_end);
  const std::string_view uri = line.substr(method_end + 1, uri_end - method_end - 1);
  const std::string_view version = line.substr(uri_end + 1);
  // A colon in the method would make the start line read as one of the raw headers.
  if (method.find_first_of(":\t") != std::string_view::npos || uri.find('\t') != std::string_view::npos ||
      uri.size() > kLongestLine || !EqualsIgnoreCase(version, kVersion))
    return Outcome::kUnusual;
  osip_message_t& message = parse.message;
  message.sip_method = CopyForOsip(method);
  message.sip_version = CopyForOsip(version);
  memcpy(parse.line, uri.data(), uri.size());
  parse.line[uri.size()] = '\0';
  if (osip_uri_init(&message.req_uri) != 0 || osip_uri_parse(message.req_uri, parse.line) != 0)
    return Outcome::kRefused;
  return Outcome::kParsed;
}

Outcome ParseStatusLine(std::string_view line, osip_message_t& message) {
  // "SIP/2.0 200 OK", where the reason may be empty but its space may not.
  constexpr size_t kReason = kVersion.size() + 5;
  if (line.size() < kReason || !line.starts_with(kVersion) || line[kVersion.size()] != ' ' ||
      line[kReason - 1] != ' ')
    return Outcome::kUnusual;
  int code = 0;
  for (const char digit : line.substr(kVersion.size() + 1, 3)) {
    if (digit < '0' || digit > '9') return Outcome::kUnusual;
    code = code * 10 + (digit - '0');
  }
  if (code < kLowestCode || code > kHighestCode) return Outcome::kUnusual;
  message.sip_version = CopyForOsip(kVersion);
  message.status_code = code;
  message.reason_phrase = CopyForOsip(line.substr(kReason));
  return Outcome::kParsed;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Most names and values have no blank to trim: the general Trim costs more than the look at each end.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

Outcome ParseHeader(std::string_view line, Parse& parse) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos || line.size() > kLongestLine) return Outcome::kUnusual;
  const std::string_view name = TrimBlanks(line.substr(0, colon));
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  char* const lower_name = parse.line;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return Outcome::kUnusual;
    lower_name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower_name[name.size()] = '\0';
  const std::string_view lower{lower_name, name.size()};
  for (const std::string_view raw : kRawHeaders) {
    if (lower != raw) continue;
    if (parse.raw_count == kMostRawHeaders) return Outcome::kUnusual;
    RawHeader& kept = parse.raw[parse.raw_count++];
    kept.name = raw;
    kept.value = value;
  }
  if (SetPlainHeader(lower, value, parse.message)) return Outcome::kParsed;
  char* const value_text = lower_name + name.size() + 1;
  memcpy(value_text, value.data(), value.size());
  value_text[value.size()] = '\0';
  // oSIP tells "X:" from "X: ", giving the first no value and the second an empty one.
  char* const given = colon + 1 == line.size() ? nullptr : value_text;
  return osip_message_set_multiple_header(&parse.message, lower_name, given) == 0 ? Outcome::kParsed
                                                                                  : Outcome::kRefused;
}

// `body` is all that follows the empty line.
Outcome ParseBody(std::string_view body, osip_message_t& message) {
  const osip_content_type_t* const type = message.content_type;
  if (type && type->type && type->subtype) {
    if (EqualsIgnoreCase(type->type, "multipart") || !message.content_length) return Outcome::kUnusual;
    const auto length = ParseNumber<int>(Text(message.content_length->value));
    if (!length || *length < 0) return Outcome::kUnusual;
    if (static_cast<size_t>(*length) > body.size()) return Outcome::kRefused;  // not all of it came
    if (*length > 0) {
      if (body[0] == '\0') return Outcome::kUnusual;
      if (osip_message_set_body(&message, body.data(), static_cast<size_t>(*length)) != 0)
        return Outcome::kRefused;
    }
  }
  if (!message.content_length) osip_message_set_content_length(&message, "0");
  return Outcome::kParsed;
}

// Where the line that starts at `from` ends, as LineEnd gives it; npos also when the next line continues
// it. oSIP joins such lines before it reads any, so a line is read only once it is known to be whole.
size_t WholeLineEnd(std::string_view text, size_t from) {
  const size_t end = LineEnd(text, from);
  if (end == std::string_view::npos || end + 2 == text.size()) return end;
  const char next = text[end + 2];
  return next == ' ' || next == '\t' ? std::string_view::npos : end;
}

Outcome ParseWhole(std::string_view text, Parse& parse) {
  size_t end = WholeLineEnd(text, 0);
  if (end == std::string_view::npos || end == 0) return Outcome::kUnusual;
  const std::string_view start_line = text.substr(0, end);
  Outcome outcome = start_line.starts_with("SIP/") ? ParseStatusLine(start_line, parse.message)
                                                   : ParseRequestLine(start_line, parse);
  if (outcome != Outcome::kParsed) return outcome;
  size_t start = end + 2;
  if (text.substr(start).starts_with("\r\n")) return Outcome::kUnusual;  // no header at all
  for (;;) {
    end = WholeLineEnd(text, start);
    if (end == std::string_view::npos) return Outcome::kUnusual;
    outcome = ParseHeader(text.substr(start, end - start), parse);
    if (outcome != Outcome::kParsed) return outcome;
    start = end + 2;
    if (text.substr(start).starts_with("\r\n")) break;
  }
  outcome = ParseBody(text.substr(start + 2), parse.message);
  if (outcome != Outcome::kParsed) return outcome;
  for (size_t i = 0; i < parse.raw_count; ++i)
    AddHeader(parse.message, parse.raw[i].name, parse.raw[i].value);
  parse.message.message_property = 2;  // as oSIP's setters leave it: the text is yet to be made
  return Outcome::kParsed;
}

}  // namespace

std::optional<Message> ParseCommonMessage(std::string_view text) {
  osip_message_t* parsed = nullptr;
  if (osip_message_init(&parsed) != 0) return std::nullopt;
  Message message{parsed};
  Parse parse{*parsed};
  switch (ParseWhole(text, parse)) {
    case Outcome::kParsed: return message;
    case Outcome::kRefused: return Message{};
    case Outcome::kUnusual: break;
  }
  return std::nullopt;
}

}  // namespace sip
