// Reads a received message into oSIP's structures in one pass, for the forms that peers send: every line of
// the header ends with CRLF and holds no control character but a tab, no line is folded, and a body has a
// Content-Length and one part; the rest of the message is left to oSIP's parser. The headers that every
// message has are built here when their values have the plain forms below; any other value goes to oSIP's
// setter of that header, as its parser hands it on, so that the structure is the same.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "lib/qsf/text.h"
#include "server/sip/message_parse.h"

namespace sip {
namespace {

enum class Outcome { kParsed, kRefused, kUnusual };

constexpr std::string_view kVersion = "SIP/2.0";
constexpr int kLowestCode = 100;
constexpr int kHighestCode = 699;
constexpr std::string_view kBlanks = " \t";

// oSIP drops parameters and unbracketed values of these, so they are kept whole as well.
constexpr std::string_view kRawHeaders[] = {"alert-info", "call-info", "www-authenticate",
                                            "proxy-authenticate"};
constexpr size_t kMostRawHeaders = 8;

// A header line, name and value, as a C string for oSIP's setters; a longer line is rare enough for its
// parser.
constexpr size_t kLongestLine = 4096;

// A view of a text that is left unset when made, so that the arrays below, which are mostly unused, cost
// nothing to make.
struct Piece {
  const char* data;
  size_t size;

