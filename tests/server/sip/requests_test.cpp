// What arrives on the SIP port, well-formed or not.
#include <sys/socket.h>

#include <algorithm>
#include <random>

#include "lib/qsf/text.h"
#include "server/sip/message.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/transaction.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

class Requests : public SipTest {
 protected:
  static std::string Ping(const std::string& transport) {
    return SipRequest("OPTIONS", "sip:127.0.0.1", "", "", transport);
  }

  static std::string AwaitOn(TcpPeer& connection, std::string_view end = "\r\n\r\n") {
    std::string text;
    EXPECT_TRUE(RunUntil([&] { return !(text = connection.ReceiveThrough(end, kNoWait)).empty(); }));
    return text;
  }
};

TEST_F(Requests, OutsideCallsGetTheirAnswers) {
  Boot();
  AddRegisteredUser();
  const std::string contact = kPeerContact;
  const struct {
    std::string request;
    const char* answer;
  } cases[] = {
      {Ping("UDP"), "200 OK"},
      {SipRequest("OPTIONS", "sip:999@127.0.0.1"), "404"},
      {SipRequest("OPTIONS", "sip:999@127.0.0.1;slnk-ppid=1"), "200 OK"},
      {SipRequest("OPTIONS", kUserUri, "Require: 100rel, foo\r\n"), "Unsupported: foo\r\n"},
      {SipRequest("REGISTER", kUserUri), "501"},
      {SipRequest("BENOTIFY", kUserUri), "501"},
      {SipRequest("SUBSCRIBE", kUserUri, "Event: presence\r\n"), "489"},
      {SipRequest("SUBSCRIBE", kUserUri), "400"},
      {SipRequest("SUBSCRIBE", kUserUri, "Event: kpml;call-id=none\r\n"), "481"},
      {SipRequest("NOTIFY", kUserUri, "o: check-sync\r\n"), "200 OK"},
      {SipRequest("NOTIFY", kUserUri), "489"},
      {SipRequest("BYE", kUserUri), "481"},
      {SipRequest("CANCEL", kUserUri), "481"},
      {SipRequest("REFER", kUserUri, "Require: norefersub\r\n"), "420"},
      {SipRequest("MESSAGE", kUserUri, "Content-Type: text/html\r\n", "hi"), "413"},
      {SipRequest("INVITE", kUserUri, "Contact: *\r\n"), "400"},
      {SipRequest("INVITE", kUserUri, contact + "Content-Type: text/plain\r\n", "hi"), "415"},
      {SipRequest("INVITE", kUserUri, contact + "Replaces: a;to-tag=b\r\n"), "400"},
      {SipRequest("INVITE", kUserUri, contact + "Replaces: a;to-tag=b;from-tag=c\r\n"), "481"},
  };
  for (const auto& [request, answer] : cases) {
    const std::string response = Ask(request);
    EXPECT_THAT(response, HasSubstr(isdigit(*answer) ? "SIP/2.0 " + std::string{answer} : answer)) << request;
    EXPECT_EQ(Ask(request), response);
  }
}

// The same with a real peer, whose Via leaves the answers only "received" and "rport" to find it by.
// A token is the same in any letter case, so a repeat whose branch is written otherwise is still a repeat.
TEST_F(Requests, ARepeatIsKnownWhateverTheCaseOfItsBranch) {
  Boot();
  AddRegisteredUser();
  const std::string request = Ping("UDP");
  const std::string response = Ask(request);
  ASSERT_THAT(response, HasSubstr("SIP/2.0 200 OK"));
  std::string shouted = request;
  const size_t branch = shouted.find("branch=z9hG4bKtext");
  ASSERT_NE(branch, std::string::npos);
  shouted.replace(branch, 18, "branch=z9hG4bKTEXT");
  EXPECT_EQ(Ask(shouted), response);  // the answer kept for the first, not a new one with another tag
}

