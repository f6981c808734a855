// The text of a message is oSIP's to the byte: for the messages that the server builds, for those that it
// receives and answers or passes on, and for odd but legal contents of each piece.
#include <cstring>
#include <functional>

#include "server/sip/message.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transport/send.h"
#include "tests/server/sip/sip_test.h"
#include "tests/support/sip_tortures.h"

namespace test {
namespace {

using sip::Message;
using std::string_literals::operator""s;
using std::string_view_literals::operator""sv;
using sip::FirstLine;

// oSIP's own text of the message as it stands.
std::string OsipText(osip_message_t& message) {
  // oSIP hands back a text it has cached unless it is told that the message changed, and the tests
  // edit fields directly, so the rebuild has to be forced first.
  osip_message_force_update(&message);
  char* text = nullptr;
  size_t length = 0;
  // A refusal becomes a marker text rather than a failure, because the callers differ:
  // ExpectSameText fails on it, while the torture test skips such a message.
  if (osip_message_to_str(&message, &text, &length) != 0) return "(refused)";
  // The copy goes by length, not up to the first NUL, since some bodies in these tests hold a NUL
  // byte.
  std::string copy{text, length};
  osip_free(text);
  // Writing the text leaves a cached copy in the message. It is dropped here so that Serialize
  // starts without one and ExpectSameText can check that message.message is still null afterwards.
  osip_message_force_update(&message);
  return copy;
}

// Gives the parsed message, or null when oSIP rejects the text. Callers must check the result
// before they dereference it.
Message Parse(std::string_view text) {
  // The comma expression runs InitParser once, on the first call, and before any text is parsed.
  // Later calls reuse the static.
  static const bool ready = (sip::InitParser(), true);
  (void)ready;
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  // Ownership is taken before parsing, so a message that fails halfway through is freed when this
  // local goes out of scope.
  Message parsed{message};
  return osip_message_parse(message, text.data(), text.size()) == 0 ? std::move(parsed) : nullptr;
}

// Without the headers that oSIP writes itself, so that what is left is written by ours.
void DropHeadersLeftToOsip(osip_message_t& message) {
  // The empty message serves as a bin: each list named below is swapped with its empty
  // counterpart, so that `message` keeps a valid empty list and the old elements end up here.
  osip_message_t* bare = nullptr;
  osip_message_init(&bare);
  const auto drop = [](osip_list_t& list, osip_list_t& empty) { std::swap(list, empty); };
  drop(message.accepts, bare->accepts);
  drop(message.accept_encodings, bare->accept_encodings);
  drop(message.accept_languages, bare->accept_languages);
  drop(message.alert_infos, bare->alert_infos);
  drop(message.authentication_infos, bare->authentication_infos);
  // This is the list that matters for kRegister, whose Authorization header would otherwise leave
  // the writing to oSIP.
  drop(message.authorizations, bare->authorizations);
  drop(message.call_infos, bare->call_infos);
  drop(message.content_encodings, bare->content_encodings);
  drop(message.error_infos, bare->error_infos);
  drop(message.proxy_authenticates, bare->proxy_authenticates);
  drop(message.proxy_authentication_infos, bare->proxy_authentication_infos);
  drop(message.proxy_authorizations, bare->proxy_authorizations);
  drop(message.www_authenticates, bare->www_authenticates);
  // Frees the swapped-out headers too, each list by the routine that oSIP uses for its element
  // type.
  osip_message_free(bare);
}

// Compares Serialize with oSIP for a message that oSIP can write. The message has to be in its
// final state, as both texts are taken from it as it stands. The ASSERT leaves only this function,
// so a caller's loop goes on to its next case.
void ExpectSameText(osip_message_t& message, const std::string& what) {
  const std::string expected = OsipText(message);
  // Without this check a refused message would be reported as a puzzling mismatch with the marker
  // text.
  ASSERT_NE(expected, "(refused)") << what;
  EXPECT_EQ(sip::Serialize(message), expected) << what;
  // Serialize must not leave a cached text behind, since oSIP could hand that out again after a
  // later edit of the fields.
  EXPECT_EQ(message.message, nullptr) << what;
  // Written twice, it stays the same.
  EXPECT_EQ(sip::Serialize(message), expected) << what;
}

// The base for the edit tables and the finishing test. The edits rely on its shape: they
// dereference the From URI, the first Via and the first Contact without checking. It has no body,
// Content-Type, Mime-Version or Route, so an edit that adds one starts from none.
constexpr char kRegister[] =
    "REGISTER sip:example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.7:5060;rport;branch=z9hG4bK00a3d41b5c0\r\n"
    "From: \"Reception\" <sip:101@example.com>;tag=6b8b45670042\r\n"
    "To: <sip:101@example.com>\r\n"
    "Call-ID: 327b23c6643c986966334873\r\n"
    "CSeq: 1016 REGISTER\r\n"
    "Contact: "
    "<sip:101@192.0.2.7:5060;transport=tcp;slnk-ppid=1>;+sip.instance=\"<urn:uuid:0a-1>\";+sip.ice\r\n"
    "Max-Forwards: 70\r\n"
    "User-Agent: IP-DECT/1.0\r\n"
    "Allow: OPTIONS, INVITE, ACK, CANCEL, BYE\r\n"
    "Supported: replaces\r\n"
    "Supported: path\r\n"
    "Expires: 3600\r\n"
    "Authorization: Digest username=\"101\", realm=\"example.com\", nonce=\"5f1c\", uri=\"sip:example.com\", "
    "response=\"0d3e\", algorithm=MD5, cnonce=\"ab\", qop=auth, nc=00000001\r\n"
    "Content-Length: 0\r\n\r\n";

// What the server receives and answers or passes on, in forms that peers send.
const std::string_view kReceived[] = {
    kRegister,
    "SIP/2.0 401 Unauthorized\r\n"
    "Via: SIP/2.0/TCP 192.0.2.7:5060;rport=40112;branch=z9hG4bK00a3d41b5c0;received=192.0.2.7\r\n"
    "From: \"Reception\" <sip:101@example.com>;tag=6b8b45670042\r\n"
    "To: <sip:101@example.com>;tag=a6a1c5f60faecf035a1ae5b6e96e979a-0f8a\r\n"
    "Call-ID: 327b23c6643c986966334873\r\n"
    "CSeq: 1016 REGISTER\r\n"
    "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"Zm9vYmFy\", qop=\"auth\"\r\n"
    "Server: kamailio (5.6.3 (x86_64/linux))\r\n"
    "Content-Length: 0\r\n\r\n",
    "SIP/2.0 200 OK\r\n"
    "v: SIP/2.0/UDP [2001:db8::7]:5060;branch=z9hG4bK1;rport=5060;received=2001:db8::7\r\n"
    "f: <sip:101@example.com>;tag=1\r\n"
    "t: <sip:101@example.com>;tag=2\r\n"
    "i: 327b23c6@example.com\r\n"
    "CSeq: 1017 REGISTER\r\n"
    "m: <sip:101@[2001:db8::7]:5060;transport=udp>;expires=3600;+sip.instance=\"<urn:uuid:1>\";"
    "pub-gruu=\"sip:101@example.com;gr=urn:uuid:1\"\r\n"
    "Contact: <sip:other@192.0.2.9>;expires=20, \"Desk\" <sips:desk@192.0.2.10;lr>\r\n"
    "Path: <sip:edge.example.com;lr>\r\n"
    "Date: Wed, 30 Dec 2026 05:00:00 GMT\r\n"
    "l: 0\r\n\r\n",
    "INVITE sip:102@example.com;user=phone SIP/2.0\r\n"
    "Via: SIP/2.0/UDP proxy.example.com;branch=z9hG4bK77;received=192.0.2.1 (a comment)\r\n"
    "Via: SIP/2.0/TLS 192.0.2.2:5061;branch=z9hG4bK76\r\n"
    "Record-Route: <sip:proxy.example.com;lr;ftag=99>, <sip:192.0.2.3;lr>\r\n"
    "Route: \"Edge\" <sip:edge.example.com;lr>\r\n"
    "From: Bob <sip:b%40b:pa%3Ass@example.com;x=%5b1%5d?subject=hi%20there&h=1>;tag=9fxced76sl\r\n"
    "To: \"J\\\"R\" <tel:+4512345678;phone-context=example.com>\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 2 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4;transport=udp>;+sip.ice;expires\r\n"
    "Content-Type: application/sdp\r\n"
    "Alert-Info: <http://www.example.com/sounds/moo.wav>\r\n"
    "Call-Info: <http://wwww.example.com/alice/photo.jpg>;purpose=icon\r\n"
    "Accept: application/sdp, multipart/mixed\r\n"
    "Allow: INVITE, ACK, BYE\r\n"
    "Supported: replaces, 100rel\r\n"
    "P-Asserted-Identity: \"Bob\" <sip:bob@example.com>\r\n"
    "x-weird-header:\r\n"
    "Max-Forwards: 69\r\n"
    "Content-Length: 122\r\n\r\n"
    "v=0\r\no=bob 2808844564 2808844564 IN IP4 192.0.2.4\r\ns= \r\nc=IN IP4 192.0.2.4\r\n"
    "t=0 0\r\nm=audio 49172 RTP/AVP 0 8\r\na=sendrecv\r\n",
    "INVITE sip:102@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK78\r\n"
    "From: <sip:a@example.com>;tag=1\r\n"
    "To: <sip:102@example.com>\r\n"
    "Call-ID: m1\r\n"
    "CSeq: 1 INVITE\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative;boundary=\"----=_NextPart_000\"\r\n"
    "Content-Length: 261\r\n\r\n"
    "------=_NextPart_000\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Disposition: session; handling=optional; ms-proxy-2007fallback\r\n\r\n"
    "v=0\r\no=- 0 0 IN IP4 192.0.2.1\r\n\r\n"
    "------=_NextPart_000\r\n"
    "Content-Type: application/sdp; charset=utf-8\r\n\r\n"
    "v=0\r\n\r\n"
    "------=_NextPart_000--\r\n",
    "NOTIFY sip:101@192.0.2.7:5060;slnk-ppid=1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK79\r\n"
    "From: <sip:101@example.com>;tag=aa\r\n"
    "To: <sip:101@example.com>;tag=bb\r\n"
    "Call-ID: n1@192.0.2.1\r\n"
    "CSeq: 4 NOTIFY\r\n"
    "Event: message-summary\r\n"
    "Subscription-State: active;expires=3600\r\n"
    "Content-Type: application/simple-message-summary\r\n"
    "Content-Length: 23\r\n\r\n"
    "Messages-Waiting: yes\r\n",
    "MESSAGE sip:101@192.0.2.7 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK80\r\n"
    "From: \"\" <sip:+45%2012@example.com;user=phone>;tag=cc\r\n"
    "To: sip:101@192.0.2.7\r\n"
    "Call-ID: 1@x\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Content-Type: text/plain;charset=UTF-8\r\n"
    "Content-Length: 8\r\n\r\n"
    "\xc3\xa6\xc3\xb8\xc3\xa5\x00!"sv,
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bK81\r\n"
    "Record-Route: <sip:proxy.example.com;lr>\r\n"
    "From: <sip:101@example.com>;tag=dd\r\n"
    "To: <sip:102@example.com>;tag=ee\r\n"
    "Call-ID: c2\r\n"
    "CSeq: 7 INVITE\r\n"
    "Contact: <sip:102@192.0.2.20:5062>\r\n"
    "Require: 100rel\r\n"
    "RSeq: 1\r\n"
    "Content-Length: 0\r\n\r\n",
    "OPTIONS sip:192.0.2.7 SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.1:5070;branch=z9hG4bK82;alias\r\n"
    "From: <sip:ping@192.0.2.1>;tag=ff\r\n"
    "To: <sip:192.0.2.7>\r\n"
    "Call-ID: o1\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Accept-Language: en;q=0.8, da\r\n"
    "Accept-Encoding: gzip\r\n"
    "Content-Encoding: gzip\r\n"
    "Error-Info: <sip:not-in-service@example.com>\r\n"
    "Proxy-Authorization: Digest username=\"a\", realm=\"r\", nonce=\"n\", uri=\"sip:x\", "
    "response=\"abc\"\r\n"
    "Content-Length: 0\r\n\r\n",
};

// Each message is compared twice: first as received, where headers such as WWW-Authenticate or
// Accept may be present, then with those lists emptied. The second round makes our own writer
// produce the remaining headers, also for the messages that the first round left to oSIP.
TEST(Serialize, WritesReceivedMessagesAsOsipDoes) {
  for (const std::string_view text : kReceived) {
    Message message = Parse(text);
    ASSERT_TRUE(message) << text;
    // Only the start line labels a failure, which keeps the output short for messages with bodies.
    ExpectSameText(*message, std::string{FirstLine(text)});
    DropHeadersLeftToOsip(*message);
    ExpectSameText(*message, std::string{FirstLine(text)});
  }
}

// Compares whatever oSIP itself can both parse and write. Tortures that it rejects say nothing
// about equal text and are passed over.
TEST(Serialize, WritesEveryTortureAsOsipDoes) {
  size_t written = 0;
  for (const SipTorture& torture : ReadSipTortures()) {
    Message message = Parse(torture.bytes);
    // The null check comes first, because OsipText needs a message to dereference.
    if (!message || OsipText(*message) == "(refused)") continue;
    DropHeadersLeftToOsip(*message);
    const std::string expected = OsipText(*message);
    // Asked again, since the message has changed and the expected text must come from its present
    // state.
    if (expected == "(refused)") continue;
    EXPECT_EQ(sip::Serialize(*message), expected) << torture.name;
    ++written;
  }
  // Guards against a test that passes without comparing anything, as it would if no tortures were
  // read or nearly all were skipped.
  EXPECT_GT(written, 10U);
}

// Gives the 255 bytes from 1 to 255 in order. Zero is left out because oSIP keeps these fields as
// C strings, which would end there. The counter is an int, as a byte would wrap round before it
// reached 256.
std::string EveryByte() {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Returns a reference into the message, so an edit through it changes the message itself. The From
// header and its URI must be present.
osip_uri_t& FromUri(osip_message_t& message) { return *message.from->url; }
// The message must have at least one Via, as the result of First is dereferenced unchecked.
osip_via_t& TopVia(osip_message_t& message) { return *sip::First<osip_via_t>(message.vias); }

// Appends a body without headers of its own. Calling it twice gives the message two bodies; it
// does not replace the first.
void AddBody(osip_message_t& message, std::string_view content) {
  osip_message_set_body(&message, content.data(), content.size());
}

// A part of a body with headers of its own, as oSIP keeps the parts of a multipart body.
void AddPart(osip_message_t& message, const char* type, std::string_view content,
             const char* header = nullptr) {
  // The part and all it holds are allocated by oSIP's own functions, because the message owns them
  // from the last line on and frees them the same way.
  osip_body_t* body = nullptr;
  osip_body_init(&body);
  // One byte more than the content holds the closing NUL. The length set below leaves it out, so
  // \"v=0\\r\\n\" takes 6 bytes but counts as 5.
  body->body = static_cast<char*>(osip_malloc(content.size() + 1));
  memcpy(body->body, content.data(), content.size());
  body->body[content.size()] = '\0';
  body->length = content.size();
  // With a null type the part keeps no Content-Type at all, which is a form of its own in the
  // tables.
  if (type) {
    osip_content_type_init(&body->content_type);
    osip_content_type_parse(body->content_type, type);
  }
  // The extra header is a Content-Disposition, given in lower case; `header` is only its value.
  if (header) {
    osip_header_t* extra = nullptr;
    osip_header_init(&extra);
    sip::SetText(extra->hname, "content-disposition");
    sip::SetText(extra->hvalue, header);
    // The list takes over the header, so it must not be freed here.
    osip_list_add(body->headers, extra, -1);
  }
  osip_list_add(&message.bodies, body, -1);
}

// Makes the REGISTER a response of that code and reason.
std::function<void(osip_message_t&)> AsResponse(int code, const char* reason) {
  // The captures are by value because the function is called long after AsResponse has returned.
  // `reason` is copied as a pointer only, so it must outlive the table; the callers pass literals.
  return [=](osip_message_t& m) {
    // An empty text clears the method. Together with the code and reason this turns the start line
    // into one like \"SIP/2.0 200 OK\". The other fields of the REGISTER stay as they were.
    sip::SetText(m.sip_method, {});
    m.status_code = code;
    sip::SetText(m.reason_phrase, reason);
  };
}

// Edits of a REGISTER as the server sends it, each a form that a built or received message may take.
const struct {
  // Shown when a comparison fails, so it should tell the cases apart.
  const char* name;
  // Applied to a freshly parsed kRegister each time, so that one edit never sees the effect of
  // another. The expected text is not written down: it is whatever oSIP gives for the edited
  // message.
  std::function<void(osip_message_t&)> edit;
} kEdits[] = {
    {"every byte in the user", [](auto& m) { sip::SetText(FromUri(m).username, EveryByte()); }},
    {"every byte in the password", [](auto& m) { sip::SetText(FromUri(m).password, EveryByte()); }},
    {"a password without a user",
     [](auto& m) {
       sip::SetText(FromUri(m).username, {});
       sip::SetText(FromUri(m).password, "secret");
     }},
    {"every byte in a URI parameter",
     [](auto& m) { sip::AddParameter(FromUri(m).url_params, EveryByte(), EveryByte()); }},
    {"URI parameters with and without values",
     [](auto& m) {
       sip::AddParameter(FromUri(m).url_params, "lr");
       // A value that is present but empty, unlike \"lr\" above, which has none. The raw oSIP call
       // keeps both pointers, hence the heap copies.
       osip_uri_param_add(&FromUri(m).url_params, osip_strdup("empty"), osip_strdup(""));
     }},
    {"the URI parameters that oSIP leaves out",
     [](auto& m) {
       // The three names probe how they are matched: one in lower case, one in capitals, and
       // x-obrr, which merely begins like x-obr and must not be taken for it.
       sip::AddParameter(FromUri(m).url_params, "x-obr", "192.0.2.1");
       sip::AddParameter(FromUri(m).url_params, "X-OBP");
       sip::AddParameter(FromUri(m).url_params, "x-obrr", "kept");
     }},
    {"every byte in URI headers",
     [](auto& m) {
       // The name and the value both hold every byte, so escaping is compared on either side of
       // the '='.
       osip_uri_header_add(&FromUri(m).url_headers, osip_strdup(EveryByte().c_str()),
                           osip_strdup(EveryByte().c_str()));
       // A second header brings in the separator between headers, and an empty value besides.
       osip_uri_header_add(&FromUri(m).url_headers, osip_strdup("second"), osip_strdup(""));
     }},
    {"an IPv6 host and port",
     [](auto& m) {
       // The fields hold IPv6 addresses without brackets; the brackets belong to the written form.
       // The Via below also carries a zone, whose '%' is an odd byte for a host.
       sip::SetText(FromUri(m).host, "2001:db8::1");
       sip::SetText(FromUri(m).port, "5062");
       sip::SetText(TopVia(m).host, "fe80::1%eth0");
     }},
    {"no scheme", [](auto& m) { sip::SetText(FromUri(m).scheme, {}); }},
    {"a URI kept whole",
     [](auto& m) {
       // With no host or user, the text after the scheme comes from `string` alone, which gives
       // \"tel:+4512345678;phone-context=example.com\".
       sip::SetText(m.to->url->host, {});
       sip::SetText(m.to->url->username, {});
       sip::SetText(m.to->url->scheme, "tel");
       sip::SetText(m.to->url->string, "+4512345678;phone-context=example.com");
     }},
    {"a display name and parameters without values",
     [](auto& m) {
       sip::SetText(m.to->displayname, sip::Quoted("A \"quoted\" name"));
       sip::AddParameter(m.to->gen_params, "x");
       sip::AddParameter(m.to->gen_params, "y", "1");
     }},
    {"the wildcard contact",
     [](auto& m) {
       // The old Contact goes first, because osip_message_set_contact adds to the list and the
       // wildcard is to stand alone.
       sip::ClearAddresses(m.contacts);
       osip_message_set_contact(&m, "*");
     }},
    {"several contacts",
     [](auto& m) {
       // These follow the Contact that kRegister already has, so three are written in all.
       osip_message_set_contact(&m, "\"Desk\" <sips:desk@192.0.2.10;lr>;q=0.5");
       osip_message_set_contact(&m, "<sip:[2001:db8::2]>");
     }},
    {"no contact, route or record route", [](auto& m) { sip::ClearAddresses(m.contacts); }},
    {"routes and record routes",
     [](auto& m) {
       osip_message_set_route(&m, "<sip:p1.example.com;lr>");
       osip_message_set_route(&m, "\"P2\" <sip:p2.example.com;lr>;x=1");
       osip_message_set_record_route(&m, "<sip:rr.example.com;lr>");
     }},
    {"Via forms",
     [](auto& m) {
       // The first Via loses its port and gains a comment, while the added one has a port, so both
       // forms stand in one message.
       sip::SetText(TopVia(m).port, {});
       sip::SetText(TopVia(m).comment, "behind a NAT");
       osip_message_set_via(&m, "SIP/2.0/WSS 192.0.2.99:443;branch=z9hG4bK2;received=192.0.2.98;rport=1");
     }},
    {"a Call-ID without a host and one with",
     [](auto& m) {
       sip::SetText(m.call_id->host, {});
       sip::SetText(m.call_id->number, "abc");
     }},
    {"header names of any case",
     [](auto& m) {
       // The names start with a small letter, a capital and a digit, so that any change of case in
       // the first character is compared with oSIP's.
       sip::AddHeader(m, "ms-keep-alive", "UAC;hop-hop=yes");
       sip::AddHeader(m, "P-Preferred-Identity", "<sip:101@example.com>");
       sip::AddHeader(m, "1x", "digit first");
       // Built by hand so that the value stays null. AddHeader takes a value and so would not give
       // this form.
       osip_header_t* bare = nullptr;
       osip_header_init(&bare);
       sip::SetText(bare->hname, "x-empty");
       osip_list_add(&m.headers, bare, -1);
     }},
    {"Mime-Version and a Content-Type with parameters and no body",
     [](auto& m) {
       // Neither header depends on a body being there, so both must be written for an empty
       // message too.
       osip_message_set_mime_version(&m, "1.0");
       osip_message_set_content_type(&m, "application/pidf+xml;charset=\"utf-8\";x=y");
     }},
    {"a body", [](auto& m) { sip::SetBody(m, "text/plain", "hello\r\nthere"); }},
    {"a body with a NUL and high bytes",
     [](auto& m) {
       // The length of 5 is given because the literal holds a NUL after its first byte; taken as a
       // C string it would be just \"a\".
       sip::SetBody(m, "application/octet-stream", std::string_view{"a\0\xff\x80z", 5});
     }},
    {"two bodies",
     [](auto& m) {
       AddBody(m, "first");
       AddBody(m, "second");
     }},
    {"a body of five digits", [](auto& m) { sip::SetBody(m, "text/plain", std::string(99999, 'x')); }},
    {"a body of six digits", [](auto& m) { sip::SetBody(m, "text/plain", std::string(100000, 'x')); }},
    {"a multipart body",
     [](auto& m) {
       // The three parts cover a type alone, a type with a disposition, and no headers at all.
       osip_message_set_content_type(&m, "multipart/mixed;boundary=unique-boundary-1");
       AddPart(m, "application/sdp", "v=0\r\n");
       AddPart(m, "application/gw-sdp;x-bypassid=1", "v=0\r\n", "session; handling=optional");
       AddPart(m, nullptr, "bare");
     }},
    {"a multipart body with a quoted boundary, in capitals",
     [](auto& m) {
       osip_message_set_mime_version(&m, "1.0");
       // The media type and the parameter name have to be recognised in any case. The quotes
       // belong to the parameter and not to the delimiter lines, as the multipart INVITE in
       // kReceived shows.
       osip_message_set_content_type(&m, "Multipart/Alternative;BOUNDARY=\"----=_Part_1\"");
       AddPart(m, "text/plain", "one");
       AddPart(m, "text/html", "<p>two</p>");
     }},
    {"a multipart type without a body",
     [](auto& m) { osip_message_set_content_type(&m, "multipart/mixed;boundary=b1"); }},
    {"a multipart type without a boundary",
     [](auto& m) {
       // Two parts but nothing to separate them by; the text expected is still what oSIP makes of
       // it.
       osip_message_set_content_type(&m, "multipart/mixed");
       AddPart(m, "text/plain", "one");
       AddPart(m, "text/plain", "two");
     }},
    {"an empty boundary",
     [](auto& m) {
       osip_message_set_content_type(&m, "multipart/mixed");
       // Added directly so that the value is an empty string rather than missing. kIncomplete has
       // the near relatives, made of quotes, for which nothing is sent.
       osip_generic_param_add(&m.content_type->gen_params, osip_strdup("boundary"), osip_strdup(""));
       AddPart(m, "text/plain", "one");
     }},
    {"a boundary as long as there may be",
     [](auto& m) {
       // The limit is pinned from both sides: 70 characters are written here, and 71 in
       // kIncomplete give nothing.
       osip_message_set_content_type(&m, ("multipart/mixed;boundary=" + std::string(70, 'b')).c_str());
       AddPart(m, "text/plain", "one");
     }},
    {"a response", AsResponse(200, "OK")},
    {"a response of the lowest code", AsResponse(100, "Trying")},
    {"a request without a version", [](auto& m) { sip::SetText(m.sip_version, {}); }},
    {"a response without a version",
     [](auto& m) {
       // Spelt out rather than made by AsResponse, since the version has to go as well.
       sip::SetText(m.sip_method, {});
       m.status_code = 486;
       sip::SetText(m.reason_phrase, "Busy Here");
       sip::SetText(m.sip_version, {});
     }},
    {"a response of the highest code", AsResponse(699, "Odd but written")},
};

// The credentials are dropped before the edit, so that Serialize writes the whole message itself.
// The codes 100 and 699 here meet 99 and 700 in kIncomplete, and bodies of 99999 and 100000 bytes
// cross from five to six digits in Content-Length.
TEST(Serialize, WritesEveryFormOfEachPieceAsOsipDoes) {
  for (const auto& [name, edit] : kEdits) {
    Message message = Parse(kRegister);
    ASSERT_TRUE(message);
    DropHeadersLeftToOsip(*message);
    edit(*message);
    ExpectSameText(*message, name);
  }
}

// oSIP gives up these messages, or writes a header without its value; either way nothing is sent.
const struct {
  const char* name;
  // Edits that take a URI out move the pointer into a temporary owner and leave null in the
  // message, so the URI is freed once and the message can still be freed later.
  std::function<void(osip_message_t&)> edit;
} kIncomplete[] = {
    {"a request without a URI", [](auto& m) { sip::Uri{std::exchange(m.req_uri, nullptr)}; }},
    {"a URI without a host", [](auto& m) { sip::SetText(m.req_uri->host, {}); }},
    {"a URI kept whole without a scheme",
     [](auto& m) {
       // The text in `string` has no scheme to stand behind, unlike the tel URI in kEdits.
       sip::SetText(m.req_uri->scheme, {});
       sip::SetText(m.req_uri->string, "+451234");
     }},
    {"a response without a reason",
     [](auto& m) {
       sip::SetText(m.sip_method, {});
       // The reason is simply left unset, as the parsed REGISTER never had one.
       m.status_code = 200;
     }},
    {"a response of a code below 100", AsResponse(99, "Low")},
    {"a response of a code above 699", AsResponse(700, "High")},
    {"neither a method nor a code", [](auto& m) { sip::SetText(m.sip_method, {}); }},
    {"a boundary of a lone quote",
     [](auto& m) {
       osip_message_set_content_type(&m, "multipart/mixed");
       // A single character that is both the opening and the closing quote, so removing a pair of
       // quotes must not run past the end.
       sip::AddParameter(m.content_type->gen_params, "boundary", "\"");
       AddPart(m, "text/plain", "one");
     }},
    {"a boundary of two quotes",
     [](auto& m) {
       // Nothing is left once the quotes are removed, so there is no boundary to write.
       osip_message_set_content_type(&m, "multipart/mixed;boundary=\"\"");
       AddPart(m, "text/plain", "one");
     }},
    {"a long boundary",
     [](auto& m) {
       osip_message_set_content_type(&m, ("multipart/mixed;boundary=" + std::string(71, 'b')).c_str());
       AddPart(m, "text/plain", "one");
     }},

    {"a Via without a host", [](auto& m) { sip::SetText(TopVia(m).host, {}); }},
    {"a Via without a protocol", [](auto& m) { sip::SetText(TopVia(m).protocol, {}); }},
    {"a From without a URI", [](auto& m) { sip::Uri{std::exchange(m.from->url, nullptr)}; }},
    {"a To whose URI has no host", [](auto& m) { sip::SetText(m.to->url->host, {}); }},
    {"a Contact whose URI has no host",
     [](auto& m) { sip::SetText(sip::First<osip_contact_t>(m.contacts)->url->host, {}); }},
    {"a Call-ID without a number", [](auto& m) { sip::SetText(m.call_id->number, {}); }},
    {"a CSeq without a method", [](auto& m) { sip::SetText(m.cseq->method, {}); }},
    {"a Content-Type without a subtype",
     [](auto& m) {
       // Only the type is set and the subtype stays null, a state reached here by filling the
       // struct directly.
       osip_content_type_init(&m.content_type);
       sip::SetText(m.content_type->type, "text");
     }},
    {"a Content-Type parameter without a value",
     [](auto& m) {
       osip_message_set_content_type(&m, "text/plain");
       // URI and To parameters may lack a value, as kEdits shows, but a Content-Type parameter may
       // not.
       sip::AddParameter(m.content_type->gen_params, "charset");
     }},
    {"a Mime-Version without its value", [](auto& m) { osip_mime_version_init(&m.mime_version); }},
    {"a header without a name", [](auto& m) { sip::AddHeader(m, "", "value"); }},
    {"an empty body", [](auto& m) { AddPart(m, nullptr, ""); }},
    {"a body without its list of headers",
     [](auto& m) {
       AddPart(m, nullptr, "bare");
       auto& body = *sip::First<osip_body_t>(m.bodies);
       // The list is empty, since AddPart was given no header, so no element needs a free
       // function. The pointer must be cleared afterwards, or freeing the message would touch the
       // list again.
       osip_list_special_free(body.headers, nullptr);
       osip_free(body.headers);
       body.headers = nullptr;
     }},
};

// Also when oSIP writes the rest of the message, for the credentials that the REGISTER carries.
TEST(Serialize, GivesNothingForAMessageThatOsipCannotWriteWhole) {
  // With the credentials kept, the Authorization header hands the message to oSIP; without them
  // our own writer has to notice what is missing. Both paths must end in an empty text.
  for (const bool left_to_osip : {false, true}) {
    for (const auto& [name, edit] : kIncomplete) {
      Message message = Parse(kRegister);
      ASSERT_TRUE(message);
      if (!left_to_osip) DropHeadersLeftToOsip(*message);
      edit(*message);
      // The text streamed here is worked out only when the check fails, so oSIP is not asked to
      // write a message that passes.
      EXPECT_EQ(sip::Serialize(*message), "")
          << name << (left_to_osip ? ", with credentials" : "") << ": oSIP writes " << OsipText(*message);
    }
  }
}

// A URI alone, as the digest, History-Info and the logs take it: oSIP's text, or empty where oSIP gives up.
std::string OsipUriText(const osip_uri_t* uri) {
  // Stays null for a null URI and where oSIP gives up, and either way the result is an empty
  // string.
  char* text = nullptr;
  if (uri) osip_uri_to_str(uri, &text);
  std::string copy = text ? text : "";
  osip_free(text);
  return copy;
}

void ExpectSameUris(const osip_message_t& message, std::string_view what) {
  // From and To are checked for null because a torture may lack them. A null URI is kept in the
  // list, so that it is compared as well.
  std::vector<const osip_uri_t*> uris{message.req_uri, message.from ? message.from->url : nullptr,
                                      message.to ? message.to->url : nullptr};
  for (const osip_list_t* list : {&message.contacts, &message.routes, &message.record_routes}) {
    // oSIP gives Contact, Route and Record-Route the same struct as From, so one element type
    // serves the three lists. The wildcard contact has no URI and adds a null.
    for (const auto* address : sip::Elements<osip_from_t>(*list)) uris.push_back(address->url);
  }
  for (const osip_uri_t* uri : uris) EXPECT_EQ(sip::ToString(uri), OsipUriText(uri)) << what;
}

// Nothing is dropped from the messages here, since only their URIs are read. The incomplete
// messages take part too: a URI that oSIP cannot write must come out empty.
TEST(Serialize, WritesEveryUriAsOsipDoes) {
  for (const std::string_view text : kReceived) {
    const Message message = Parse(text);
    ASSERT_TRUE(message) << text;
    ExpectSameUris(*message, FirstLine(text));
  }
  for (const SipTorture& torture : ReadSipTortures()) {
    if (const Message message = Parse(torture.bytes)) ExpectSameUris(*message, torture.name);
  }
  // Generic because the two tables have different unnamed struct types.
  const auto edited = [](const auto& edits) {
    for (const auto& [name, edit] : edits) {
      Message message = Parse(kRegister);
      ASSERT_TRUE(message);
      edit(*message);
      ExpectSameUris(*message, name);
    }
  };
  edited(kEdits);
  edited(kIncomplete);
  EXPECT_EQ(sip::ToString(static_cast<const osip_uri_t*>(nullptr)), "");
}

// A Call-ID is held as oSIP's parser would hold its text: the number, and the host after an '@'.
void ExpectCallIdAsParsed(const osip_message_t& request) {
  ASSERT_TRUE(request.call_id && request.call_id->number);
  std::string text = request.call_id->number;
  if (request.call_id->host) text += "@"s + request.call_id->host;
  osip_call_id_t* parsed = nullptr;
  osip_call_id_init(&parsed);
  ASSERT_EQ(osip_call_id_parse(parsed, text.c_str()), 0);
  EXPECT_STREQ(request.call_id->number, parsed->number);
  // Two null hosts count as equal here, and a null differs from an empty string.
  EXPECT_STREQ(request.call_id->host, parsed->host);
  osip_call_id_free(parsed);
}

// The messages that the server builds, finished for each transport as the send path finishes them.
class BuiltMessages : public SipTest {
 protected:
  // Needs a booted server, so each test calls Boot first. It compares 12 methods over three
  // transports, and then each method once as a request to ourselves.
  void ExpectEachWrittenAsOsipDoes() {
    const UserId user = AddRegisteredUser();
    const ProcessScope scope{kSip};
    sip::SipEndpoint& endpoint = *sip::SipEndpointFind(user);
    const sip::Address to = sip::ParseAddress("\"Bob\" <sip:102@example.com;user=phone>");
    // The last two numbers are the port for the Via and the port for the Contact. A Contact port
    // of 0 means that none is written, as in the UDP entry, whose Via still says 5060.
    const sip::OwnAddress owns[] = {{sip::TransportKind::kUdp, "192.0.2.7", 5060, 0},
                                    {sip::TransportKind::kTcp, "192.0.2.7", 5060, 5060},
                                    {sip::TransportKind::kTls, "2001:db8::7", 5061, 5061}};
    for (const char* method : {"REGISTER", "INVITE", "SUBSCRIBE", "NOTIFY", "MESSAGE", "OPTIONS", "REFER",
                               "PUBLISH", "INFO", "SERVICE", "BYE", "ACK"}) {
      for (const sip::OwnAddress& own : owns) {
        // Built anew for each transport, so that no address from an earlier round is left in it.
        Message request = sip::SipBuildRequest(endpoint, method, to.get(), nullptr, sip::Contact::kWith);
        ExpectCallIdAsParsed(*request);
        sip::AddHeader(*request, "Expires", "3600");
        sip::SipAddIdentity(endpoint, *request);
        if (std::string_view{method} == "MESSAGE") sip::SetBody(*request, "text/plain", "hi there");
        // Finishing changes the message, so it comes in a statement of its own before oSIP is
        // asked; otherwise the two texts could describe different states.
        const std::string text = sip::SipFinishMessage(*request, own);
        EXPECT_EQ(text, OsipText(*request)) << method;
        EXPECT_THAT(text, StartsWith(method));
      }
      // This one has no Contact, so finishing must also manage without one to fill in.
      Message to_self = sip::SipBuildRequestToSelf(endpoint, method, sip::Contact::kWithout);
      ExpectCallIdAsParsed(*to_self);
      const std::string text = sip::SipFinishMessage(*to_self, owns[0]);
      EXPECT_EQ(text, OsipText(*to_self)) << method;
    }
  }
};

TEST_F(BuiltMessages, AreWrittenAsOsipDoes) {
  Boot();
  ExpectEachWrittenAsOsipDoes();
}

TEST_F(BuiltMessages, WithOtherFeaturesAreWrittenAsOsipDoes) {
  Boot({{"sip.gruu", "false"}, {"sip.rfc3325", "false"}, {"sip.media.ice.enable", "true"}});
  ExpectEachWrittenAsOsipDoes();
}

// How the send path put our address into a message before it learnt to leave a field that says so already:
// every field written anew, and the transport parameter removed and added again at the end.
void FinishByRewritingAll(osip_message_t& message, const sip::OwnAddress& own) {
  osip_via_t& via = TopVia(message);
  sip::SetText(via.protocol, sip::ViaProtocol(own.kind));
  sip::SetText(via.host, own.host);
  sip::SetText(via.port, std::to_string(own.via_port));
  osip_uri_t& uri = *sip::First<osip_contact_t>(message.contacts)->url;
  sip::SetText(uri.scheme, "sip");
  sip::SetText(uri.host, own.host);
  // An empty text clears the port, so a 0 leaves the Contact without one instead of writing
  // \":0\".
  sip::SetText(uri.port, own.contact_port ? std::to_string(own.contact_port) : "");
  // Removing before adding puts the parameter last whatever its old place: over TCP
  // \";transport=tcp;slnk-ppid=1\" becomes \";slnk-ppid=1;transport=tcp\". Over UDP it is removed
  // and not added again.
  sip::RemoveParameter(uri.url_params, "transport");
  if (own.kind != sip::TransportKind::kUdp)
    sip::AddParameter(uri.url_params, "transport", own.kind == sip::TransportKind::kTcp ? "tcp" : "tls");
}

// The same message finished again and again, as retransmissions and the requests built like the last one
// are, gives the very bytes that rewriting every field gives, whatever the Contact held to begin with.
TEST_F(BuiltMessages, AreFinishedAsIfEveryFieldWereWrittenAnew) {
  Boot();
  const ProcessScope scope{kSip};
  // Equal neighbours finish a message twice for the same address, where fields can be left alone.
  // The others change the port, the transport or the host, and the return to UDP has to take the
  // transport parameter away again.
  const sip::OwnAddress owns[] = {{sip::TransportKind::kUdp, "192.0.2.7", 5060, 0},
                                  {sip::TransportKind::kTcp, "192.0.2.7", 5060, 5060},
                                  {sip::TransportKind::kTcp, "192.0.2.7", 5060, 5060},
                                  {sip::TransportKind::kTcp, "192.0.2.7", 40112, 0},
                                  {sip::TransportKind::kTls, "2001:db8::7", 5061, 5061},
                                  {sip::TransportKind::kTls, "2001:db8::7", 5061, 5061},
                                  {sip::TransportKind::kUdp, "192.0.2.8", 5070, 5070},
                                  {sip::TransportKind::kUdp, "192.0.2.8", 5070, 5070}};
  // Many of these mean the same as the wanted text but differ in bytes: a port of 05060, TCP in
  // capitals, the scheme in capitals, or a parameter that is doubled or not last. Leaving such a
  // field as it is would give another text than rewriting it.
  const char* const contacts[] = {
      "<sip:101@192.0.2.7:5060;transport=tcp;slnk-ppid=1>;+sip.instance=\"<urn:uuid:0a-1>\"",
      "<sip:101@192.0.2.7:5060;slnk-ppid=1;transport=tcp>",
      "<sip:101@192.0.2.7;Transport=tcp>",
      "<sip:101@192.0.2.7;transport=TCP>",
      "<sip:101@192.0.2.7;transport=tcp;transport=tcp>",
      "<sip:101@192.0.2.7;transport=tls;x=1;transport=tcp>",
      "<sip:101@192.0.2.7;transport>",
      "<sip:101@192.0.2.7;transport=udp>",
      "<sips:101@[2001:db8::7]:5061>",
      "<SIP:101@host.example.com:05060>",
  };
  const char* const vias[] = {"SIP/2.0/UDP 192.0.2.7:5060;rport;branch=z9hG4bK1",
                              "SIP/2.0/tcp 192.0.2.7:05060;branch=z9hG4bK1",
                              "SIP/2.0/TLS [2001:db8::7]:5061;branch=z9hG4bK1"};
  for (const char* contact : contacts) {
    for (const char* via : vias) {
      for (const sip::OwnAddress& first : owns) {
        // Two separate copies with the same contents: one goes through the send path, the other is
        // rewritten in full, and neither sees the other's changes.
        Message finished = Parse(kRegister);
        Message rewritten = Parse(kRegister);
        ASSERT_TRUE(finished && rewritten);
        for (osip_message_t* message : {finished.get(), rewritten.get()}) {
          DropHeadersLeftToOsip(*message);
          sip::ClearAddresses(message->contacts);
          ASSERT_EQ(osip_message_set_contact(message, contact), 0) << contact;
          // The Via from kRegister is removed so that the one under test is the first and only
          // one, as finishing writes to the first.
          osip_list_special_free(&message->vias, [](void* v) { osip_via_free(static_cast<osip_via_t*>(v)); });
          ASSERT_EQ(osip_message_set_via(message, via), 0) << via;
        }
        // Each way of leaving meets each Contact as it was given, then as the others left it.
        std::vector<const sip::OwnAddress*> order{&first};
        // The chosen address comes first and then all eight follow, nine steps in all. Starting
        // with the TLS address, for example, tries it on the untouched Contact before UDP and TCP
        // have altered it.
        for (const sip::OwnAddress& own : owns) order.push_back(&own);
        for (const sip::OwnAddress* own : order) {
          // Both copies carry over from step to step and are not parsed again, so a field wrongly
          // left alone in one step also shows up in the next.
          FinishByRewritingAll(*rewritten, *own);
          EXPECT_EQ(sip::SipFinishMessage(*finished, *own), OsipText(*rewritten))
              << contact << " with " << via << ", then " << sip::ViaProtocol(own->kind) << " " << own->host
              << ":" << own->via_port;
        }
      }
    }
  }
}

}  // namespace
}  // namespace test
