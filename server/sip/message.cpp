#include "server/sip/message.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/message_parse.h"

namespace sip {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t kMaxLogText = 255;

// As strndup does, but from oSIP's allocator, which takes it back.
char* Duplicate(std::string_view text) {
  if (text.empty()) return nullptr;
  const size_t length = strnlen(text.data(), text.size());
  auto* const copy = static_cast<char*>(osip_malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text.data(), length);
  copy[length] = '\0';
  return copy;
}

std::string Take(char* text) {
  std::string copy = Text(text);
  osip_free(text);
  return copy;
}

// oSIP's functions take no const, also where they only read.
template <typename T>
T* Mutable(const T& object) {
  return const_cast<T*>(&object);
}

// Removes the parameters or headers of that name.
bool RemoveNamed(osip_list_t& list, std::string_view name, char* (*name_of)(void*), void (*release)(void*)) {
  bool removed = false;
  osip_list_iterator_t position;
  for (void* element = osip_list_get_first(&list, &position); element;) {
    if (!EqualsIgnoreCase(Text(name_of(element)), name)) {
      element = osip_list_get_next(&position);
      continue;
    }
    release(element);
    element = osip_list_iterator_remove(&position);
    removed = true;
  }
  return removed;
}

// The name of a header line, which begins with it, when that is one of kRawHeaders; empty for any other.
std::string_view RawHeaderName(std::string_view line) {
  // Every line of a message passes here, and most are told apart by their first letter.
  const auto begins_as = [first = line.empty() ? '\0' : line[0]](std::string_view raw) {
    return first == raw[0] || first == raw[0] - ('a' - 'A');
  };
  if (std::ranges::none_of(kRawHeaders, begins_as)) return {};
  const size_t colon = line.find(':');
  if (colon == npos) return {};
  const std::string_view name = Trim(line.substr(0, colon));
  for (const std::string_view raw : kRawHeaders) {
    if (EqualsIgnoreCase(name, raw)) return raw;
  }
  return {};
}

// `head` is the message up to its empty line.
void KeepRawHeaders(std::string_view head, osip_message_t& message) {
  // Only the lines that may be raw headers are unfolded: a line without a colon too, since its
  // continuation may hold one.
  std::string line;
  bool kept = false;
  const auto add_kept = [&] {
    const std::string_view name = kept ? RawHeaderName(line) : std::string_view{};
    if (!name.empty()) AddHeader(message, name, Trim(std::string_view{line}.substr(line.find(':') + 1)));
  };
  bool first = true;
  for (size_t start = 0; start < head.size();) {
    const size_t end = std::min(head.find('\n', start), head.size());
    const std::string_view piece = head.substr(start, end - start);
    start = end + 1;
    const std::string_view trimmed = Trim(piece);
    if (trimmed.empty()) continue;
    if (!first && (piece[0] == ' ' || piece[0] == '\t')) {
      if (kept) line.append(" ").append(trimmed);
      continue;
    }
    add_kept();
    first = false;
    kept = trimmed.find(':') == npos || !RawHeaderName(trimmed).empty();
    if (kept) line.assign(trimmed);
  }
  add_kept();
}

// Overwrites what stands between each `marker` of the `original` text, in any case, and the next of `ends`.
void Mask(std::string& text, std::string_view original, std::string_view marker, std::string_view ends) {
  const auto next = [&](size_t from) {
    const size_t found = FindIgnoreCase(original.substr(from), marker);
    return found == npos ? npos : from + found;
  };
  for (size_t start = next(0); start != npos; start = next(start)) {
    for (start += marker.size(); start < text.size() && ends.find(text[start]) == npos; ++start)
      text[start] = '*';
  }
}

// Where a word stands in a text, in any letter case, from a place on; npos when it does not. Sixteen places
// are looked at at once, by the word's first and last letters, so that a text without the word is crossed
// in a few steps of sixteen.
class CaselessSearch {
 public:
  constexpr explicit CaselessSearch(std::string_view word) : word_(word) {}