TEST_F(Requests, SippGetsItsAnswersOutsideCalls) {
  Boot();
  AddRegisteredUser();
  Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip/outside_calls.xml"), "-i", kLoopback, "-p",
                "5072", "-m", "1", "-nostdin", "127.0.0.1:5060"}};
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
}

// A thousand requests that arrive while the loop is busy elsewhere all wait for it, and are all answered.
TEST_F(Requests, ABurstWaitsWholeForTheLoop) {
  Boot();
  constexpr int kBurst = 1000;
  constexpr int kRoomForAnswers = 4 << 20;
  // Here neither socket may pass the machine's ceiling for receive buffers, which scripts/setup raises.
  ASSERT_GE(std::stoi(ReadFile("/proc/sys/net/core/rmem_max")), kRoomForAnswers)
      << "net.core.rmem_max holds the SIP socket's buffer below what it asks for";
  ASSERT_EQ(setsockopt(proxy_.fd(), SOL_SOCKET, SO_RCVBUF, &kRoomForAnswers, sizeof kRoomForAnswers), 0);
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(proxy_.Send(Ping("UDP"), sip::kSipPort));
  EXPECT_EQ(UdpDrops(sip::kSipPort), 0);
  int answered = 0;
  for (std::string answer; !(answer = Next()).empty();) answered += answer.starts_with("SIP/2.0 200");
  EXPECT_EQ(answered, kBurst);
}

TEST_F(Requests, RefusedInviteIsRepeatedUntilItsAck) {
  Boot();
  const std::string invite = SipRequest("INVITE", kUserUri);
  const std::string refusal = Ask(invite);
  EXPECT_EQ(NextAfter(500ms), refusal);
  EXPECT_EQ(NextAfter(1s), refusal);
  Send(ReplaceAll(invite, "INVITE", "ACK"));
  EXPECT_EQ(NextAfter(1min), "");
}

TEST_F(Requests, AreCutOutOfATcpStream) {
  Boot();
  TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
  const std::string split = Ping("TCP");
  const std::string compact =
      ReplaceAll(Ping("TCP"), "Content-Length: 0", "c: text/plain\r\nl: 10") + "0123456789";
  connection.Send("\r\n\r\n" + compact + Ping("TCP") + split.substr(0, split.size() - 1));
  for (int i = 0; i < 2; ++i) EXPECT_THAT(AwaitOn(connection), StartsWith("SIP/2.0 200"));
  connection.Send("\n");
  EXPECT_EQ(HeaderOf(AwaitOn(connection), "Call-ID"), HeaderOf(split, "Call-ID"));

  Advance(120s);
  EXPECT_FALSE(connection.WaitForClose(kNoWait));
  Advance(1s);
  EXPECT_TRUE(connection.WaitForClose());
}

// What follows such a message on its stream could not be told from new messages.
TEST_F(Requests, OneThatCannotBeCutOutOfATcpStreamIsRefusedAndEndsIt) {
  Boot();
  const std::string ping = Ping("TCP");
  const struct {
    std::string request;
    const char* answer;
  } cases[] = {
      {ReplaceAll(ping, "Content-Length: 0\r\n\r\n", "X-Filler: " + std::string(70000, 'x') + "\r\n"),
       "SIP/2.0 513"},
      {ReplaceAll(ping, "Length: 0", "Length: 300000"), "SIP/2.0 513"},
      {ReplaceAll(ping, "Length: 0", "Length: 2147483981"), "SIP/2.0 513"},
      {ReplaceAll(ping, "Length: 0", "Length: -5"), "SIP/2.0 400"},
      {ReplaceAll(ping, "Length: 0", "Length: 0\r\nl: 5") + "12345", "SIP/2.0 400"},
  };
  for (const auto& [request, answer] : cases) {
    TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
    connection.Send(request + ping);
    const std::string response = AwaitOn(connection);
    EXPECT_THAT(response, StartsWith(answer)) << request.substr(0, 300);
    EXPECT_EQ(HeaderOf(response, "Call-ID"), HeaderOf(ping, "Call-ID"));
    EXPECT_TRUE(connection.WaitForClose()) << answer;
    EXPECT_EQ(connection.ReceiveSome(kNoWait), "");
  }

  // A length that the body never reaches holds the connection only as long as silence would.
  TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
  connection.Send(ReplaceAll(ping, "Length: 0", "Length: 1000") + "not all of it");
  Advance(120s);
  EXPECT_FALSE(connection.WaitForClose(kNoWait));
  Advance(1s);
  EXPECT_TRUE(connection.WaitForClose());
}

