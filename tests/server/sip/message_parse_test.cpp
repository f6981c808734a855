// The common reader of received messages against oSIP's own parser: the same structure, field by field, for
// what peers send, for odd but legal forms, for the tortures and the fuzzer's seeds, and for each of them
// cut short or with a byte changed.
#include "server/sip/message_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/support/sip_structure.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/support/sip_tortures.h"

namespace test {
namespace {

// One row of kMessages, a message with the reader expected to handle it. The first test runs each
// row as it stands, the last one runs cut and altered copies of the rows that are not too long,
// and RefusesOfItsOwnWhatIsNoSipMessage looks up three rows by name. A new row is thus picked up
// by the first test without further code, and by the last if its text is at most 2048 bytes.
struct Case {
  // Printed when a check fails, and also the key by which RefusesOfItsOwnWhatIsNoSipMessage finds
  // its rows, so renaming one of those three rows means changing the list there as well.
  const char* name;
  // A std::string rather than a C string because some rows hold NUL bytes, such as the binary body
  // and the NUL in a header, and their full length must reach the parsers.
  std::string text;  // as it is received
  // True means that ParseCommonMessage comes to a result of its own, and that result may be a
  // refusal: "two senders" is true although no message comes out of it. False means that it
  // returns an empty optional, as for folded lines or lines that end in a bare LF.
  bool common;       // whether the common reader reads it, rather than oSIP's parser
};

// Raw strings in this source have LF line ends while SIP wants CR LF. Every LF is replaced, even
// one that already follows a CR, so text that holds "\r\n" must not pass through here: it would
// become "\r\r\n".
std::string WithCrLf(std::string_view text) { return ReplaceAll(std::string{text}, "\n", "\r\n"); }

// Headers whose lines end in LF, the Content-Length of the body, and the body as it is.
std::string WithBody(std::string_view headers, std::string_view body) {
  // The headers must end in LF, or Content-Length would be glued to the last of them. The length
  // is counted from the body as passed and the body is not converted, so a body of lines has to
  // come with its CR LF in place. The binary body of 7 bytes, with its NULs and its CR LF, gives
  // "Content-Length: 7" and goes through unchanged.
  return WithCrLf(headers) + Format("Content-Length: %zu\r\n\r\n", body.size()) + std::string{body};
}

// Converted here once, so that WithBody counts the CRs too. It has to stand before kMessages,
// whose rows copy it while they are initialised: within one source file such objects are
// initialised in the order of their definitions. The multipart row also relies on the line end
// after the last attribute, since the next boundary is appended directly to it.
const std::string kSdp = WithCrLf(R"(v=0
o=- 3872145 3872145 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 10000 RTP/AVP 8 0 101
a=rtpmap:8 PCMA/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
a=sendrecv
)");

// clang-format off
const Case kMessages[] = {
    {"challenge to a REGISTER", WithCrLf(R"(SIP/2.0 401 Unauthorized
Via: SIP/2.0/TCP 127.0.0.1:38412;rport=38412;branch=z9hG4bK.3f2a9c81
From: <sip:1001@example.com>;tag=7c1e55d2
To: <sip:1001@example.com>;tag=b27e1a1d33761e85846fc98f5f3a7e58.6f0c0000
Call-ID: 5a2c0f1d8e7b4c3a@127.0.0.1
CSeq: 1 REGISTER
WWW-Authenticate: Digest realm="example.com", nonce="Y+5n2WPuZa3l1GZ4bHBOkZ0mX5Ym7bS5", qop="auth"
Server: kamailio (5.6.3 (x86_64/linux))
Content-Length: 0

)"), true},
    {"a REGISTER accepted", WithCrLf(R"(SIP/2.0 200 OK
Via: SIP/2.0/UDP 127.0.0.1:5060;rport=5060;branch=z9hG4bK.3f2a9c82;received=127.0.0.1
From: <sip:1001@example.com>;tag=7c1e55d2
To: <sip:1001@example.com>;tag=b27e1a1d33761e85846fc98f5f3a7e58.8a1c0000
Call-ID: 5a2c0f1d8e7b4c3a@127.0.0.1
CSeq: 2 REGISTER
Contact: <sip:1001@127.0.0.1:5060;transport=tcp>;expires=3600;received="sip:127.0.0.1:38412;transport=TCP"
Server: kamailio (5.6.3 (x86_64/linux))
Content-Length: 0

)"), true},
    {"two contacts in one header", WithCrLf(R"(SIP/2.0 200 OK
Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKnashds7
From: "Alice" <sip:alice@example.com>;tag=456248
To: <sip:alice@example.com>;tag=2493k59kd
Call-ID: 843817637684230@998sdasdh09
CSeq: 1826 REGISTER
Contact: <sip:alice@192.0.2.4>;expires=3600, "Desk, left" <sip:alice@192.0.2.5;transport=tcp>;expires=1800;q=0.5
Date: Sat, 13 Nov 2010 23:29:00 GMT
Content-Length: 0

)"), true},
    {"a challenge with every field", WithCrLf(R"(SIP/2.0 407 Proxy Authentication Required
Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds
From: <sip:101@example.com>;tag=1928301774
To: <sip:102@example.com>;tag=a6c85cf
Call-ID: a84b4c76e66710@pc33.example.com
CSeq: 314159 INVITE
Proxy-Authenticate: Digest realm="example.com", domain="sip:example.com", nonce="f84f1cec41e6cbe5aea9c8e88d359", opaque="", stale=FALSE, algorithm=MD5, qop="auth,auth-int"
WWW-Authenticate: Digest realm="other.example.com", nonce="a1b2", algorithm=MD5
Content-Length: 0

)"), true},
    {"an INVITE with an offer", WithBody(R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK0b9a0c2d5e;rport
Contact: <sip:300-0x55d1@127.0.0.1:5070;transport=udp>
Max-Forwards: 70
To: <sip:101@127.0.0.1>
From: "300" <sip:300@127.0.0.1>;tag=a1b2c3d4e5
Call-ID: 2f6e0a7b3c9d1e8f
CSeq: 21405 INVITE
User-Agent: baresip v2.9.0 (x86_64/linux)
Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,SUBSCRIBE,INFO,MESSAGE,UPDATE,REFER
Supported: replaces,norefersub
Content-Type: application/sdp
)", kSdp), true},
    {"an INVITE of a load generator", WithBody(R"(INVITE sip:101@127.0.0.1:5060 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-24811-1-0
From: sipp <sip:sipp@127.0.0.1:5061>;tag=24811SIPpTag001
To: sut <sip:101@127.0.0.1:5060>
Call-ID: 1-24811@127.0.0.1
CSeq: 1 INVITE
Contact: sip:sipp@127.0.0.1:5061
Max-Forwards: 70
Subject: Performance Test
Content-Type: application/sdp
)", kSdp), true},
    {"an answer through two proxies", WithBody(R"(SIP/2.0 200 OK
Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK4b43c2ff8.1;received=192.0.2.7, SIP/2.0/TCP 192.0.2.9:5060;branch=z9hG4bK77ef4c2312983.1
Record-Route: <sip:192.0.2.7;lr;ftag=9fxced76sl>, <sip:192.0.2.9;transport=tcp;lr>
Record-Route: <sip:192.0.2.11;lr>
From: Bob <sip:bob@example.com>;tag=9fxced76sl
To: Alice <sip:alice@example.com>;tag=8321234356
Call-ID: 3848276298220188511@example.com
CSeq: 1 INVITE
Contact: <sip:alice@192.0.2.4>
Content-Type: application/sdp
)", kSdp), true},
    {"a message waiting notification", WithBody(R"(NOTIFY sip:101@192.0.2.9:5060 SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKnotify1
From: <sip:101@example.com>;tag=4442
To: <sip:101@example.com>;tag=78923
Call-ID: 7a9f2512@example.com
CSeq: 4 NOTIFY
Event: message-summary
Subscription-State: active;expires=3600
Content-Type: application/simple-message-summary
)", "Messages-Waiting: yes\r\nMessage-Account: sip:101@example.com\r\nVoice-Message: 2/8 (0/2)\r\n"), true},
    {"a text message with commas", WithBody(R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/TCP 192.0.2.1:5060;branch=z9hG4bK776sgdkse
Max-Forwards: 70
From: "Doe, John" <sip:300@example.com>;tag=49583
To: sip:101@example.com
Call-ID: asd88asd77a@1.2.3.4
CSeq: 1 MESSAGE
Content-Type: text/plain;charset=UTF-8
)", "Watson, come here; I want to see you."), true},
    {"compact names", WithBody(R"(OPTIONS sip:101@example.com SIP/2.0
v: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKcompact1
f: <sip:300@example.com>;tag=1
t: <sip:101@example.com>
i: compact@192.0.2.1
CSeq: 8 OPTIONS
m: <sip:300@192.0.2.1>
k: 100rel
s: compact
o: presence
e: gzip
c: text/plain
)", "x"), true},
    {"IPv6 hosts", WithCrLf(R"(OPTIONS sip:101@[2001:db8::9]:5060;transport=udp SIP/2.0
Via: SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bKv6;rport;received=2001:db8::1
From: <sip:300@[2001:db8::1]>;tag=v6
To: <sip:101@[2001:db8::9]>
Call-ID: v6@2001:db8::1
CSeq: 1 OPTIONS
Contact: <sip:300@[2001:db8::1]:5060>
Route: <sip:[2001:db8::7];lr>
Content-Length: 0

)"), true},
    {"case, blanks and empty values", WithCrLf(R"(subscribe sip:101@example.com sip/2.0
via:	SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKcase ;rport
FROM   : <sip:300@example.com> ; tag = 1
tO:<sip:101@example.com>
CALL-id: CaSe@192.0.2.1   
cSeq:   9   subscribe
Expires:
Subject: 
X-Note:	a,  b, c	
Accept: application/pidf+xml, application/xpidf+xml;q=0.5
Allow-Events: presence, message-summary
Event: presence;id=1
Content-Length: 0

)"), true},
    {"parameters without values", WithCrLf(R"(BYE sip:101@192.0.2.9;ob;transport=tcp SIP/2.0
Via: SIP/2.0/TCP 192.0.2.1:5060;rport;branch=z9hG4bKnv;alias
Route: <sip:192.0.2.7;lr>,<sip:192.0.2.8;lr;r2=on>
From: <sip:300@example.com;user=phone>;tag=a;novalue
To: <sip:101@example.com>;tag=b
Call-ID: nv@192.0.2.1
CSeq: 3 BYE
Contact: *
Content-Length: 0

)"), true},
    {"raw headers", WithCrLf(R"(INVITE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKraw
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: raw@192.0.2.1
CSeq: 1 INVITE
Alert-Info: info=alert-autoanswer
Alert-Info: <http://www.example.com/sounds/moo.wav>;appearance=2
Call-Info: <http://wwww.example.com/alice/photo.jpg> ;purpose=icon, <http://www.example.com/alice/> ;purpose=info
Call-Info: answer-after=0
Content-Length: 0

)"), true},
    {"an answer without reason", WithCrLf(R"(SIP/2.0 180 
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKr
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>;tag=2
Call-ID: r@192.0.2.1
CSeq: 1 INVITE
Content-Length: 0

)"), true},
    {"a reason with blanks", WithCrLf(R"(SIP/2.0 486 Busy  Here 
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKr
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>;tag=2
Call-ID: r@192.0.2.1
CSeq: 1 INVITE
Content-Length: 0

)"), true},
    {"a body shorter than what follows", WithCrLf(R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 MESSAGE
Content-Type: text/plain
Content-Length: 5

hello and more)"), true},
    {"a binary body", WithBody(R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: b@192.0.2.1
CSeq: 1 MESSAGE
Content-Type: application/octet-stream
)", std::string{"a\0b\r\n\0c", 7}), true},
    {"a body without a type", WithBody(R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKb
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: b@192.0.2.1
CSeq: 1 MESSAGE
)", "hello"), true},
    {"a body longer than what came", WithCrLf(R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 MESSAGE
Content-Type: text/plain
Content-Length: 50

hello)"), true},
    {"two senders", WithCrLf(R"(OPTIONS sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
From: <sip:301@example.com>;tag=2
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Content-Length: 0

)"), true},
    {"a request URI without a scheme", WithCrLf(R"(OPTIONS 101 SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Content-Length: 0

)"), true},
    {"another version", WithCrLf(R"(OPTIONS sip:101@example.com SIP/3.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
Call-ID: s@192.0.2.1
Content-Length: 0

)"), false},
    {"a status out of range", WithCrLf(R"(SIP/2.0 700 Far
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
Call-ID: s@192.0.2.1
Content-Length: 0

)"), false},
    {"folded lines", WithCrLf(R"(OPTIONS sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>
 ;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1
	OPTIONS
Call-Info: <http://www.example.com/alice/>
  ;purpose=info
Content-Length: 0

)"), false},
    {"a value that a folded line completes", WithCrLf(R"(OPTIONS sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
CSeq: 1
 OPTIONS
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
Content-Length: 0

)"), false},
    {"lines that end in LF", R"(OPTIONS sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Content-Length: 0

)", false},
    {"an offer without its length", WithCrLf(R"(INVITE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 INVITE
Content-Type: application/sdp

)") + kSdp, false},
    {"a multipart body", WithBody(R"(INVITE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 INVITE
Content-Type: multipart/mixed;boundary=unique-boundary-1
)", "--unique-boundary-1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp +
        "--unique-boundary-1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--unique-boundary-1--\r\n"), false},
    {"a long request URI", "OPTIONS sip:" + std::string(5000, '1') + WithCrLf(R"(@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Content-Length: 0

)"), false},
    {"a long header", WithCrLf(R"(OPTIONS sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Subject: )") + std::string(5000, 's') + "\r\nContent-Length: 0\r\n\r\n", false},
    {"a NUL in a header", WithCrLf("OPTIONS sip:101@example.com SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs\n"
        "From: \"a\\") + std::string{"\0", 1} + WithCrLf(R"(b" <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 OPTIONS
Content-Length: 0

)"), false},
};
// clang-format on

class MessageParse : public testing::Test {
 protected:
  // oSIP has to be initialised before it parses anything. Once for the whole suite is enough,
  // because the tests only parse and none of them changes the setup.
  static void SetUpTestSuite() { sip::InitParser(); }
};

// Whether ParseMessage gives what oSIP's parser alone gives, as a failure of the test that shows both.
testing::AssertionResult SameAsOsip(std::string_view text) {
  // This goes through ParseMessage and not ParseCommonMessage, so the check covers whatever a
  // caller would get, whichever reader produced it. It does not tell which one that was; the first
  // test checks this separately.
  const sip::Message ours = sip::ParseMessage(text);
  const sip::Message osip = sip::ParseMessageWithOsip(text);
  // A null message means that the parser refused the text. It is given a line of its own in place
  // of a structure, so two refusals compare as equal and pass, while a refusal against a parsed
  // message fails.
  const std::string expected = osip ? fuzz::SipStructure(*osip) : "refused\n";
  const std::string actual = ours ? fuzz::SipStructure(*ours) : "refused\n";
  if (expected == actual) return testing::AssertionSuccess();
  // The lines that differ, which are few among many.
  const auto expected_lines = Split(expected, '\n');
  // Both dumps are split in the same way, so equal indexes stand for the same line as long as
  // neither side has lost or gained one.
  const auto actual_lines = Split(actual, '\n');
  // The result is a failure from here on, whatever the loop below adds to it. The loop only
  // collects the text that explains it.
  testing::AssertionResult failure = testing::AssertionFailure();
  // It runs to the end of the longer dump, and the shorter one counts as empty past its end. Lines
  // are paired by position, not aligned: for "a, b, c" against "a, c", one per line, it reports b
  // against c and then c against nothing. When many lines differ, the first pair is therefore the
  // one to look at.
  for (size_t i = 0; i < std::max(expected_lines.size(), actual_lines.size()); ++i) {
    const std::string_view theirs = i < expected_lines.size() ? expected_lines[i] : "";
    const std::string_view mine = i < actual_lines.size() ? actual_lines[i] : "";
    if (theirs != mine) failure << "\noSIP gives " << theirs << "\nours gives " << mine;
  }
  // The whole message is added because many callers build it on the fly, and the name or position
  // they print would not be enough to reproduce it.
  return failure << "\nfor\n" << text;
}

TEST_F(MessageParse, GivesWhatOsipGivesForWhatPeersSendAndOddForms) {
  // Two checks for each row, and neither replaces the other. If the common reader gave up on
  // everything, the structures could still agree, because oSIP's parser would then have done the
  // work on both sides; only the second check would notice.
  for (const Case& message : kMessages) {
    EXPECT_TRUE(SameAsOsip(message.text)) << message.name;
    // has_value() asks about the outer optional, that is, whether the common reader decided at
    // all. It is true for a message it refused, so it must not be read as "parsed".
    EXPECT_EQ(sip::ParseCommonMessage(message.text).has_value(), message.common) << message.name;
  }
}

// Challenges in their plain forms and others, and headers that have no structure of their own, each in the
// challenge of a REGISTER.
TEST_F(MessageParse, GivesWhatOsipGivesForEachFormOfAChallengeOrAnUnstructuredHeader) {
  // An entry may hold several header lines, joined by "\r\n" within it and without one at its end.
  // Such entries are adjacent literals with no comma between them, so a comma forgotten between
  // two entries would silently merge them into one. In the raw strings a backslash is a real byte
  // of the header, while tabs and bytes above 127 are written as escapes in ordinary strings.
  const char* const kLines[] = {
      R"(WWW-Authenticate: Digest realm="a.example", nonce="Y+5n2/WP=", qop="auth")",
      R"(WWW-Authenticate: Digest realm="a",nonce="b")",
      R"(WWW-Authenticate: Digest realm="", nonce="", opaque="")",
      R"(WWW-Authenticate: Digest realm="a,b c", qop="auth,auth-int", algorithm=MD5-sess, stale=TRUE)",
      R"(Proxy-Authenticate: Digest realm="a", domain="sip:a sip:b", nonce="n", opaque="o", algorithm=MD5)",
      R"(www-authenticate: Digest realm="a")",
      R"(WWW-Authenticate: Digest realm="a")"
      "\r\n"
      R"(WWW-Authenticate: Digest realm="b", algorithm=SHA-256)",
      R"(WWW-Authenticate: Basic realm="a")",
      R"(WWW-Authenticate: Digest  realm="a")",
      R"(WWW-Authenticate: Digest realm = "a")",
      R"(WWW-Authenticate: Digest realm=a)",
      R"(WWW-Authenticate: Digest realm="a", realm="b")",
      R"(WWW-Authenticate: Digest Realm="a")",
      R"(WWW-Authenticate: Digest realm="a", stale="true")",
      R"(WWW-Authenticate: Digest realm="a", charset=utf-8)",
      R"(WWW-Authenticate: Digest realm="a",)",
      R"(WWW-Authenticate: Digest realm="a", )",
      R"(WWW-Authenticate: Digest realm="a\"b")",
      R"(WWW-Authenticate: Digest realm="a)",
      R"(WWW-Authenticate: Digest)",
      R"(WWW-Authenticate: NTLM realm="a", targetname="b", version=3)",
      R"(WWW-Authenticate: Digest realm="a";nonce="b")",
      "Server: kamailio (5.6.3 (x86_64/linux))",
      "User-Agent: baresip v2.9.0 (x86_64/linux)",
      "Max-Forwards: 70",
      "Expires: 3600",
      "Min-Expires: 60",
      "Session-Expires: 1800;refresher=uac",
      "Event: presence;id=1",
      R"(Subject: "quoted" text)",
      "SERVER:\tx ",
      "Server: a, b",
      "Supported: a, b",
      "Server:",
      R"(WWW-Authenticate: digest nonce="n", realm="a")",
      "WWW-Authenticate: Digest realm=\"\xc3\xa9\", nonce=\"\xff\"",
      R"(WWW-Authenticate: Digest realm="nonce=;a", nonce="realm= b")",
      R"(WWW-Authenticate: Digest realm="a" ,nonce="b")",
      R"(WWW-Authenticate: Digest realm="a",  nonce="b")",
      "WWW-Authenticate: Digest realm=\"a\",\tnonce=\"b\"",
      "WWW-Authenticate: Digest\trealm=\"a\"",
      R"(WWW-Authenticate: Digest algorithm=md5,stale=false, realm="a")",
      R"(WWW-Authenticate: Digest realm="a", algorithm="MD5")",
      R"(WWW-Authenticate: Digest realm="a", algorithm=MD5 , nonce="b")",
      R"(WWW-Authenticate: Digest realm="a", nonce="b", Digest realm="c")",
      R"(WWW-Authenticate: Digest realm="a"b")",
      R"(WWW-Authenticate: Digest realm="a", qop=auth)",
      R"(WWW-Authenticate: Digest realmx="a")",
      R"(WWW-Authenticate: Digest realm ="a")",
      R"(WWW-Authenticate: Digest realm= "a")",
      R"(WWW-Authenticate: Digest realm="a", stale=)",
      R"(WWW-Authenticate: Digest realm="a", nonce="b", nonce="c")",
      R"(WWW-AUTHENTICATE : Digest realm="a")",
      "WWW-Authenticate: Digest realm=\"a\",\r\n nonce=\"b\"",
      R"(WWW-Authenticate: Digest realm="b\"c")"
      "\r\n"
      R"(Proxy-Authenticate: Digest realm="a")"
      "\r\n"
      R"(WWW-Authenticate: Digest realm="a")",
      "Server: a  b\tc",
      "Server: \xc3\xa9",
      R"(Server: "a)",
      R"(User-Agent: a\b)",
      R"(Subject: "a, b")",
      R"(Event: presence;id="a,b")",
      "Subject: a,",
      "Server : x",
      "Expires: ",
      "s: a",
      "Expires: 1\r\nX-A: y\r\nEXPIRES: 2",
      "Subject: a\r\n b",
  };
  for (const char* line : kLines) {
    // Only the fixed headers are converted. The line is inserted as it is, because some entries
    // bring their own "\r\n", which WithCrLf would turn into "\r\r\n". It lands between CSeq and
    // Content-Length, so "Subject: a\r\n b" is a folded header in an otherwise plain message.
    const std::string text = WithCrLf(R"(SIP/2.0 401 Unauthorized
Via: SIP/2.0/TCP 127.0.0.1:38412;rport=38412;branch=z9hG4bK.3f2a9c81
From: <sip:1001@example.com>;tag=7c1e55d2
To: <sip:1001@example.com>;tag=b27e1a1d
Call-ID: 5a2c0f1d8e7b4c3a@127.0.0.1
CSeq: 1 REGISTER
)") + line + "\r\nContent-Length: 0\r\n\r\n";
    // Nothing is said here of which reader takes the line; an entry may fall to either, as long as
    // the outcome is the same.
    EXPECT_TRUE(SameAsOsip(text)) << line;
  }
}

// oSIP would lose the first of two types of one part, so such a message is refused before it reads it,
// however the names of the two are written.
TEST_F(MessageParse, RefusesAPartOfTwoTypesWhateverTheCaseOfTheirNames) {
  // The last pair, with an empty second name, is the control: a part with one type, which must be
  // accepted. Without it the test would also pass if every multipart message were refused.
  const char* const kPairs[][2] = {
      {"Content-Type", "Content-Type"},
      {"content-type", "content-type"},
      {"CONTENT-TYPE", "Content-type"},
      {"content-Type", "cONTENT-tYPE"},
      {"Content-Type", ""},
  };
  // The type of the message itself stands here and is multipart, so the pairs concern only the
  // headers inside the part. The boundary b1 has to match the one written into the body below.
  constexpr std::string_view kHeader = R"(MESSAGE sip:101@example.com SIP/2.0
Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKs
From: <sip:300@example.com>;tag=1
To: <sip:101@example.com>
Call-ID: s@192.0.2.1
CSeq: 1 MESSAGE
Content-Type: multipart/mixed;boundary=b1
)";
  for (const auto& [first, second] : kPairs) {
    // The body is written with explicit CR LF because WithBody leaves it alone. For the control
    // pair it is the boundary line (6 bytes), the type (26), the blank line (2), "hello" with its
    // line end (7) and the closing boundary (8), so WithBody writes a Content-Length of 49.
    std::string part = Format("--b1\r\n%s: text/plain\r\n", first);
    if (*second) part += Format("%s: text/html\r\n", second);
    const std::string text = WithBody(kHeader, part + "\r\nhello\r\n--b1--\r\n");
    // Refused exactly when there is a second name. The expectation is spelled out instead of using
    // SameAsOsip, since agreement between the two would not show that the message is refused.
    EXPECT_EQ(sip::ParseMessage(text) == nullptr, *second != '\0') << first << " / " << second;
  }
}

// Without handing them on to oSIP's parser, which would refuse them too.
TEST_F(MessageParse, RefusesOfItsOwnWhatIsNoSipMessage) {
  for (const char* name : {"a body longer than what came", "two senders", "a request URI without a scheme"}) {
    // The name is wrapped in a string_view so that the characters are compared; two const char
    // pointers would be compared by address.
    const auto message = std::ranges::find(kMessages, std::string_view{name}, &Case::name);
    // Stops the test if a row was renamed or removed, before the end iterator would be
    // dereferenced.
    ASSERT_NE(message, std::end(kMessages)) << name;
    // There are two layers to the result: the optional is empty when the common reader leaves the
    // message to oSIP's parser, and the Message inside it is null when the reader has decided to
    // refuse.
    const std::optional<sip::Message> parsed = sip::ParseCommonMessage(message->text);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(parsed) << name;
    EXPECT_FALSE(*parsed) << name;
  }
}

TEST_F(MessageParse, GivesWhatOsipGivesForTorturesAndSeeds) {
  // Expectations let the loop go on, so one run names every torture on which the two differ.
  for (const SipTorture& torture : ReadSipTortures()) EXPECT_TRUE(SameAsOsip(torture.bytes)) << torture.name;
  for (const char* folder : {"fuzz/seeds/sip", "fuzz/seeds/sip_stream"}) {
    // A folder that does not exist makes the iterator throw, which fails the test, but an empty
    // one would pass without checking anything. Each file is compared whole as a single message,
    // those for streams included.
    for (const auto& seed : std::filesystem::directory_iterator(SourcePath(folder))) {
      const auto bytes = ::ReadFile(seed.path().string());
      ASSERT_TRUE(bytes) << seed.path();
      EXPECT_TRUE(SameAsOsip(*bytes)) << seed.path();
    }
  }
}

// Each message cut short at every byte, and with every byte of its header and the start of its body in turn
// changed to one that lines, lists, quotes, parameters or C strings give a meaning to.
TEST_F(MessageParse, GivesWhatOsipGivesForEveryMessageCutShortOrWithAByteChanged) {
  constexpr size_t kBodyBytes = 4;
  constexpr size_t kLongest = 2048;  // the long ones only show where a form is too long for the common reader
  for (const Case& message : kMessages) {
    const std::string& text = message.text;
    // The work grows with the length: one comparison for each cut and 14 for each changed byte,
    // each of them parsing twice. A row with a run of 5000 characters would alone need tens of
    // thousands of comparisons.
    if (text.size() > kLongest) continue;
    // Starts with the empty text and stops one byte short of the whole, which the first test
    // covers. The cut is a view into the full text, so no NUL follows it and the bytes cut off
    // still lie behind it in memory; a reader that ran past the end would find them and give a
    // different result.
    for (size_t length = 0; length < text.size(); ++length)
      EXPECT_TRUE(SameAsOsip(std::string_view{text}.substr(0, length)))
          << message.name << " cut at " << length;
    // A row without this sequence, such as the one whose lines end in LF, makes find() return
    // npos. It is limited to the size before anything is added to it, since npos plus a few bytes
    // would wrap round to a small number and leave most of the row unchanged.
    const size_t head = std::min(text.find("\r\n\r\n"), text.size());
    for (size_t at = 0; at < std::min(head + kBodyBytes, text.size()); ++at) {
      // The length is given because the last of the 14 characters is NUL, at which a string_view
      // made from the bare literal would end. It must be raised along with any character added.
      for (const char replacement : std::string_view{" \t\r\n:,;=\"<>@\\\0", 14}) {
        // A fresh copy for each replacement, so that exactly one position is touched at a time.
        // Where the byte already has that value, the message as it stands is merely compared
        // again.
        std::string changed = text;
        changed[at] = replacement;
        // The byte is printed as a number, since several of them are invisible or would break the
        // line: 9 is a tab and 0 is NUL.
        EXPECT_TRUE(SameAsOsip(changed))
            << message.name << " with byte " << at << " as " << static_cast<int>(replacement);
      }
    }
  }
}

}  // namespace
}  // namespace test