  Piece& operator=(std::string_view text) {
    data = text.data();
    size = text.size();
    return *this;
  }
  operator std::string_view() const { return {data, size}; }  // NOLINT(google-explicit-constructor)
  bool empty() const { return size == 0; }
};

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

char* Copy(std::string_view text) {
  auto* const copy = static_cast<char*>(osip_malloc(text.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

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

// The plain forms of values. A reader gives false for any other form, and leaves the text to oSIP.

constexpr size_t kMostParameters = 16;

struct Param {
  Piece name;
  Piece value;  // empty for none
};

struct Params {
  Param items[kMostParameters];
  size_t count = 0;
};

struct PlainUri {
  std::string_view scheme;
  std::string_view user;  // empty for none
  std::string_view host;
  std::string_view port;  // empty for none
  Params params;
};

struct PlainAddress {
  std::string_view display;  // empty for none
  PlainUri uri;
  Params params;
};

constexpr bool IsAlphaNumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and the marks that no part of a value gives a meaning to, nor any escape.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    plain[c] = IsAlphaNumeric(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '!' ||
               c == '~' || c == '+';
  }
  return plain;
}();

bool IsPlain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of characters from `at` that `accept` takes; `at` moves past it.
template <typename Accept>
std::string_view Run(std::string_view text, size_t& at, Accept accept) {
  const size_t start = at;
  while (at < text.size() && accept(text[at])) ++at;
  return text.substr(start, at - start);
}

bool Skip(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "host" or "[v6]" and an optional ":port".
bool ReadHostPort(std::string_view text, size_t& at, std::string_view& host, std::string_view& port) {
  if (Skip(text, at, '[')) {
    host = Run(text, at, [](char c) {
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (host.empty() || !Skip(text, at, ']')) return false;
  } else {
    // oSIP takes a host of one letter in some headers and not in others.
    host = Run(text, at, [](char c) { return IsAlphaNumeric(c) || c == '-' || c == '.'; });
    if (host.size() < 2) return false;
  }
  port = {};
  if (Skip(text, at, ':')) {
    port = Run(text, at, IsDigit);
    if (port.empty() || port.size() > 5) return false;
  }
  return true;
}

// ";name" or ";name=value" up to the end of the text or `stop`. A value may be quoted, without escapes or
// commas, where `quoted` allows. oSIP reads "name=" in as many ways as there are headers.
bool ReadParams(std::string_view text, size_t& at, char stop, bool quoted, Params& params) {
  while (at < text.size() && text[at] != stop) {
    if (!Skip(text, at, ';') || params.count == kMostParameters) return false;
    Param& param = params.items[params.count++];
    param.name = Run(text, at, IsPlain);
    if (param.name.empty()) return false;
    param.value = std::string_view{};
    if (!Skip(text, at, '=')) continue;
    if (quoted && at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      param.value = text.substr(at, close + 1 - at);
      if (std::string_view{param.value}.find_first_of("\\,") != std::string_view::npos) return false;
      at = close + 1;
    } else {
      param.value = Run(text, at, [](char c) { return IsPlain(c) || c == ':'; });
      if (param.value.empty()) return false;
    }
  }
  return true;
}

// "sip:user@host:port;params", where parameters belong to the URI only when it is `bracketed`.
bool ReadUri(std::string_view text, size_t& at, bool bracketed, PlainUri& uri) {
  uri.scheme = Run(text, at, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  if (!EqualsIgnoreCase(uri.scheme, "sip") && !EqualsIgnoreCase(uri.scheme, "sips")) return false;
  if (!Skip(text, at, ':')) return false;
  const size_t user_start = at;
  uri.user = Run(text, at, IsPlain);
  if (!Skip(text, at, '@')) {
    uri.user = {};
    at = user_start;
  } else if (uri.user.empty()) {
    return false;
  }
  if (!ReadHostPort(text, at, uri.host, uri.port)) return false;
  return !bracketed || ReadParams(text, at, '>', false, uri.params);
}

// A name-addr or addr-spec, with the parameters of the header.
bool ReadAddress(std::string_view text, PlainAddress& address) {
  size_t at = 0;
  if (text.starts_with('"')) {
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos ||
        text.substr(0, close).find_first_of("\\<>") != std::string_view::npos)
      return false;
    address.display = text.substr(0, close + 1);
    if (close == 1) return false;  // an empty name, which oSIP reads as none
    at = close + 1;
    Skip(text, at, ' ');
  } else if (!text.starts_with('<') && !StartsWithIgnoreCase(text, "sip:") &&
             !StartsWithIgnoreCase(text, "sips:")) {
    // Words with one space between them, and one before the address.
    while (at < text.size() && text[at] != '<') {
      if (Run(text, at, IsPlain).empty() || !Skip(text, at, ' ')) return false;
    }
    address.display = text.substr(0, at - 1);
  }
  const bool bracketed = Skip(text, at, '<');
  if (!address.display.empty() && !bracketed) return false;
  if (!ReadUri(text, at, bracketed, address.uri) || (bracketed && !Skip(text, at, '>'))) return false;
  return ReadParams(text, at, '\0', true, address.params) && at == text.size();
}

void AddParams(osip_list_t& list, const Params& params) {
  for (size_t i = 0; i < params.count; ++i) {
    const Param& param = params.items[i];
    osip_uri_param_add(&list, Copy(param.name), param.value.empty() ? nullptr : Copy(param.value));
  }
}

char* CopyOrNull(std::string_view text) { return text.empty() ? nullptr : Copy(text); }

osip_from_t* NewAddress(const PlainAddress& plain) {
  osip_from_t* address = nullptr;
  if (osip_from_init(&address) != 0) return nullptr;
  address->displayname = CopyOrNull(plain.display);
  if (osip_uri_init(&address->url) == 0) {
    osip_uri_t& uri = *address->url;
    uri.scheme = Copy(plain.uri.scheme);
    uri.username = CopyOrNull(plain.uri.user);
    uri.host = Copy(plain.uri.host);
    uri.port = CopyOrNull(plain.uri.port);
    AddParams(uri.url_params, plain.uri.params);
  }
  AddParams(address->gen_params, plain.params);
  return address;
}

// From, To and Contact.
bool SetAddress(std::string_view value, osip_from_t*& field) {
  PlainAddress plain;
  if (field || !ReadAddress(value, plain)) return false;
  field = NewAddress(plain);
  return true;
}

bool AddContact(std::string_view value, osip_list_t& contacts) {
  PlainAddress plain;
  if (!ReadAddress(value, plain)) return false;
  osip_list_add(&contacts, NewAddress(plain), -1);
  return true;
}

// "SIP/2.0/UDP host:port;params"
bool AddVia(std::string_view value, osip_list_t& vias) {
  constexpr std::string_view kPrefix = "SIP/2.0/";
  if (!value.starts_with(kPrefix)) return false;
  size_t at = kPrefix.size();
  const std::string_view protocol = Run(value, at, IsAlphaNumeric);
  std::string_view host;
  std::string_view port;
  Params params;
  if (protocol.empty() || !Skip(value, at, ' ') || !ReadHostPort(value, at, host, port) ||
      !ReadParams(value, at, '\0', false, params) || at != value.size())
    return false;
  osip_via_t* via = nullptr;
  if (osip_via_init(&via) != 0) return false;
  via->version = Copy("2.0");
  via->protocol = Copy(protocol);
  via->host = Copy(host);
  via->port = CopyOrNull(port);
  AddParams(via->via_params, params);
  osip_list_add(&vias, via, -1);
  return true;
}

bool SetCallId(std::string_view value, osip_call_id_t*& field) {
  if (field || value.starts_with('@') ||
      std::ranges::any_of(value, [](char c) { return c == ' ' || c == '\t' || c == '"'; }))
    return false;
  const size_t at = value.find('@');
  osip_call_id_t* call_id = nullptr;
  if (osip_call_id_init(&call_id) != 0) return false;
  call_id->number = Copy(value.substr(0, at));
  call_id->host = at == std::string_view::npos ? nullptr : Copy(value.substr(at + 1));
  field = call_id;
  return true;
}

// "1 REGISTER"
bool SetCSeq(std::string_view value, osip_cseq_t*& field) {
  size_t at = 0;
  const std::string_view number = Run(value, at, IsDigit);
  if (field || number.empty() || !Skip(value, at, ' ')) return false;
  const std::string_view method = Run(value, at, IsAlphaNumeric);
  if (method.empty() || at != value.size()) return false;
  osip_cseq_t* cseq = nullptr;
  if (osip_cseq_init(&cseq) != 0) return false;
  cseq->number = Copy(number);
  cseq->method = Copy(method);
  field = cseq;
  return true;
}

bool SetContentLength(std::string_view value, osip_content_length_t*& field) {
  if (field || value.empty() || value.size() > 9 || !std::ranges::all_of(value, IsDigit)) return false;
  osip_content_length_t* length = nullptr;
  if (osip_content_length_init(&length) != 0) return false;
  length->value = Copy(value);
  field = length;
  return true;
}

// Whether the header was set here, rather than left to oSIP's setter. `name` is in lower case.
bool SetPlainHeader(std::string_view name, std::string_view value, osip_message_t& message) {
  if (value.empty()) return false;
  const bool has_list = value.find(',') != std::string_view::npos;  // oSIP splits lists of these
  if (name == "via" || name == "v") return !has_list && AddVia(value, message.vias);
  if (name == "from" || name == "f") return SetAddress(value, message.from);
  if (name == "to" || name == "t") return SetAddress(value, message.to);
  if (name == "contact" || name == "m") return !has_list && AddContact(value, message.contacts);
  if (name == "call-id" || name == "i") return SetCallId(value, message.call_id);
  if (name == "cseq") return SetCSeq(value, message.cseq);
  if (name == "content-length" || name == "l") return SetContentLength(value, message.content_length);
  return false;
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
  message.sip_method = Copy(method);
  message.sip_version = Copy(version);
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
  message.sip_version = Copy(kVersion);
  message.status_code = code;
  message.reason_phrase = Copy(line.substr(kReason));
  return Outcome::kParsed;
}

Outcome ParseHeader(std::string_view line, Parse& parse) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos || line.size() > kLongestLine) return Outcome::kUnusual;
  const std::string_view name = Trim(line.substr(0, colon), kBlanks);
  const std::string_view value = Trim(line.substr(colon + 1), kBlanks);
  char* const lower_name = parse.line;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return Outcome::kUnusual;
    lower_name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower_name[name.size()] = '\0';
  char* const value_text = lower_name + name.size() + 1;
  memcpy(value_text, value.data(), value.size());
  value_text[value.size()] = '\0';
  const std::string_view lower{lower_name, name.size()};
  for (const std::string_view raw : kRawHeaders) {
    if (lower != raw) continue;
    if (parse.raw_count == kMostRawHeaders) return Outcome::kUnusual;
    RawHeader& kept = parse.raw[parse.raw_count++];
    kept.name = raw;
    kept.value = value;
  }
  if (SetPlainHeader(lower, value, parse.message)) return Outcome::kParsed;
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