// However often its bytes come, a message must be whole within the receive time of its first one; each
// message has a receive time of its own.
TEST_F(Requests, OneThatTricklesInEndsItsConnectionAfterTheReceiveTime) {
  Boot();
  const std::string first = Ping("TCP");
  const std::string second = ReplaceAll(Ping("TCP"), "Length: 0", "Length: 1000");
  TcpPeer connection = TcpPeer::Connect(sip::kSipPort);
  connection.Send(first.substr(0, 30));
  Settle();
  Advance(100s);
  connection.Send(first.substr(30) + second);
  EXPECT_EQ(HeaderOf(AwaitOn(connection), "Call-ID"), HeaderOf(first, "Call-ID"));
  Advance(100s);
  EXPECT_FALSE(connection.WaitForClose(kNoWait));
  connection.Send("x");
  Settle();
  Advance(20s);
  EXPECT_FALSE(connection.WaitForClose(kNoWait));
  Advance(1s);
  EXPECT_TRUE(connection.WaitForClose());
  EXPECT_TRUE(Logged("SIP TCP receive from 127.0.0.1"));
}

TEST_F(Requests, LargeOneLeavesWholeOverTlsAndEmptyLinesKeepItOpen) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  Program server{{"openssl", "s_server", "-accept", "5071", "-cert", "/tmp/sip_server.crt", "-key",
                  "/tmp/sip_server.key"}};
  ASSERT_TRUE(WaitUntil([] { return TcpPortListens(5071); }));
  Boot({{"sip.transport", "tls"}, {"sip.proxy.port", "5071"}, {"sip.client_transaction_timeout", "60000"}});
  sip::SipEndpoint& endpoint = *sip::SipEndpointFind(AddSipUser());
  const std::string body = std::string(20000, 'x') + "end";
  {
    const ProcessScope scope{kSip};
    SendService(endpoint, *SipEndpointNewFrom(endpoint), {"text/plain", body});
    sip::SipTransactionRun();
  }
  ASSERT_TRUE(RunUntil([&] { return server.Printed(body); }));
  Advance(31s);
  EXPECT_TRUE(WaitForOutput(server, "end\r\n\r\n"));
}

