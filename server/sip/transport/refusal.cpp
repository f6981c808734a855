/*
 * Reads the raw text of a request a second time, apart from the parser, to find the status that
 * refuses it and to write the refusal. SipRefusalOf checks the request line first, then the
 * headers against the parser's result; SipRefusal builds the answer for the code it is given. Both
 * start with ReadHead, whose result points into the text, so the text has to outlive it.
 */
#include "server/sip/transport/refusal.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "lib/qsf/text.h"
#include "server/sip/transaction/headers.h"

namespace sip {
namespace {

// The largest value that passes: 2147483647 is accepted and 2147483648 refused.
constexpr uint64_t kMaxCSeq = 0x7FFFFFFF;  // below 2**31

// Owns its strings, because a continued header is joined from several lines and has no single
// place in the text.
struct RawHeader {
  std::string name;  // a compact one in its long form
  std::string value;
};

struct RawHead {
  std::string_view first_line;
  std::vector<RawHeader> headers;
  // Stays empty when no blank line ends the headers.
  std::string_view body;
};

// Gives back either a constant or the caller's own view, so nothing is allocated here. "v" and "V"
// both become "Via"; a name outside the table stays as written.
std::string_view LongName(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCompact{
      {{"v", "Via"}, {"f", "From"}, {"t", "To"}, {"i", "Call-ID"}, {"l", "Content-Length"}}};
  for (const auto& [compact, full] : kCompact) {
    if (EqualsIgnoreCase(name, compact)) return full;
  }
  return name;
}

// Lines end in CR LF or in LF alone; one that starts with a blank continues the header before it.
RawHead ReadHead(std::string_view text) {
  RawHead head;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      head.first_line = line;
      first = false;
    } else if (line.empty()) {
      // `start` is already past the blank line, so the body is everything that follows it, line
      // breaks included.
      head.body = text.substr(start);
      break;
    } else if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      // The line break and the blanks around it shrink to one space: "a" continued by "   b" gives
      // "a b".
      head.headers.back().value += ' ';
      head.headers.back().value += Trim(line);
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Only the first colon divides, so "To: <sip:a@b>" keeps the colon in its value. A line
      // without any colon is dropped.
      head.headers.push_back(
          {std::string{LongName(Trim(line.substr(0, colon)))}, std::string{Trim(line.substr(colon + 1))}});
    }
  }
  return head;
}

// In the order of the text. The pointers lead into `head` and hold only while its headers are left
// alone.
std::vector<const RawHeader*> All(const RawHead& head, std::string_view name) {
  std::vector<const RawHeader*> found;
  for (const RawHeader& header : head.headers) {
    if (EqualsIgnoreCase(header.name, name)) found.push_back(&header);
  }
  return found;
}

bool IsToken(std::string_view text) {
  constexpr std::string_view kMarks = "-.!%*_+`'~";
  // The cast matters: isalnum is undefined for the negative values that bytes above 127 have where
  // char is signed.
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

// Method, Request-URI and version, each between single spaces.
struct RequestLine {
  std::string_view method, uri, version;
};

std::optional<RequestLine> RequestLineOf(std::string_view line) {
  const auto parts = Split(line, ' ');
  // A status line such as "SIP/2.0 200 OK" has three parts as well, but fails as a token because
  // of its slash. Any version after "SIP/" passes, so that SipRefusalOf can answer a foreign one
  // with 505 instead of 400.
  if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].empty() || !StartsWithIgnoreCase(parts[2], "SIP/"))
    return std::nullopt;
  return RequestLine{parts[0], parts[1], parts[2]};
}

