// Messages that test a parser's limits. Those of torture.txt are sent as they are written, each over UDP
// and on a TCP connection of its own, and must bring forth the answers that the file gives; the table below
// aims odd forms at this server's own user. The server answers what it can, drops the rest, and goes on.
#include <regex>

#include "tests/server/sip/sip_test.h"
#include "tests/support/sip_tortures.h"

namespace test {
namespace {

// Where each response in what came back begins.
std::vector<size_t> ResponseStarts(const std::string& received) {
  // A status line counts only at the very start or right after an empty line, so "SIP/2.0" within
  // a Via or in the middle of a body is passed over. Two answers that arrive back to back are told
  // apart because the first ends in the empty line, which holds for answers without a body. The
  // expression is static, so it is compiled once for all calls.
  static const std::regex kStatusLine{"(^|\r\n\r\n)(SIP/2\\.0 \\d{3} )"};
  std::vector<size_t> starts;
  for (auto it = std::sregex_iterator(received.begin(), received.end(), kStatusLine);
       it != std::sregex_iterator(); ++it) {
    // Group 2 is the status line without the empty line before it. If the first answer is 300
    // bytes long, the second match begins at 296, on the CR LF CR LF, but its group 2 at 300,
    // which is the offset wanted.
    starts.push_back(static_cast<size_t>(it->position(2)));
  }
  return starts;
}

// The status codes of the responses in what came back, each of which must answer the message, or a
// request within it, by its Call-ID.
std::vector<std::string> StatusCodes(const std::string& received, const SipTorture& message) {
  std::vector<std::string> codes;
  for (const size_t start : ResponseStarts(received)) {
    // "SIP/2.0 " takes 8 characters, so the three after them are the code: "SIP/2.0 404 Not Found"
    // gives "404". The expression above has made sure of three digits and a space there.
    codes.push_back(received.substr(start + 8, 3));
    const std::string call_id = HeaderOf(received.substr(start), "Call-ID");
    // The search goes through the whole message, body included, so the Call-ID of a request that
    // follows the first in the same bytes counts too. The empty string is contained in every text
    // and is therefore ruled out first. A failed expectation does not stop the loop, so all codes
    // are still returned for the comparison.
    EXPECT_TRUE(!call_id.empty() && Contains(message.bytes, call_id)) << message.name << ": " << call_id;
  }
  return codes;
}

// The odd forms aimed at this server's own user.
struct Torture {
  const char* name;
  // A std::string and not a pointer, as an entry may hold a zero byte: the display name of
  // "unusual method" has one, and a C string would end there.
  std::string text;    // lines end in LF; they are sent with CR LF
  const char* answer;  // the start of the first line of the answer; empty for none
  // The default copies answer, which works because answer is declared, and so initialised, before
  // it. Entries give a fourth value only where TCP differs: "content longer than the message" gets
  // 400 over UDP, where the datagram's end shows the lack, but nothing over TCP.
  const char* answer_over_tcp = answer;
};

// The raw strings hold bare LF, while SIP lines end in CR LF. Line ends in bodies grow as well,
// and the lengths in the table count them so: "v=0" with its line end is 5 bytes, as the
// Content-Length of "extraneous separators" says, and the body of "a part of two types" comes to 6
// + 26 + 25 + 2 + 7 + 8 = 74. An entry must not bring CR LF of its own, as the CR would be
// doubled.
std::string WithCrLf(std::string_view text) { return ReplaceAll(std::string{text}, "\n", "\r\n"); }

// clang-format off
const Torture kTortures[] = {
    {"folded and spaced headers", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
TO :
 sip:101@127.0.0.1 ;   tag    = 1918181833n
from   : "J Rosenberg \\\""       <sip:jdrosen@example.com>
  ;
  tag = 98asjd8
MaX-fOrWaRdS: 0068
Call-ID: wsinv.ndaksdj@192.0.2.1
Content-Length   : 0
cseq: 0009
  OPTIONS
Via  : SIP  /   2.0
 /UDP
    127.0.0.1:5070;rport;branch=z9hG4bK-kdjuw
s :
NewFangledHeader:   newfangled value
 continued newfangled value
UnknownHeaderWithUnusualValue: ;;,,;;,;
v:  SIP  / 2.0  / TCP     spindle.example.com   ;
  branch  =   z9hG4bK9ikj8  ,
 SIP  /    2.0   / UDP  192.168.255.111   ; branch=
 z9hG4bK30239
m:"Quoted string \"\"" <sip:jdrosen@example.com> ; newparam =
      newvalue ;
  secondparam ; q = 0.33

)", "SIP/2.0 200"},
    // With its Via as it is written: over UDP it names TCP.
    {"unusual method", std::string{R"(!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)@example.com SIP/2.0
Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK-.!%66*_+`'~
To: "BEL:\)"} + '\x07' + R"( NUL:\)" + '\0' + R"( DEL:\)" + '\x7F' + R"(" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>
From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%=locale;tag=_token~1'+`*%!-.
Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\/"][?}{
CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~
Max-Forwards: 255
extensionHeader-!.%*+_`'~: )" "\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB" R"(
Content-Length: 0

)", "SIP/2.0 501"},
    {"escaped method", R"(RE%47IST%45R sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-esc02
To: <sip:101@127.0.0.1>
From: <sip:caller@example.com>;tag=34525
Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf
CSeq: 29 RE%47IST%45R
Max-Forwards: 70
Content-Length: 0

)", "SIP/2.0 501"},
    {"version in small letters", "OPTIONS sip:101@127.0.0.1 sip/2.0\n"
     "Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-smallvers\n"
     "To: <sip:101@127.0.0.1>\n"
     "From: <sip:caller@example.com>;tag=3413416\n"
     "Call-ID: smallvers.0ha0isndaksdj\n"
     "CSeq: 8 OPTIONS\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n\n", "SIP/2.0 200"},
    {"escaped and null user", R"(OPTIONS sip:%31%30%31@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-escnull
To: sip:null-%00-null@example.com
From: <sip:null-%00-null@example.com>;tag=839923423
Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd
CSeq: 14398234 OPTIONS
Max-Forwards: 70
Contact: <sip:%00@example.com>
Content-Length: 0

)", "SIP/2.0 200"},
    {"no space before the bracket", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-lwsdisp
To: sip:101@127.0.0.1
From: caller<sip:caller@example.com>;tag=323
Call-ID: lwsdisp.1234abcd@funky.example.com
CSeq: 60 OPTIONS
Max-Forwards: 70
Content-Length: 0

)", "SIP/2.0 200"},
    {"semicolons in the user", R"(OPTIONS sip:user;par=u%40example.net@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-semiuri
To: sip:j_user@example.com
From: sip:caller@example.org;tag=33242
Call-ID: semiuri.0ha0isndaksdj
CSeq: 8 OPTIONS
Max-Forwards: 70
Content-Length: 0

)", "SIP/2.0 404"},
    {"unknown transports", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-transports
Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf
Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj
Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en
Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee
To: sip:101@127.0.0.1
From: <sip:caller@example.com>;tag=321
Call-ID: transports.kijh4akdnaqjkwendsasfdj
CSeq: 7 OPTIONS
Max-Forwards: 70
Content-Length: 0

)", "SIP/2.0 200"},
    {"extraneous separators", R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-badinv01;;,;
Max-Forwards: 70
To: sip:101@127.0.0.1;;,;
From: sip:caller@example.com;tag=134161461246;;,;
Call-ID: badinv01.0ha0isndaksdjasdf3234nas
CSeq: 8 INVITE
Contact: "Joe" <sip:joe@example.org>;;,;
Content-Type: application/sdp
Content-Length: 5

v=0
)", "SIP/2.0 400"},
    {"content longer than the message", R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-clerr
Max-Forwards: 70
From: <sip:caller@example.com>;tag=839923423
To: <sip:101@127.0.0.1>
Call-ID: clerr.0ha0isndaksdjweiafasdk3
CSeq: 8 INVITE
Contact: <sip:caller@127.0.0.1:5070>
Content-Type: application/sdp
Content-Length: 9999

v=0
o=caller 3 3 IN IP4 127.0.0.1
)", "SIP/2.0 400", ""},  // a stream waits for the rest
    {"negative length", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-scalar02
Max-Forwards: 70
From: <sip:caller@example.com>;tag=239232jh3
To: <sip:101@127.0.0.1>
Call-ID: scalar02.23o0pd9vanlq3wnrlnewofjas9ui32
CSeq: 36893488147419103232 OPTIONS
Expires: 10000000000
Content-Length: -999

)", "SIP/2.0 400"},
    {"huge numbers", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-scalarlg
Max-Forwards: 300
From: <sip:caller@example.com>;tag=239232jh3
To: <sip:101@127.0.0.1>
Call-ID: scalarlg.98asdh@192.0.2.1
CSeq: 36893488147419103232 OPTIONS
Expires: 10000000000
Contact: <sip:caller@127.0.0.1:5070>;expires=280297596632815
Require: 100rel
Content-Length: 0

)", "SIP/2.0 400"},
    {"unbalanced quotes", R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-quotbal
To: "Mr. J. User <sip:101@127.0.0.1>
From: sip:caller@example.com;tag=93334
Max-Forwards: 10
Call-ID: quotbal.aksdj
Contact: <sip:caller@127.0.0.1:5070>
CSeq: 8 INVITE
Content-Type: application/sdp
Content-Length: 0

)", "SIP/2.0 400"},
    {"bracketed request line", R"(INVITE <sip:101@127.0.0.1> SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-ltgtruri
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=39291
Max-Forwards: 23
Call-ID: ltgtruri.1@192.0.2.5
CSeq: 1 INVITE
Contact: <sip:caller@127.0.0.1:5070>
Content-Length: 0

)", "SIP/2.0 400"},
    {"blanks in the request line", R"(INVITE  sip:101@127.0.0.1  SIP/2.0
Max-Forwards: 8
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=8814
Call-ID: lwsstart.dfknq234oi243099adsdfnawe3@example.com
CSeq: 1893884 INVITE
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-lwsstart
Contact: <sip:caller@127.0.0.1:5070>
Content-Length: 0

)", "SIP/2.0 400"},
    {"unknown version", R"(OPTIONS sip:101@127.0.0.1 SIP/7.0
Max-Forwards: 70
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=34525
Call-ID: badvers.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf
CSeq: 8 OPTIONS
Via: SIP/7.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-badvers
Content-Length: 0

)", "SIP/2.0 505"},
    {"method other than the sequence's", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=34525
Max-Forwards: 70
Call-ID: mismatch01.dj0234sxdfl3
CSeq: 8 INVITE
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-mismatch01
Content-Length: 0

)", "SIP/2.0 400"},
    {"code out of range", R"(SIP/2.0 4294967301 better not break the receiver
Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-bigcode
Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i
CSeq: 353494 INVITE
From: <sip:101@127.0.0.1>;tag=39ansfi3
To: <sip:user@example.edu>;tag=902jndnke3
Content-Length: 0

)", ""},
    {"missing headers", R"(INVITE sip:101@127.0.0.1 SIP/2.0
CSeq: 193942 INVITE
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-insuf
Content-Type: application/sdp
Content-Length: 0

)", ""},
    {"unknown scheme", R"(OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=384
Max-Forwards: 3
Call-ID: unksm.nasdfasser0q239nwsdfasdkl34
CSeq: 3923423 OPTIONS
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-unksm
Content-Length: 0

)", "SIP/2.0 416"},
    {"required extension", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=242etr
Max-Forwards: 6
Call-ID: bext01.0ha0isnda977644900765@192.0.2.15
CSeq: 8 OPTIONS
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-bext01
Require: nothing
Content-Length: 0

)", "SIP/2.0 420"},
    {"two lengths", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-mcl01
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=2443
Max-Forwards: 70
Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf
CSeq: 15932 OPTIONS
Content-Length: 3
Content-Length: 300000
Content-Type: text/plain

foo
)", "SIP/2.0 400"},
    {"several values for one", R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-multi01
CSeq: 1 INVITE
Call-ID: multi01.98asdh@192.0.2.1
From: sip:caller@example.com;tag=3234233
CSeq: 2 INVITE
To: sip:101@127.0.0.1, sip:other@example.com
To: sip:third@example.com
Max-Forwards: 5
Contact: <sip:caller@127.0.0.1:5070>
Content-Length: 0

)", "SIP/2.0 400"},
    {"nested parts without end", R"(MESSAGE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-mpart01
Max-Forwards: 70
From: <sip:caller@example.com>;tag=2334
To: <sip:101@127.0.0.1>
Call-ID: mpart01.0ha0isndaksdj
CSeq: 8 MESSAGE
Content-Type: multipart/mixed;boundary=7a9cbec02ceef655
Content-Length: 66

--7a9cbec02ceef655
Content-Type: multipart/mixed;boundary=7a9c
)", "SIP/2.0 400", ""},  // a stream waits for the rest
    {"a part of two types", R"(MESSAGE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-mpart02
Max-Forwards: 70
From: <sip:caller@example.com>;tag=2335
To: <sip:101@127.0.0.1>
Call-ID: mpart02.0ha0isndaksdj
CSeq: 9 MESSAGE
Content-Type: multipart/mixed;boundary=b1
Content-Length: 74

--b1
Content-Type: text/plain
Content-Type: text/html

hello
--b1--
)", "SIP/2.0 400"},
    {"blank in the request's address", R"(INVITE sip:101@127.0.0.1; lr SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-lwsruri
Max-Forwards: 70
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=3231
Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423
CSeq: 2130706432 INVITE
Contact: <sip:caller@127.0.0.1:5070>
Content-Length: 0

)", "SIP/2.0 400"},
    {"blanks after the version", "OPTIONS sip:101@127.0.0.1 SIP/2.0  \n"
     R"(Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-trws
Max-Forwards: 70
To: <sip:101@127.0.0.1>
From: <sip:caller@example.com>;tag=1928301774
Call-ID: trws.oqwsdnfj3ie8ms@192.0.2.1
CSeq: 63104 OPTIONS
Content-Length: 0

)", "SIP/2.0 400"},
    {"blanks inside the brackets", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-badaspec
Max-Forwards: 70
From: "Bell, Alexander" <sip:a.g.bell@example.com>;tag=433423
To: "Watson, Thomas" < sip:101@127.0.0.1 >
Call-ID: badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3
CSeq: 3923239 OPTIONS
Content-Length: 0

)", "SIP/2.0 400"},
    {"display name with a comma unquoted", R"(OPTIONS sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-baddn
Max-Forwards: 70
From: Bell, Alexander <sip:a.g.bell@example.com>;tag=43
To: Watson, Thomas <sip:101@127.0.0.1>
Call-ID: baddn.31415@c.example.com
CSeq: 3923239 OPTIONS
Content-Length: 0

)", "SIP/2.0 400"},
    {"unknown method, sequence of another", R"(NEWMETHOD sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-mismatch02
Max-Forwards: 70
To: <sip:101@127.0.0.1>
From: <sip:caller@example.com>;tag=34525
Call-ID: mismatch02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf
CSeq: 3 INVITE
Content-Length: 0

)", "SIP/2.0 400"},
    {"novel scheme", R"(OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-novelsc
Max-Forwards: 70
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=384
Call-ID: novelsc.asdfasser0q239nwsdfasdkl34
CSeq: 3923423 OPTIONS
Content-Length: 0

)", "SIP/2.0 416"},
    {"three colons in an IPv6 reference", R"(OPTIONS sip:user@[2001:db8:::192.0.2.1] SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-ipv6-3-colons
Max-Forwards: 70
To: sip:user@[2001:db8:::192.0.2.1]
From: sip:caller@example.com;tag=81x2
Call-ID: SSG9559905523997077@hlau_4100
CSeq: 1 OPTIONS
Content-Length: 0

)", "SIP/2.0 400"},
    {"IPv6 address without brackets", R"(OPTIONS sip:user@2001:db8::10 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-ipv6-bad
Max-Forwards: 70
To: sip:user@2001:db8::10
From: sip:caller@example.com;tag=81x3
Call-ID: SSG95523997077@hlau_4100
CSeq: 1 OPTIONS
Content-Length: 0

)", "SIP/2.0 400"},
    {"two colons in an IPv6 reference", R"(OPTIONS sip:user@[2001:db8::192.0.2.1] SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-ipv6-2-colons
Max-Forwards: 70
To: sip:user@[2001:db8::192.0.2.1]
From: sip:caller@example.com;tag=81x4
Call-ID: SSG9559905523997078@hlau_4100
CSeq: 1 OPTIONS
Content-Length: 0

)", "SIP/2.0 404"},
    {"negative length on an INVITE", R"(INVITE sip:101@127.0.0.1 SIP/2.0
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-neginv
Max-Forwards: 70
From: <sip:caller@example.com>;tag=239233
To: <sip:101@127.0.0.1>
Call-ID: neginv.23o0pd9vanlq3wnrlnewofjas9ui32
CSeq: 1 INVITE
Contact: <sip:caller@127.0.0.1:5070>
Content-Length: -999

)", "SIP/2.0 400"},
    // An address in received, in brackets or without, that is not where the request came from.
    {"received in brackets", R"(OPTIONS sip:[2001:db8::32:1] SIP/2.0
To: sip:[2001:db8::32:1]
From: sip:user@example.com;tag=81x2
Via: SIP/2.0/UDP [2001:db8::9:1];received=[2001:db8::9:255];branch=z9hG4bKas3-111
Call-ID: SSG9559905523997077@hlau_4100
Max-Forwards: 70
Contact: "Caller" <sip:caller@[2001:db8::9:1]>
CSeq: 921 OPTIONS
Content-Length: 0

)", "SIP/2.0 200"},
    {"received without brackets", R"(OPTIONS sip:[2001:db8::32:1] SIP/2.0
To: sip:[2001:db8::32:1]
From: sip:user@example.com;tag=81x3
Via: SIP/2.0/UDP [2001:db8::9:1];received=2001:db8::9:255;branch=z9hG4bKas3-222
Call-ID: SSG9559905523997078@hlau_4100
Max-Forwards: 70
Contact: "Caller" <sip:caller@[2001:db8::9:1]>
CSeq: 921 OPTIONS
Content-Length: 0

)", "SIP/2.0 200"},
    {"IPv6 registrar", R"(REGISTER sip:[2001:db8::10] SIP/2.0
To: sip:user@example.com
From: sip:user@example.com;tag=81x2
Via: SIP/2.0/UDP [2001:db8::9:1];branch=z9hG4bKas3-111
Call-ID: SSG9559905523997079@hlau_4100
Max-Forwards: 70
Contact: "Caller" <sip:caller@[2001:db8::9:1]>
CSeq: 98176 REGISTER
Content-Length: 0

)", "SIP/2.0 501"},
    {"escaped headers in the request line", R"(INVITE sip:101@127.0.0.1?Route=%3Csip:example.com%3E SIP/2.0
To: sip:101@127.0.0.1
From: sip:caller@example.com;tag=341518
Max-Forwards: 7
Contact: <sip:caller@127.0.0.1:5070>
Call-ID: escruri.23940-asdfhj-aje3br-234q098w-fawerh3q-h4n
CSeq: 149209342 INVITE
Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bK-escruri
Content-Length: 0

)", "SIP/2.0 100", "SIP/2.0 486"},  // a call: it comes last, and over TCP finds the first still ringing
};
// clang-format on

class Tortures : public SipTest {};

// One server takes the whole table in order, each entry first over UDP and then over TCP, so an
// entry finds what the ones before it left behind. A keep-alive, a text that is not SIP and two
// plain requests follow, to show that none of it kept the server from working.
TEST_F(Tortures, AreAnsweredOrDroppedAndTheServerGoesOn) {
  Boot();
  // The entries for 101 need this user: an address that nobody has gets 404, as "semicolons in the
  // user" shows, and not the 200 or the call that they expect.
  AddRegisteredUser();
  for (const Torture& torture : kTortures) {
    const std::string text = WithCrLf(torture.text);
    const std::string answer = Ask(text);
    // Any text starts with "", so the first half alone would let an unwanted answer pass. The
    // second half demands that the answer is empty exactly when none is expected: for "" expected
    // and "SIP/2.0 400" received it compares false with true and fails.
    EXPECT_TRUE(answer.starts_with(torture.answer) && answer.empty() == !*torture.answer)
        << torture.name << ":\n"
        << answer;
    // Later answers and repeats must be taken now, or the next entry would get one of them as its
    // own. Next returns "" when nothing is left.
    while (!Next().empty()) {
    }

    // The same over a connection of its own, as a peer on TCP would send it.
    TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
    // The cookie z9hG4bK has to stay in front, as RFC 3261 has it mark a unique branch, so the
    // addition goes after it: z9hG4bK-clerr becomes z9hG4bKtcp--clerr. Only the spelling without
    // blanks is found; the first entry writes its topmost Via that way, and that is the one which
    // identifies the transaction.
    std::string copy = ReplaceAll(text, "branch=z9hG4bK", "branch=z9hG4bKtcp-");  // or it would be a repeat
    // Like the one above, both replacements find their text only in headers in this table, so each
    // body and its Content-Length stay as they were. The Via then names the transport that carries
    // the message.
    copy = ReplaceAll(ReplaceAll(copy, "Call-ID: ", "Call-ID: tcp-"), "/UDP", "/TCP");  // or merged with it
    connection.Send(copy);
    std::string over_tcp;
    // Waiting makes sense only where an answer is due; for an empty expectation RunUntil could end
    // only by giving up. Those entries are judged by what is there after Settle.
    if (*torture.answer_over_tcp) {
      EXPECT_TRUE(RunUntil([&] {
        // The assignment inside the condition keeps the answer that ended the wait. With kNoWait
        // each try returns at once, so that the server gets its turn between tries.
        return !(over_tcp = connection.ReceiveThrough("\r\n\r\n", kNoWait)).empty();
      })) << torture.name;
    }
    Settle();
    // What came after the first empty line is added, be it a second answer or a body. For an entry
    // that expects nothing this is the only read, and whatever it yields makes the check below
    // fail.
    over_tcp += connection.ReceiveSome(kNoWait);
    EXPECT_TRUE(over_tcp.starts_with(torture.answer_over_tcp) &&
                over_tcp.empty() == !*torture.answer_over_tcp)
        << torture.name << " over TCP:\n"
        << over_tcp;
    connection.Close();
    while (!Next().empty()) {
    }
  }
  // The messages of the table may have left the same words in the log, and the next two checks
  // must speak only of their own input.
  ClearLog();
  EXPECT_EQ(Ask("\r\n\r\n"), "");  // a keep-alive
  // The keep-alive is dropped without a complaint, unlike the text below, which is not SIP:
  // neither gets an answer, so only the log shows the difference.
  EXPECT_FALSE(Logged("Unable to parse"));
  EXPECT_EQ(Ask("0123456789abcdef"), "");
  EXPECT_TRUE(Logged("Unable to parse UDP SIP event 0123456789abcdef"));

  // A request to the server's own address, without a user, over UDP and then on a new TCP
  // connection: both transports must have outlived the table.
  EXPECT_THAT(Ask(SipRequest("OPTIONS", "sip:127.0.0.1")), StartsWith("SIP/2.0 200"));
  TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
  connection.Send(SipRequest("OPTIONS", "sip:127.0.0.1", "", "", "TCP"));
  // An empty string does not start with the status line, so the wait goes on until the whole head
  // of the answer is there.
  EXPECT_TRUE(
      RunUntil([&] { return connection.ReceiveThrough("\r\n\r\n", kNoWait).starts_with("SIP/2.0 200"); }));
}

// Each transaction is let end before the next message comes, as some messages share a branch.
TEST_F(Tortures, AsWrittenAreAnsweredOverUdpAsARobustServerWould) {
  Boot();
  for (const SipTorture& message : ReadSipTortures()) {
    Send(message.bytes);
    std::string answers;
    // All answers up to the first empty one are joined, so a message that gets several, or gets
    // the same one twice, is seen in full.
    for (std::string answer; !(answer = Next()).empty();) answers += answer;
    // The lists must be equal in number and order; an answer too many fails as much as one that is
    // lacking.
    EXPECT_EQ(StatusCodes(answers, message), message.over_udp) << message.name << ":\n" << answers;
    // With the usual T1 of 500 ms a transaction gives up after 64 x T1 = 32 s, so after 40 s those
    // of this message are gone and a shared branch starts a new one. Everything sent again
    // meanwhile is thrown away below.
    Advance(40s);
    while (!Next().empty()) {
    }
  }
  EXPECT_THAT(Ask(SipRequest("OPTIONS", "sip:127.0.0.1")), StartsWith("SIP/2.0 200"));
}

// With their Via as it is written, which mostly names UDP.
TEST_F(Tortures, AsWrittenAreAnsweredOverTcpAsARobustServerWould) {
  Boot();
  for (const SipTorture& message : ReadSipTortures()) {
    // Each message has a connection to itself: one whose body is shorter than its Content-Length
    // says would otherwise swallow the beginning of the next.
    TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
    connection.Send(message.bytes);
    std::string answers;
    if (!message.over_tcp.empty()) {
      EXPECT_TRUE(RunUntil([&] {
        // TCP may deliver an answer in pieces or several at once, so the text grows from try to
        // try and the status lines in it are counted anew.
        answers += connection.ReceiveSome(kNoWait);
        // At least as many, not exactly: an answer too many ends the wait too and is then found by
        // the comparison of the lists.
        return ResponseStarts(answers).size() >= message.over_tcp.size();
      })) << message.name;
    }
    Settle();
    answers += connection.ReceiveSome(kNoWait);
    EXPECT_EQ(StatusCodes(answers, message), message.over_tcp) << message.name << ":\n" << answers;
    connection.Close();
    Advance(40s);
  }
  TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
  connection.Send(SipRequest("OPTIONS", "sip:127.0.0.1", "", "", "TCP"));
  EXPECT_TRUE(
      RunUntil([&] { return connection.ReceiveThrough("\r\n\r\n", kNoWait).starts_with("SIP/2.0 200"); }));
}

}  // namespace
}  // namespace test