TEST_F(Requests, NeverShowAKeyInTheLog) {
  Boot();
  Ask(SipRequest(
      "OPTIONS", kUserUri, "Content-Type: text/plain\r\n",
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:TopSecret|2^31\r\n<password>TopSecret</password>"));
  EXPECT_TRUE(Logged("|2^31"));
  EXPECT_FALSE(Logged("TopSecret"));
}

// Each message received is a debug record of its own, byte for byte but for its keys.
TEST_F(Requests, LogEachReceivedMessageWholeButForItsKeys) {
  Boot();
  const std::string plain = SipRequest("OPTIONS", kUserUri, "Subject: inline\r\n");
  const std::string keyed =
      SipRequest("OPTIONS", kUserUri, "Content-Type: text/plain\r\n", "inline:Key|2^31\r\n");
  Ask(plain);
  Ask(keyed);
  const auto record = [](std::string text) {
    while (text.ends_with('\n')) text.pop_back();
    return "recv(101): " + text + "\n";
  };
  EXPECT_TRUE(Logged(record(plain)));
  std::string masked = keyed;
  masked.replace(masked.find("Key|"), 3, "***");
  EXPECT_TRUE(Logged(record(masked)));
}

// A key that runs on across a NUL is masked as far as its end, and the record goes on after it; a NUL
// outside a key still ends the record.
TEST_F(Requests, LogAReceivedMessageToItsFirstNulOutsideAKey) {
  Boot();
  using namespace std::string_literals;
  const std::string across =
      SipRequest("OPTIONS", kUserUri, "Content-Type: text/plain\r\n", "inline:Ke\0y|2^31\r\nafter\r\n"s);
  const std::string before =
      SipRequest("OPTIONS", kUserUri, "Content-Type: text/plain\r\n", "x\0inline:Key|2^31\r\n"s);
  Ask(across);
  Ask(before);
  std::string masked = across;
  masked.replace(masked.find("Ke"), 4, "****");
  while (masked.ends_with('\n')) masked.pop_back();
  EXPECT_TRUE(Logged("recv(101): " + masked + "\n"));
  EXPECT_TRUE(Logged("recv(101): " + before.substr(0, before.find('\0')) + "\n"));
  EXPECT_FALSE(Logged("Ke"));
}

// In any case, and where a password stands in a key that is already masked.
TEST(Masking, HidesKeysAndPasswordsToTheirEnds) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEYKEY|2^20|1:4\r\nm=audio",
       "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:******|2^20|1:4\r\nm=audio"},
      {"INLINE:abc def;Inline:x", "INLINE:*** def;Inline:*"},
      {"<Password>secret</Password>", "<Password>******</Password>"},
      {"<ns:password>pw</ns:password>\r\n", "<ns:password>**</ns:password>\r\n"},
      {"inline:a<password>b<c d", "inline:****************"},
      {"no secret here", "no secret here"},
  };
  for (const auto& [text, masked] : kCases) {
    EXPECT_EQ(sip::MaskSecrets(text), masked) << text;
    EXPECT_EQ(sip::HoldsSecrets(text), masked != text) << text;
  }
}

// A text that is logged without masking holds no marker, wherever it stands and in whatever case; one with
// a marker, even of an empty secret, is masked.
TEST(Masking, FindsEveryMarkerWhereverItStands) {
  const std::pair<std::string_view, bool> kCases[] = {
      {"inline:", true},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inLINE:|2^20", true},
      {"x inline", false},
      {"inlin:e inline :", false},
      {"<PASSWORD>", true},
      {"<ns:Password>", true},
      {"password>x", false},
      {" password> <pass word> :passwor>", false},
      {"Xpassword> then <password>", true},
      {"WWW-Authenticate: Digest realm=\"inline\", password=\"x\"", false},
      {"", false},
  };
  for (const auto& [text, holds] : kCases) {
    EXPECT_EQ(sip::HoldsSecrets(text), holds) << text;
    if (!holds) {
      EXPECT_EQ(sip::MaskSecrets(text), text) << text;
    }
  }
}