bool IsKnownScheme(std::string_view uri) {
  const std::string_view scheme = uri.substr(0, uri.find(':'));
  return EqualsIgnoreCase(scheme, "sip") || EqualsIgnoreCase(scheme, "sips") ||
         EqualsIgnoreCase(scheme, "tel");
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the parser lets pass of a header that may be there only once, of a length, a sequence and a host.
bool HeadersAreSound(const RawHead& head, const RequestLine& line, const osip_message_t& parsed,
                     bool is_datagram) {
  // Via is not listed, since a request may carry several.
  for (const char* name : {"From", "To", "Call-ID", "CSeq", "Content-Length", "Max-Forwards"}) {
    if (All(head, name).size() > 1) return false;
  }
  if (const auto lengths = All(head, "Content-Length"); !lengths.empty()) {
    const std::string_view length = lengths.front()->value;
    // Digits alone, so a sign as in "-1" is refused before the number is read.
    if (!IsDigits(length)) return false;
    // A datagram that declares 100 bytes and brings 40 is refused; one that declares 40 and brings
    // 100 passes. On a stream the framer has already cut the message to its length.
    if (is_datagram && LeadingNumber(length) > static_cast<long long>(head.body.size())) return false;
  }
  const auto cseq = All(head, "CSeq");
  if (cseq.empty()) return false;
  const auto parts = Split(cseq.front()->value, ' ');
  const std::string_view number = parts.empty() ? "" : parts.front();
  if (!IsDigits(number) || static_cast<uint64_t>(LeadingNumber(number)) > kMaxCSeq) return false;
  // Methods are case-sensitive, so "1 invite" does not match INVITE.
  if (parts.size() < 2 || Trim(parts.back()) != line.method) return false;

  const std::string_view host = parsed.req_uri ? Text(parsed.req_uri->host) : "";
  in6_addr address{};
  // Only an IPv6 address can have a colon in the host. inet_pton needs a terminated string, hence
  // the copy.
  if (host.find(':') != std::string_view::npos &&
      inet_pton(AF_INET6, std::string{host}.c_str(), &address) != 1)
    return false;
  const std::string_view port = parsed.req_uri ? Text(parsed.req_uri->port) : "";
  return port.empty() || ParseNumber<uint16_t>(port).has_value();
}

}  // namespace

int SipRefusalOf(std::string_view text, const osip_message_t* parsed, bool is_datagram) {
  const RawHead head = ReadHead(text);
  const auto line = RequestLineOf(head.first_line);
  if (!line) return SIP_BAD_REQUEST;
  if (!EqualsIgnoreCase(line->version, "SIP/2.0")) return SIP_VERSION_NOT_SUPPORTED;
  // Has to come before the scheme check, which would take "<sip" for an unknown scheme and answer
  // 416.
  if (line->uri.starts_with('<')) return SIP_BAD_REQUEST;
  if (!IsKnownScheme(line->uri)) return SIP_UNSUPPORTED_URI_SCHEME;
  // The null check comes first, because HeadersAreSound reads through `parsed`.
  if (!parsed || !HeadersAreSound(head, *line, *parsed, is_datagram)) return SIP_BAD_REQUEST;
  return 0;
}

std::string SipRefusal(std::string_view text, int code) {
  const RawHead head = ReadHead(text);
  const auto parts = Split(head.first_line, ' ');
  // Only the method is needed of the first line, so a request refused for the rest of that line
  // still gets its answer. A response fails here, as its first word holds a slash.
  if (parts.empty() || !IsToken(parts.front()) || parts.front() == "ACK") return {};
  const auto vias = All(head, "Via");
  const auto from = All(head, "From");
  const auto to = All(head, "To");
  const auto call_id = All(head, "Call-ID");
  const auto cseq = All(head, "CSeq");
  if (vias.empty() || from.empty() || to.empty() || call_id.empty() || cseq.empty()) return {};

  std::string answer = Format("SIP/2.0 %d %s\r\n", code, std::string{ReasonPhrase(code)}.c_str());
  // All of them and in their order, since the answer finds its way back through the proxies by
  // them.
  for (const RawHeader* via : vias) answer += "Via: " + via->value + "\r\n";
  answer += "From: " + from.front()->value + "\r\n";
  answer += "To: " + to.front()->value;
  // A request outside a dialog has no To tag, and an answer needs one; a tag that is there must
  // stay as it is.
  if (!Contains(ToLower(to.front()->value), "tag=")) answer += ";tag=" + SipNewTag();
  answer += "\r\nCall-ID: " + call_id.front()->value + "\r\n";
  answer += "CSeq: " + cseq.front()->value + "\r\n";
  answer += "Content-Length: 0\r\n\r\n";
  return answer;
}

}  // namespace sip