  size_t In(std::string_view text, size_t from) const {
    const size_t reach = word_.size() - 1;  // from the first letter to the last
    const uint8_t first = Folded(word_.front());
    const uint8_t last = Folded(word_.back());
    size_t at = from;
    for (; at + kStep + reach <= text.size(); at += kStep) {
      const auto places =
          ((Load(text, at) | kCaseBit) == first) & ((Load(text, at + reach) | kCaseBit) == last);
      if (!Any(places)) continue;
      uint8_t flagged[kStep];
      static_assert(sizeof places == sizeof flagged);
      std::memcpy(flagged, &places, sizeof flagged);
      for (size_t lane = 0; lane < kStep; ++lane) {
        if (flagged[lane] != 0 && StandsAt(text, at + lane)) return at + lane;
      }
    }
    for (; at + reach < text.size(); ++at) {
      if (Folded(text[at]) == first && Folded(text[at + reach]) == last && StandsAt(text, at)) return at;
    }
    return npos;
  }

 private:
  using Lanes = uint8_t __attribute__((vector_size(16)));
  static constexpr size_t kStep = sizeof(Lanes);
  static constexpr uint8_t kCaseBit = 0x20;

  // With the case bit set, a letter is the same in both cases; a few other characters meet one too, and
  // StandsAt turns those down.
  static constexpr uint8_t Folded(char c) { return static_cast<uint8_t>(c) | kCaseBit; }

  static Lanes Load(std::string_view text, size_t at) {
    Lanes lanes;
    std::memcpy(&lanes, text.data() + at, sizeof lanes);
    return lanes;
  }

  template <typename Mask>
  static bool Any(Mask mask) {
    uint64_t halves[2];
    static_assert(sizeof mask == sizeof halves);
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  }

  bool StandsAt(std::string_view text, size_t at) const {
    return EqualsIgnoreCase(text.substr(at, word_.size()), word_);
  }

  std::string_view word_;
};

// What stands before a secret, and the characters that end it.
struct SecretMarker {
  std::string_view marker;
  std::string_view ends;
};
constexpr SecretMarker kSecretMarkers[] = {
    {"inline:", "|; \r\n"},
    {"<password>", "<"},
    {":password>", "<\r\n"},
};

// Where the line that starts at `from` ends, at CR or LF; the size of the text when neither follows. The
// standard search for the first of a set calls memchr for each byte, and every message passes through here.
size_t LineEnd(std::string_view text, size_t from) {
  const auto end = std::find_if(text.begin() + static_cast<ptrdiff_t>(from), text.end(),
                                [](char c) { return c == '\r' || c == '\n'; });
  return static_cast<size_t>(end - text.begin());
}

// A header line that sets the type of an entity. A part of a multipart body may start right after its
// separator, on the same line.
bool SetsContentType(std::string_view line) {
  const size_t type = FindIgnoreCase(line, "content-type");
  if (type == npos) return false;
  const std::string_view before = line.substr(0, type);
  return Trim(before).empty() || Contains(before, "--");
}

// Where "content-type" first stands in the text, in any case. Only a hyphen may be the middle of one, and
// hyphens are few enough in a message for memchr to find them faster than a search of every position.
size_t FindContentType(std::string_view text) {
  constexpr std::string_view kName = "content-type";
  constexpr size_t kHyphen = 7;
  for (size_t at = kHyphen; at < text.size(); ++at) {
    const void* const hyphen = memchr(text.data() + at, '-', text.size() - at);
    if (!hyphen) return npos;
    at = static_cast<size_t>(static_cast<const char*>(hyphen) - text.data());
    // Most hyphens stand in other names, which their next letter tells apart.
    if (at + 1 < text.size() && (text[at + 1] | ('t' - 'T')) != 't') continue;
    if (EqualsIgnoreCase(text.substr(at - kHyphen, kName.size()), kName)) return at - kHyphen;
  }
  return npos;
}

// oSIP loses the first of two Content-Type headers of one part of a multipart body, and with it the memory
// that it took. No MIME entity has two, so a message with two among lines that no empty line parts is refused
// before oSIP parses it. Lines end as oSIP ends them: with CR, LF or both.
bool HasEntityOfTwoTypes(std::string_view text) {
  // Most messages name no type or one: then there is nothing to walk.
  const size_t first_type = FindContentType(text);
  if (first_type == npos || FindContentType(text.substr(first_type + 1)) == npos) return false;
  int types = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = LineEnd(text, start);
    const std::string_view line = text.substr(start, end - start);
    if (line.empty()) {
      types = 0;
    } else if (SetsContentType(line) && ++types > 1) {
      return true;
    }
    start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
  }
  return false;
}

}  // namespace

void SetText(char*& field, std::string_view text) {
  char* const old = std::exchange(field, Duplicate(text));
  osip_free(old);
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  AppendQuoted(quoted, text);
  return quoted;
}