// Whether a text holds a secret is what a plain search for the markers says: for every marker in mixed
// case at every place across several steps of the search, among characters that look like its letters.
TEST(Masking, FindsMarkersWhereAPlainSearchDoes) {
  constexpr std::string_view kMarkers[] = {"inline:", "<password>", ":password>"};
  constexpr std::string_view kFillers{"inlepaswordINLEPASWORD<>: \x1a\x1e\x0e\x10"};
  std::mt19937 random{49};
  const auto any = [&](std::string_view of) { return of[random() % of.size()]; };
  std::vector<std::string> wrong;
  const auto check = [&](const std::string& text) {
    const bool holds = std::ranges::any_of(
        kMarkers, [&](std::string_view marker) { return FindIgnoreCase(text, marker) != std::string::npos; });
    if (sip::HoldsSecrets(text) != holds || (!holds && sip::MaskSecrets(text) != text)) wrong.push_back(text);
  };
  for (const std::string_view marker : kMarkers) {
    for (size_t length = marker.size(); length <= 52; ++length) {
      for (size_t at = 0; at + marker.size() <= length; ++at) {
        std::string text(length, ' ');
        for (char& c : text) c = any(kFillers);
        for (size_t i = 0; i < marker.size(); ++i) {
          const char c = marker[i];
          text[at + i] = random() % 2 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        check(text);
        std::string near = text;  // one character of the marker changed
        near[at + random() % marker.size()] = any(kFillers);
        check(near);
        check(text.substr(0, length - 1));  // the marker cut short
      }
    }
  }
  EXPECT_THAT(wrong, testing::IsEmpty());
}

// oSIP would drop the parameters of these; they are kept whole, with their continuation lines joined.
TEST(Parsing, KeepsRawHeadersWholeAndUnfolded) {
  sip::InitParser();
  const sip::Message message = sip::ParseMessage(
      "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
      "To: <sip:a@b>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n"
      "www-AUTHENTICATE: Digest realm=\"b\",\r\n\t nonce=\"n\"\r\nCall-Info\r\n : <x>;answer-after=0\r\n"
      "Subject: Alert-Info: no\r\npROXY-authenticate : Digest realm=\"p\", opaque=x\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(message);
  EXPECT_EQ(sip::Header(*message, "www-authenticate"), "Digest realm=\"b\", nonce=\"n\"");
  EXPECT_EQ(sip::Header(*message, "call-info"), "<x>;answer-after=0");
  EXPECT_EQ(sip::Header(*message, "proxy-authenticate"), "Digest realm=\"p\", opaque=x");
  EXPECT_EQ(sip::Header(*message, "alert-info"), std::nullopt);
}

// Each header in turn is left out, emptied, cut short or sprinkled with the characters that mean something.
TEST_F(Requests, MangledOnesLeaveTheServerAnswering) {
  Boot();
  AddRegisteredUser();
  const std::string headers =
      std::string{kPeerContact} +
      "Record-Route: <sip:127.0.0.1:5070;lr>\r\nEvent: dialog\r\nExpires: 5\r\nRequire: 100rel\r\n"
      "History-Info: <sip:a@b?Reason=x>;index=1\r\nRemote-Party-ID: <tel:1>;privacy=full\r\n"
      "Alert-Info: <a>;b\r\nContent-Type: multipart/mixed;boundary=b\r\n";
  const std::string body =
      "--b\r\nContent-Type: multipart/mixed;boundary=c\r\n\r\n--c\r\nContent-Type: "
      "application/sdp\r\n\r\nv=0\r\n\r\n--c--\r\n--b--\r\n";
  constexpr std::string_view kSpecial{"<>;:=,\"%@ *?\\\0\r\n-9", 18};
  std::mt19937 draw{1};
  for (int round = 0; round < 3000; ++round) {
    const char* const methods[] = {"INVITE", "SUBSCRIBE", "OPTIONS", "NOTIFY", "MESSAGE", "ACK", "CANCEL"};
    std::string message = SipRequest(methods[round % std::size(methods)], kUserUri, headers, body);
    for (int faults = 1 + round % 3; faults > 0; --faults) {
      const size_t position = draw() % message.size();
      if (draw() % 2) {
        message[position] = kSpecial[draw() % kSpecial.size()];
      } else {
        message.erase(position, message.find_first_of(draw() % 2 ? "\r" : "\r;>", position) - position);
      }
      if (message.empty()) break;
    }
    Send(message);
    while (!Next().empty()) ClearLog();
  }
  Advance(9min);
  UdpPeer fresh;
  fresh.Send(Ping("UDP"), sip::kSipPort);
  EXPECT_THAT(Next(fresh), StartsWith("SIP/2.0 200"));
}

}  // namespace
}  // namespace test
