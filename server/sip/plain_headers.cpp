// The values of the headers that every message has, in the plain forms that peers send: no escape, no
// comment, no blank but the one that a form requires, and parameters with values of letters, digits and a
// few marks. A reader gives false for any other form, which is then left to oSIP.
#include "server/sip/plain_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/qsf/text.h"

namespace sip {
namespace {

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
      if (std::ranges::any_of(std::string_view{param.value}, [](char c) { return c == '\\' || c == ','; }))
        return false;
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
        std::ranges::any_of(text.substr(0, close), [](char c) { return c == '\\' || c == '<' || c == '>'; }))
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

// As osip_uri_param_add gives them, without its passes over each text for blanks, which a plain form has none
// of.
void AddParams(osip_list_t& list, const Params& params) {
  for (size_t i = 0; i < params.count; ++i) {
    osip_uri_param_t* param = nullptr;
    if (osip_uri_param_init(&param) != 0) return;
    param->gname = CopyForOsip(params.items[i].name);
    param->gvalue = params.items[i].value.empty() ? nullptr : CopyForOsip(params.items[i].value);
    osip_list_add(&list, param, -1);
  }
}

char* CopyOrNull(std::string_view text) { return text.empty() ? nullptr : CopyForOsip(text); }

osip_from_t* NewAddress(const PlainAddress& plain) {
  osip_from_t* address = nullptr;
  if (osip_from_init(&address) != 0) return nullptr;
  address->displayname = CopyOrNull(plain.display);
  if (osip_uri_init(&address->url) == 0) {
    osip_uri_t& uri = *address->url;
    uri.scheme = CopyForOsip(plain.uri.scheme);
    uri.username = CopyOrNull(plain.uri.user);
    uri.host = CopyForOsip(plain.uri.host);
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
  via->version = CopyForOsip("2.0");
  via->protocol = CopyForOsip(protocol);
  via->host = CopyForOsip(host);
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
  call_id->number = CopyForOsip(value.substr(0, at));
  call_id->host = at == std::string_view::npos ? nullptr : CopyForOsip(value.substr(at + 1));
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
  cseq->number = CopyForOsip(number);
  cseq->method = CopyForOsip(method);
  field = cseq;
  return true;
}

bool SetContentLength(std::string_view value, osip_content_length_t*& field) {
  if (field || value.empty() || value.size() > 9 || !std::ranges::all_of(value, IsDigit)) return false;
  osip_content_length_t* length = nullptr;
  if (osip_content_length_init(&length) != 0) return false;
  length->value = CopyForOsip(value);
  field = length;
  return true;
}

// "Digest realm="example.com", nonce="5ab3", qop="auth"": a challenge of the fields that digests use, each
// once and in lower case, after one space. As oSIP does, a quoted value keeps its quotes; a token is as it
// came.
bool AddChallenge(std::string_view value, osip_list_t& challenges) {
  struct Field {
    std::string_view name;
    bool quoted;
    char* osip_www_authenticate_t::*member;
  };
  static constexpr Field kFields[] = {{"realm", true, &osip_www_authenticate_t::realm},
                                      {"nonce", true, &osip_www_authenticate_t::nonce},
                                      {"qop", true, &osip_www_authenticate_t::qop_options},
                                      {"opaque", true, &osip_www_authenticate_t::opaque},
                                      {"domain", true, &osip_www_authenticate_t::domain},
                                      {"algorithm", false, &osip_www_authenticate_t::algorithm},
                                      {"stale", false, &osip_www_authenticate_t::stale}};
  std::string_view values[std::size(kFields)] = {};
  size_t at = 0;
  const std::string_view scheme = Run(value, at, IsAlphaNumeric);
  if (scheme.empty() || !Skip(value, at, ' ')) return false;
  for (;;) {
    const std::string_view name = Run(value, at, [](char c) { return c >= 'a' && c <= 'z'; });
    const auto* const field = std::ranges::find(kFields, name, &Field::name);
    if (field == std::end(kFields) || !Skip(value, at, '=')) return false;
    std::string_view& found = values[field - kFields];
    if (!found.empty()) return false;
    if (field->quoted) {
      if (at == value.size() || value[at] != '"') return false;
      const size_t close = value.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      found = value.substr(at, close + 1 - at);
      // oSIP reads an empty one as none.
      if (close == at + 1 || std::ranges::find(found, '\\') != found.end()) return false;
      at = close + 1;
    } else {
      found = Run(value, at, IsPlain);
      if (found.empty()) return false;
    }
    if (at == value.size()) break;
    if (!Skip(value, at, ',')) return false;
    Skip(value, at, ' ');
  }
  osip_www_authenticate_t* challenge = nullptr;
  if (osip_www_authenticate_init(&challenge) != 0) return false;
  challenge->auth_type = CopyForOsip(scheme);
  for (size_t i = 0; i < std::size(kFields); ++i) challenge->*kFields[i].member = CopyOrNull(values[i]);
  osip_list_add(&challenges, challenge, -1);
  return true;
}

// Headers that oSIP keeps as a name and a value, without a structure of their own. A list of values it may
// part into headers of one value each, so a value with a comma goes to its setter.
constexpr std::string_view kUnstructured[] = {"server",  "user-agent", "max-forwards",    "expires",
                                              "subject", "event",      "session-expires", "min-expires"};

bool AddUnstructured(std::string_view name, std::string_view value, osip_list_t& headers) {
  osip_header_t* header = nullptr;
  if (osip_header_init(&header) != 0) return false;
  header->hname = CopyForOsip(name);
  header->hvalue = CopyForOsip(value);
  osip_list_add(&headers, header, -1);
  return true;
}

}  // namespace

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
  if (name == "www-authenticate") return AddChallenge(value, message.www_authenticates);
  if (name == "proxy-authenticate") return AddChallenge(value, message.proxy_authenticates);
  if (std::ranges::find(kUnstructured, name) != std::end(kUnstructured))
    return !has_list && AddUnstructured(name, value, message.headers);
  return false;
}

char* CopyForOsip(std::string_view text) {
  auto* const copy = static_cast<char*>(osip_malloc(text.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace sip