void AppendQuoted(std::string& text, std::string_view value) {
  text += '"';
  size_t start = 0;  // of what is not yet appended
  for (size_t i = 0; i < value.size(); ++i) {
    const char character = value[i];
    if (character != '"' && character != '\\' && character != '\r' && character != '\n') continue;
    text.append(value.substr(start, i - start));
    if (character == '"' || character == '\\') text.append({'\\', character});
    start = i + 1;
  }
  text.append(value.substr(start)) += '"';
}

std::string_view Unquoted(std::string_view text) {
  if (!text.starts_with('"')) return text;
  text.remove_prefix(1);
  if (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> TextAfter(std::string_view text, std::string_view marker) {
  const size_t position = FindIgnoreCase(text, marker);
  if (position == npos) return std::nullopt;
  return text.substr(position + marker.size());
}

std::string MaskSecrets(std::string_view text) {
  std::string masked{text};
  for (const auto& [marker, ends] : kSecretMarkers) Mask(masked, text, marker, ends);
  return masked;
}

// Every message received is searched for secrets before it is logged, and nearly none holds one. The two
// words of the markers are each looked for once; a "password>" counts after the '<' or ':' of its marker.
bool HoldsSecrets(std::string_view text) {
  static constexpr CaselessSearch kInline{"inline:"};
  static constexpr CaselessSearch kPassword{"password>"};
  if (kInline.In(text, 0) != npos) return true;
  for (size_t at = kPassword.In(text, 1); at != npos; at = kPassword.In(text, at + 1)) {
    if (text[at - 1] == '<' || text[at - 1] == ':') return true;
  }
  return false;
}

std::optional<std::string_view> Parameter(const osip_list_t& parameters, std::string_view name) {
  for (const auto* parameter : Elements<osip_uri_param_t>(parameters)) {
    if (EqualsIgnoreCase(Text(parameter->gname), name)) return Text(parameter->gvalue);
  }
  return std::nullopt;
}

void AddParameter(osip_list_t& parameters, std::string_view name, std::string_view value) {
  osip_uri_param_add(&parameters, Duplicate(name), Duplicate(value));
}

void RemoveParameter(osip_list_t& parameters, std::string_view name) {
  RemoveNamed(
      parameters, name, [](void* element) { return static_cast<osip_uri_param_t*>(element)->gname; },
      [](void* element) { osip_uri_param_free(static_cast<osip_uri_param_t*>(element)); });
}

void ClearParameters(osip_list_t& parameters) { osip_uri_param_freelist(&parameters); }

void ClearAddresses(osip_list_t& addresses) {
  osip_list_special_free(&addresses,
                         [](void* element) { osip_from_free(static_cast<osip_from_t*>(element)); });
}

void AppendAddresses(osip_list_t& to, const osip_list_t& from) {
  for (const auto* address : Elements<osip_from_t>(from)) {
    if (Address copy = Clone(address)) osip_list_add(&to, copy.release(), -1);
  }
}

Uri NewUri(std::string_view scheme, std::string_view user, std::string_view host) {
  osip_uri_t* uri = nullptr;
  osip_uri_init(&uri);
  SetText(uri->scheme, scheme);
  SetText(uri->username, user);
  SetText(uri->host, host);
  return Uri{uri};
}

Address NewAddress(Uri uri) {
  osip_from_t* address = nullptr;
  osip_from_init(&address);
  address->url = uri.release();
  return Address{address};
}

Uri ParseUri(std::string_view text) {
  Uri uri = NewUri({}, {}, {});
  return osip_uri_parse(uri.get(), std::string{text}.c_str()) == 0 ? std::move(uri) : nullptr;
}

Address ParseAddress(std::string_view text) {
  Address address = NewAddress(nullptr);
  const bool parsed = osip_from_parse(address.get(), std::string{text}.c_str()) == 0 && address->url;
  return parsed ? std::move(address) : nullptr;
}

Uri Clone(const osip_uri_t* uri) {
  osip_uri_t* copy = nullptr;
  if (uri) osip_uri_clone(uri, &copy);
  return Uri{copy};
}

Address Clone(const osip_from_t* address) {
  osip_from_t* copy = nullptr;
  if (address) osip_from_clone(address, &copy);
  return Address{copy};
}

std::string ToString(const osip_uri_t* uri) {
  if (auto own = SerializeUri(uri)) return std::move(*own);
  char* text = nullptr;
  if (uri) osip_uri_to_str(uri, &text);
  return Take(text);
}

std::string ToString(const osip_from_t* address) {
  char* text = nullptr;
  if (address) osip_from_to_str(address, &text);
  return Take(text);
}

bool IsSipUri(const osip_uri_t* uri) {
  return uri && (EqualsIgnoreCase(Text(uri->scheme), "sip") || EqualsIgnoreCase(Text(uri->scheme), "sips"));
}

std::string UriOf(const osip_from_t* address) { return address ? ToString(address->url) : ""; }

const char* UserOf(const osip_from_t* address) {
  return address && address->url ? Text(address->url->username) : "";
}

const char* HostOf(const osip_from_t* address) {
  return address && address->url ? Text(address->url->host) : "";
}

std::string_view TagOf(const osip_from_t* address) {
  return address ? Parameter(address->gen_params, "tag").value_or("") : "";
}

Message Clone(const osip_message_t& message) {
  osip_message_t* copy = nullptr;
  osip_message_clone(&message, &copy);
  return Message{copy};
}

void InitParser() {
  osip_trace_initialize_func(TRACE_LEVEL0, [](const char*, int, osip_trace_level_t, const char*, va_list) {});
  parser_init();
}

namespace {

// oSIP reads the header as C strings. A NUL, which a header may hold only as a quoted pair, reaches it as an
// escaped blank, so that the rest of the header is not lost.
std::string ForParser(std::string_view text) {
  std::string copy{text};
  const size_t header_end = copy.find("\r\n\r\n");
  for (size_t at = copy.find('\0'); at < header_end; at = copy.find('\0', at + 1)) {
    if (at > 0 && copy[at - 1] == '\\') copy[at] = ' ';
  }
  return copy;
}

Message ParseWithOsip(std::string_view text) {
  osip_message_t* parsed = nullptr;
  osip_message_init(&parsed);
  Message message{parsed};
  // oSIP copies what it parses, so a message without a NUL in its header needs no copy of ours.
  const std::string_view head = text.substr(0, text.find("\r\n\r\n"));
  const bool has_nul = head.find('\0') != npos;
  const std::string copy = has_nul ? ForParser(text) : std::string{};
  if (osip_message_parse(parsed, has_nul ? copy.c_str() : text.data(), text.size()) != 0) return nullptr;
  const bool has_start_line = IsRequest(*parsed)
                                  ? parsed->sip_method && parsed->req_uri
                                  : parsed->status_code >= kLowestCode && parsed->status_code <= kHighestCode;
  // oSIP takes any version; a peer that speaks another would misread whatever we answered.
  if (!has_start_line || !EqualsIgnoreCase(Text(parsed->sip_version), "SIP/2.0")) return nullptr;
  KeepRawHeaders(head, *parsed);
  return message;
}

}  // namespace

Message ParseMessage(std::string_view text) {
  if (HasEntityOfTwoTypes(text)) return nullptr;
  std::optional<Message> common = ParseCommonMessage(text);
  return common ? std::move(*common) : ParseWithOsip(text);
}

Message ParseMessageWithOsip(std::string_view text) {
  return HasEntityOfTwoTypes(text) ? nullptr : ParseWithOsip(text);
}

std::string_view MethodOf(const osip_message_t& message) {
  if (IsRequest(message)) return Text(message.sip_method);
  return message.cseq ? Text(message.cseq->method) : "";
}

std::string CallIdOf(const osip_message_t& message) {
  char* text = nullptr;
  osip_call_id_to_str(message.call_id, &text);
  return Take(text);
}

std::string_view BranchOf(const osip_message_t& message) {
  const auto* via = First<osip_via_t>(message.vias);
  return via ? Parameter(via->via_params, "branch").value_or("") : "";
}

std::string_view FirstLine(std::string_view text) {
  constexpr size_t kMaxLength = 339;
  return text.substr(0, std::min(LineEnd(text, 0), kMaxLength));
}

std::string_view ReasonPhrase(int code) { return Text(osip_message_get_reason(code)); }

std::optional<std::string_view> Header(const osip_message_t& message, std::string_view name,
                                       std::string_view other_name) {
  for (const auto* header : Elements<osip_header_t>(message.headers)) {
    if (EqualsIgnoreCase(Text(header->hname), name)) return Text(header->hvalue);
  }
  return other_name.empty() ? std::nullopt : Header(message, other_name);
}

std::vector<std::string_view> HeaderValues(const osip_message_t& message, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto* header : Elements<osip_header_t>(message.headers)) {
    if (EqualsIgnoreCase(Text(header->hname), name)) values.emplace_back(Text(header->hvalue));
  }
  return values;
}

void AddHeader(osip_message_t& message, std::string_view name, std::string_view value) {
  osip_header_t* header = nullptr;
  osip_header_init(&header);
  SetText(header->hname, name);
  SetText(header->hvalue, value);
  osip_list_add(&message.headers, header, -1);
}

bool RemoveHeaders(osip_message_t& message, std::string_view name) {
  return RemoveNamed(
      message.headers, name, [](void* element) { return static_cast<osip_header_t*>(element)->hname; },
      [](void* element) { osip_header_free(static_cast<osip_header_t*>(element)); });
}

std::string_view EventOf(const osip_message_t& message) { return Header(message, "event", "o").value_or(""); }

std::optional<int> ExpiresOf(const osip_message_t& message) {
  const auto value = Header(message, "expires");
  if (!value || value->empty()) return std::nullopt;
  return static_cast<int>(std::clamp<long long>(LeadingNumber(*value), 0, INT_MAX));
}

std::string_view BodyOf(const osip_message_t& message) {
  const auto* body = First<osip_body_t>(message.bodies);
  return body && body->body ? std::string_view{body->body, body->length} : "";
}

std::string ContentTypeOf(const osip_message_t& message) {
  char* text = nullptr;
  osip_content_type_to_str(message.content_type, &text);
  return Take(text);
}

bool IsContentType(const osip_content_type_t* content_type, std::string_view type_and_subtype) {
  return content_type &&
         EqualsIgnoreCase(Format("%s/%s", Text(content_type->type), Text(content_type->subtype)),
                          type_and_subtype);
}

void SetBody(osip_message_t& message, std::string_view content_type, std::string_view content) {
  if (content_type.empty() || content.empty()) return;
  osip_message_set_content_type(&message, std::string{content_type}.c_str());
  osip_message_set_body(&message, content.data(), content.size());
}

void SipLogMessage(const osip_message_t* message, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatV(format, arguments).substr(0, kMaxLogText);
  va_end(arguments);

  const char* method = "";
  const char* kind = "";
  std::string status;
  if (message) {
    method = Text(message->cseq && message->cseq->method ? message->cseq->method : message->sip_method);
    kind = IsRequest(*message) ? "request" : "response";
    if (!IsRequest(*message)) status = Format("%d %s ", message->status_code, Text(message->reason_phrase));
  }
  LogMessage(level, "SIP %s %s %sfrom:%s to:%s %s", method, kind, status.c_str(),
             UserOf(message ? message->from : nullptr), UserOf(message ? message->to : nullptr),
             text.c_str());
}

void CopyVias(const osip_message_t& from, osip_message_t& to) {
  for (const auto* via : Elements<osip_via_t>(from.vias)) {
    osip_via_t* copy = nullptr;
    if (osip_via_clone(via, &copy) == 0) osip_list_add(&to.vias, copy, -1);
  }
}

Dialog NewDialogAsUac(const osip_message_t& response) {
  osip_dialog_t* dialog = nullptr;
  return Dialog{osip_dialog_init_as_uac(&dialog, Mutable(response)) == 0 ? dialog : nullptr};
}

Dialog NewDialogAsUas(const osip_message_t& request, const osip_message_t& response) {
  osip_dialog_t* dialog = nullptr;
  return Dialog{osip_dialog_init_as_uas(&dialog, Mutable(request), Mutable(response)) == 0 ? dialog
                                                                                           : nullptr};
}

// oSIP starts from the peer's number, which may be the highest there is.
uint32_t NextLocalCSeq(osip_dialog_t& dialog) {
  dialog.local_cseq = dialog.local_cseq == INT_MAX ? 1 : dialog.local_cseq + 1;
  return dialog.local_cseq;
}

// oSIP's own comparisons fail on a tag without a value.
bool MatchesAsUac(const osip_dialog_t* dialog, const osip_message_t& response) {
  return dialog && TagOf(response.from) == Text(dialog->local_tag) &&
         TagOf(response.to) == Text(dialog->remote_tag) && CallIdOf(response) == Text(dialog->call_id);
}

bool MatchesAsUas(const osip_dialog_t* dialog, const osip_message_t& request) {
  return dialog && TagOf(request.from) == Text(dialog->remote_tag) &&
         CallIdOf(request) == Text(dialog->call_id);
}

}  // namespace sip
