// The text of a message as oSIP writes it, byte for byte, so that peers see the very same messages; but it
// is written in one pass into one growing buffer, where oSIP allocates for each piece of each header.
// oSIP still writes a message with a kind of header that the system never builds (credentials, challenges,
// the Accept and Info families), one whose bodies are too long for its length field, and one whose multipart
// boundary is empty or one that it refuses.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "lib/qsf/text.h"
#include "server/sip/message.h"

namespace sip {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kLowestCode = 100;
constexpr int kHighestCode = 699;
constexpr size_t kLengthDigits = 5;  // oSIP leaves this room for the length of the bodies, aligned right
constexpr size_t kMaxBodiesLength = 99999;
constexpr size_t kMaxBoundary = 70;

// Which bytes oSIP writes as they are in each part of a URI; it escapes all others as %XX.
using Kept = std::array<bool, 256>;

constexpr Kept KeptBytes(std::string_view also) {
  Kept kept{};
  for (int c = '0'; c <= '9'; ++c) kept[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) kept[c] = kept[c - 'a' + 'A'] = true;
  for (const char c : std::string_view{"-_.!~*'()"}) kept[static_cast<unsigned char>(c)] = true;
  for (const char c : also) kept[static_cast<unsigned char>(c)] = true;
  return kept;
}

constexpr Kept kUserBytes = KeptBytes("&=+$,;?/");
constexpr Kept kPasswordBytes = KeptBytes("&=+$,");
constexpr Kept kParameterBytes = KeptBytes("[]/:&+$");
constexpr Kept kHeaderBytes = KeptBytes("[]/?:+$");

// Room for the head of nearly every message: the allocator keeps blocks of up to about a kilobyte at hand.
constexpr size_t kHeadRoom = 1000;

// Counts the bytes that a piece would take: the bodies are measured for their length before the head is
// written.
class Measure {
 public:
  void Put(std::string_view text) { size_ += text.size(); }
  void Put(char) { ++size_; }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

// Writes into the room that it was given, and makes more only when a piece does not fit.
class Write {
 public:
  Write(std::string& text, size_t room) : text_(text) {
    text_.resize(room);
    at_ = text_.data();
    end_ = at_ + room;
  }
  void Put(std::string_view text) {
    if (static_cast<size_t>(end_ - at_) < text.size()) Grow(text.size());
    memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Put(char c) {
    if (at_ == end_) Grow(1);
    *at_++ = c;
  }
  // Cuts the text to what was written.
  void Finish() { text_.resize(static_cast<size_t>(at_ - text_.data())); }

 private:
  [[gnu::noinline]] void Grow(size_t needed) {
    const size_t written = static_cast<size_t>(at_ - text_.data());
    text_.resize(std::max(2 * text_.size(), written + needed));
    at_ = text_.data() + written;
    end_ = text_.data() + text_.size();
  }

  std::string& text_;
  char* at_;
  char* end_;
};

// A piece that oSIP must have: without it, it gives up the message or writes a broken header.
bool Given(const char* text) { return text != nullptr; }

template <typename Out>
void PutEscaped(Out& out, std::string_view text, const Kept& kept) {
  constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0;  // kept bytes go out together
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kept[byte]) continue;
    out.Put(text.substr(run, i - run));
    out.Put('%');
    out.Put(kHex[byte >> 4]);
    out.Put(kHex[byte & 0xf]);
    run = i + 1;
  }
  out.Put(text.substr(run));
}

// ";name" or ";name=value" for each, as a Via or an address has them.
template <typename Out>
bool PutParameters(Out& out, const osip_list_t& parameters) {
  for (const __node_t* node = parameters.node; node; node = node->next) {
    const auto* parameter = static_cast<const osip_generic_param_t*>(node->element);
    if (!Given(parameter->gname)) return false;
    out.Put(';');
    out.Put(parameter->gname);
    if (parameter->gvalue) {
      out.Put('=');
      out.Put(parameter->gvalue);
    }
  }
  return true;
}

template <typename Out>
void PutHost(Out& out, std::string_view host) {
  if (host.find(':') == std::string_view::npos) return out.Put(host);
  out.Put('[');
  out.Put(host);
  out.Put(']');
}

// oSIP leaves these out of every URI that it writes.
bool IsOwnParameterOfOsip(std::string_view name) {
  return EqualsIgnoreCase(name, "x-obr") || EqualsIgnoreCase(name, "x-obp");
}

template <typename Out>
bool PutUri(Out& out, const osip_uri_t* uri) {
  if (!uri || (!uri->host && !uri->string)) return false;
  if (uri->string) {  // a URI of a scheme that oSIP keeps whole
    if (!Given(uri->scheme)) return false;
    out.Put(uri->scheme);
    out.Put(':');
    out.Put(uri->string);
    return true;
  }
  out.Put(uri->scheme ? uri->scheme : "sip");
  out.Put(':');
  if (uri->username) {
    PutEscaped(out, uri->username, kUserBytes);
    if (uri->password) {
      out.Put(':');
      PutEscaped(out, uri->password, kPasswordBytes);
    }
    out.Put('@');
  }
  PutHost(out, uri->host);
  if (uri->port) {
    out.Put(':');
    out.Put(uri->port);
  }
  for (const __node_t* node = uri->url_params.node; node; node = node->next) {
    const auto* parameter = static_cast<const osip_uri_param_t*>(node->element);
    if (!Given(parameter->gname)) return false;
    if (IsOwnParameterOfOsip(parameter->gname)) continue;
    out.Put(';');
    PutEscaped(out, parameter->gname, kParameterBytes);
    if (parameter->gvalue) {
      out.Put('=');
      PutEscaped(out, parameter->gvalue, kParameterBytes);
    }
  }
  char separator = '?';
  for (const __node_t* node = uri->url_headers.node; node; node = node->next) {
    const auto* header = static_cast<const osip_uri_header_t*>(node->element);
    if (!Given(header->gname)) return false;
    out.Put(std::exchange(separator, '&'));
    PutEscaped(out, header->gname, kHeaderBytes);
    out.Put('=');
    PutEscaped(out, Text(header->gvalue), kHeaderBytes);
  }
  return true;
}

// From, To, Contact, Route and Record-Route alike: always in angle brackets.
template <typename Out>
bool PutAddress(Out& out, const osip_from_t* address) {
  if (!address || !address->url) return false;
  if (address->displayname) {
    out.Put(address->displayname);
    out.Put(' ');
  }
  out.Put('<');
  if (!PutUri(out, address->url)) return false;
  out.Put('>');
  return PutParameters(out, address->gen_params);
}

template <typename Out>
bool PutContact(Out& out, const osip_contact_t* contact) {
  if (contact && contact->displayname && contact->displayname[0] == '*') {
    out.Put('*');
    return true;
  }
  return PutAddress(out, contact);
}

template <typename Out>
bool PutVia(Out& out, const osip_via_t* via) {
  if (!Given(via->version) || !Given(via->protocol) || !Given(via->host)) return false;
  out.Put("SIP/");
  out.Put(via->version);
  out.Put('/');
  out.Put(via->protocol);
  out.Put(' ');
  PutHost(out, via->host);
  if (via->port) {
    out.Put(':');
    out.Put(via->port);
  }
  if (!PutParameters(out, via->via_params)) return false;
  if (via->comment) {
    out.Put(" (");
    out.Put(via->comment);
    out.Put(')');
  }
  return true;
}

template <typename Out>
bool PutCallId(Out& out, const osip_call_id_t* call_id) {
  if (!Given(call_id->number)) return false;
  out.Put(call_id->number);
  if (call_id->host) {
    out.Put('@');
    out.Put(call_id->host);
  }
  return true;
}

template <typename Out>
bool PutCSeq(Out& out, const osip_cseq_t* cseq) {
  if (!Given(cseq->number) || !Given(cseq->method)) return false;
  out.Put(cseq->number);
  out.Put(' ');
  out.Put(cseq->method);
  return true;
}

template <typename Out>
bool PutContentType(Out& out, const osip_content_type_t* type) {
  if (!Given(type->type) || !Given(type->subtype)) return false;
  out.Put(type->type);
  out.Put('/');
  out.Put(type->subtype);
  for (const __node_t* node = type->gen_params.node; node; node = node->next) {
    const auto* parameter = static_cast<const osip_generic_param_t*>(node->element);
    if (!Given(parameter->gname) || !Given(parameter->gvalue)) return false;
    out.Put("; ");
    out.Put(parameter->gname);
    out.Put('=');
    out.Put(parameter->gvalue);
  }
  return true;
}

// Allow and Mime-Version are single values.
template <typename Out>
bool PutValue(Out& out, const osip_content_length_t* value) {
  if (!Given(value->value)) return false;
  out.Put(value->value);
  return true;
}

// oSIP keeps the names of the headers that it parsed in lower case, and gives their first letter a capital.
template <typename Out>
bool PutHeader(Out& out, const osip_header_t* header) {
  if (!Given(header->hname)) return false;
  const std::string_view name = header->hname;
  if (!name.empty()) {
    const char first = name[0];
    out.Put(first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first);
    out.Put(name.substr(1));
  }
  out.Put(": ");
  if (header->hvalue) out.Put(header->hvalue);
  return true;
}

template <typename Out, typename T>
bool PutLine(Out& out, std::string_view name, const T* value, bool (*put)(Out&, const T*)) {
  if (!value) return true;
  out.Put(name);
  if (!put(out, value)) return false;
  out.Put(kCrLf);
  return true;
}

template <typename Out, typename T>
bool PutLines(Out& out, std::string_view name, const osip_list_t& list, bool (*put)(Out&, const T*)) {
  for (const __node_t* node = list.node; node; node = node->next) {
    if (!PutLine(out, name, static_cast<const T*>(node->element), put)) return false;
  }
  return true;
}

// oSIP writes the version that it knows when a message has none.
template <typename Out>
bool PutStartLine(Out& out, const osip_message_t& message) {
  const std::string_view version = message.sip_version ? message.sip_version : "SIP/2.0";
  if (message.sip_method) {
    out.Put(message.sip_method);
    out.Put(' ');
    if (!PutUri(out, message.req_uri)) return false;
    out.Put(' ');
    out.Put(version);
  } else {
    const int code = message.status_code;
    if (code < kLowestCode || code > kHighestCode || !Given(message.reason_phrase)) return false;
    out.Put(version);
    out.Put(' ');
    out.Put(static_cast<char>('0' + code / 100));
    out.Put(static_cast<char>('0' + code / 10 % 10));
    out.Put(static_cast<char>('0' + code % 10));
    out.Put(' ');
    out.Put(message.reason_phrase);
  }
  out.Put(kCrLf);
  return true;
}

// In oSIP's order: the headers that it has fields for, then the others as they were added.
template <typename Out>
bool PutHead(Out& out, const osip_message_t& message) {
  return PutStartLine(out, message) && PutLines(out, "Via: ", message.vias, PutVia<Out>) &&
         PutLines(out, "Record-Route: ", message.record_routes, PutAddress<Out>) &&
         PutLines(out, "Route: ", message.routes, PutAddress<Out>) &&
         PutLine(out, "From: ", message.from, PutAddress<Out>) &&
         PutLine(out, "To: ", message.to, PutAddress<Out>) &&
         PutLine(out, "Call-ID: ", message.call_id, PutCallId<Out>) &&
         PutLine(out, "CSeq: ", message.cseq, PutCSeq<Out>) &&
         PutLines(out, "Contact: ", message.contacts, PutContact<Out>) &&
         PutLine(out, "Content-Type: ", message.content_type, PutContentType<Out>) &&
         PutLine(out, "Mime-Version: ", message.mime_version, PutValue<Out>) &&
         PutLines(out, "Allow: ", message.allows, PutValue<Out>) &&
         PutLines(out, "", message.headers, PutHeader<Out>);
}

// One part, with its own headers when it has any.
template <typename Out>
bool PutBody(Out& out, const osip_body_t& body) {
  if (!body.body || !body.headers || body.length == 0) return false;
  const bool has_headers = body.headers->node != nullptr;
  if (body.content_type) {
    out.Put("content-type: ");
    if (!PutContentType(out, body.content_type)) return false;
    out.Put(kCrLf);
  }
  if (has_headers && !PutLines(out, "", *body.headers, PutHeader<Out>)) return false;
  if (has_headers || body.content_type) out.Put(kCrLf);
  out.Put(std::string_view{body.body, body.length});
  return true;
}

template <typename Out>
bool PutBodies(Out& out, const osip_list_t& bodies, std::string_view boundary) {
  for (const __node_t* node = bodies.node; node; node = node->next) {
    if (!boundary.empty()) {
      out.Put("\r\n--");
      out.Put(boundary);
      out.Put(kCrLf);
    }
    if (!PutBody(out, *static_cast<const osip_body_t*>(node->element))) return false;
  }
  if (!boundary.empty()) {
    out.Put("\r\n--");
    out.Put(boundary);
    out.Put("--\r\n");
  }
  return true;
}

// What separates the parts of a multipart body; nothing when the body is of one piece. oSIP takes the
// boundary without its quotes.
std::optional<std::string_view> BoundaryOf(const osip_message_t& message) {
  const osip_content_type_t* type = message.content_type;
  if (!type || !type->type || !EqualsIgnoreCase(type->type, "multipart")) return "";
  const __node_t* node = type->gen_params.node;
  for (; node; node = node->next) {
    const auto* parameter = static_cast<const osip_generic_param_t*>(node->element);
    if (parameter->gname && EqualsIgnoreCase(parameter->gname, "boundary")) break;
  }
  if (!node) return "";
  const char* value = static_cast<const osip_generic_param_t*>(node->element)->gvalue;
  if (!value) return "";
  std::string_view boundary = value;
  if (boundary.size() > kMaxBoundary) return std::nullopt;
  if (boundary.starts_with('"') && boundary.ends_with('"')) {
    if (boundary.size() < 2) return std::nullopt;
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  if (boundary.empty()) return std::nullopt;  // oSIP still writes the lines, or refuses when it was quoted
  return boundary;
}

bool HasHeadersLeftToOsip(const osip_message_t& message) {
  const osip_list_t* const lists[] = {
      &message.accepts,
      &message.accept_encodings,
      &message.accept_languages,
      &message.alert_infos,
      &message.authentication_infos,
      &message.authorizations,
      &message.call_infos,
      &message.content_encodings,
      &message.error_infos,
      &message.proxy_authenticates,
      &message.proxy_authentication_infos,
      &message.proxy_authorizations,
      &message.www_authenticates,
  };
  for (const osip_list_t* list : lists) {
    if (list->node) return true;
  }
  return false;
}

std::string SerializeWithOsip(osip_message_t& message) {
  char* text = nullptr;
  size_t length = 0;
  if (osip_message_to_str(&message, &text, &length) != 0) return {};
  std::string copy{text, length};
  osip_free(text);
  return copy;
}

// Empty when oSIP would give up the message or write a header without its value; nothing when the length of
// the bodies takes more digits than oSIP leaves room for.
std::optional<std::string> SerializeOwn(const osip_message_t& message, std::string_view boundary) {
  const bool has_body = message.bodies.node != nullptr;
  if (!has_body) boundary = {};  // a multipart type alone brings no boundary lines
  Measure bodies;
  if (!PutBodies(bodies, message.bodies, boundary)) return "";
  if (bodies.size() > kMaxBodiesLength) return std::nullopt;
  constexpr std::string_view kLength = "Content-Length: ";
  std::string text;
  Write out{text, kHeadRoom + bodies.size()};
  if (!PutHead(out, message)) return "";
  out.Put(kLength);
  if (has_body) {
    char digits[kLengthDigits];
    size_t length = bodies.size();
    for (size_t i = kLengthDigits; i-- > 0; length /= 10)
      digits[i] = i == kLengthDigits - 1 || length ? static_cast<char>('0' + length % 10) : ' ';
    out.Put(std::string_view{digits, kLengthDigits});
  } else {
    out.Put('0');
  }
  out.Put(kCrLf);
  out.Put(kCrLf);
  PutBodies(out, message.bodies, boundary);
  out.Finish();
  return text;
}

}  // namespace

std::optional<std::string> SerializeUri(const osip_uri_t* uri) {
  Measure size;
  if (!PutUri(size, uri)) return std::nullopt;
  std::string text;
  Write out{text, size.size()};
  PutUri(out, uri);
  out.Finish();
  return text;
}

std::string Serialize(osip_message_t& message) {
  // oSIP's copy of a parsed message would be stale from now on, and it would never be used.
  SetText(message.message, {});
  osip_message_force_update(&message);
  const auto boundary = BoundaryOf(message);
  std::optional<std::string> text;
  if (boundary && !HasHeadersLeftToOsip(message)) text = SerializeOwn(message, *boundary);
  if (text) return std::move(*text);
  // What ours would not send, oSIP gives up too or writes with a header that runs into the next one.
  if (Measure head; !PutHead(head, message)) return {};
  text = SerializeWithOsip(message);
  SetText(message.message, {});
  osip_message_force_update(&message);
  return std::move(*text);
}

}  // namespace sip
