/*
 * Composes SIP messages and picks them apart by text search, without a parser. SipResponse copies
 * from a request through HeaderOf, which rests on Between, so the first match counts: of several
 * Via headers only the topmost is copied.
 */
#include "tests/support/sip_text.h"

#include "lib/qsf/text.h"

namespace test {

std::string Between(std::string_view text, std::string_view before, std::string_view after) {
  // Lower case serves the search only; the result is cut from the original text. `after` has to
  // match exactly, and without it the rest of the text is returned.
  const size_t start = ToLower(text).find(ToLower(before));
  if (start == text.npos) return {};
  text.remove_prefix(start + before.size());
  return std::string{text.substr(0, text.find(after))};
}

std::string HeaderOf(std::string_view message, std::string_view name) {
  return Between(message, "\r\n" + std::string{name} + ": ", "\r\n");
}

// The Via names an address where nobody listens, so an answer arrives only by "received" and "rport".
std::string SipRequest(const std::string& method, const std::string& uri, const std::string& headers,
                       const std::string& body, const std::string& transport) {
  // A new number for each request keeps a server from taking it for a retransmission of an earlier
  // one.
  static int serial = 0;
  ++serial;
  return Format(
             "%s %s SIP/2.0\r\nVia: SIP/2.0/%s 192.0.2.9:9;rport;branch=z9hG4bKtext%d\r\n"
             "From: <sip:300@example.com>;tag=peer\r\nTo: <%s>\r\nCall-ID: text%d\r\nCSeq: 1 %s\r\n"
             "%sContent-Length: %zu\r\n\r\n",
             method.c_str(), uri.c_str(), transport.c_str(), serial, uri.c_str(), serial, method.c_str(),
             headers.c_str(), body.size()) +
         body;
}

std::string SipResponse(const std::string& request, const std::string& status, const std::string& headers,
                        const std::string& tag) {
  std::string text = "SIP/2.0 " + status + "\r\n";
  for (const char* name : {"Via", "From", "Call-ID", "CSeq"})
    text += name + (": " + HeaderOf(request, name)) + "\r\n";
  const std::string to = HeaderOf(request, "To");
  return text + "To: " + (Contains(to, "tag=") ? to : to + ";tag=" + tag) + "\r\n" + headers +
         "Content-Length: 0\r\n\r\n";
}

}  // namespace test
