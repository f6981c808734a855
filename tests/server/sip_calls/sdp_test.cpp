// Offers and answers for the settings and the peers that the call tests do not have.
#include "server/sip/config.h"
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

using namespace sip;

// Forty base64 characters decode to 30 bytes, the 16-byte master key and the 14-byte salt that
// this suite takes.
const std::string kKey = "inline:" + std::string(40, 'K');
const std::string kSuite = " AES_CM_128_HMAC_SHA1_80 ";

class Offers : public ProcessTest {
 protected:
  // Starts each case from a blank state: the old sip.* keys are cleared, the wanted ones are set
  // before the SIP configuration starts again, and remote_ is emptied so that nothing parsed from
  // the previous offer remains. Port 5000 is the one that accepted lines show in the answers.
  void Configure(std::initializer_list<const char*> switches) {
    ConfigClear("sip.*");
    for (const char* key : switches) ConfigSetBool(key, true);
    SipConfigShutdown();
    SipConfigInit();
    InitLocalMedia(local_, 1 | 2 | 64, {}, MediaLocation::kUnknown, false);
    local_.address = SockAddr::FromIpv4(0x0A000001, 5000);
    remote_ = {};
  }

  // From the first media line on.
  std::string Answer(const std::string& media) {
    // Codec selection needs what the parser has put into remote_, so the order matters. "refused"
    // covers both an offer that does not parse and one without a usable codec.
    if (!ParseRemoteSdp(remote_, Sdp(media)) || !SelectSendCodec(local_, remote_)) return "refused";
    NegotiateMedia(local_, remote_);
    return Between(CreateSdpAnswer(local_, remote_), "t=0 0\r\n", "\n\n");
  }

  SipMediaDescription local_;
  SipMediaDescription remote_;
};

TEST_F(Offers, AreAnsweredOnTheLineThatWasPicked) {
  const std::string plain = "m=audio 4000 RTP/AVP 8 0\r\n";
  const std::string secure = "m=audio 4002 RTP/SAVP 0\r\n";
  const std::string keyed = secure + "a=crypto:3" + kSuite + kKey + "|2^31|1:1\r\n";
  // Each answer is only the fragment that matters. A refused line keeps its place with port 0, as
  // the video line in the first row does. In the third row the peer has given 96 to PCMU, so the
  // type that is otherwise added as 96 becomes 98. The keyed row must return the tag of the offer,
  // 3.
  const struct {
    std::initializer_list<const char*> switches;
    std::string offer;
    std::string answer;
  } cases[] = {
      {{}, "m=video 9 RTP/AVP 31\r\n" + plain, "m=video 0 RTP/AVP 0\r\nm=audio 5000 RTP/AVP 8 0 96\r\n"},
      {{}, "m=audio 4000 TCP/RTP/AVP 0", "m=audio 5000 RTP/AVP 0 96\r\n"},
      {{}, "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 PCMU/8000\r\n", "m=audio 5000 RTP/AVP 96 98\r\n"},
      {{}, "m=audio 4000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n", "refused"},
      {{}, secure, "refused"},
      {{}, keyed, "m=audio 5000 RTP/SAVP 0 96\r\na=rtpmap:0 PCMU/8000\r\na=crypto:3 "},
      {{}, plain + "c=IN IP4 0.0.0.0\r\na=ptime:30\r\n", "a=inactive\r\na=ptime:20\r\n"},
      {{"sip.media.srtp.required"}, plain + keyed, "m=audio 0 RTP/AVP 0\r\nm=audio 5000 RTP/SAVP 0 96\r\n"},
      {{"sip.media.sdp_answer_single"}, plain, "RTP/AVP 8 96\r\n"},
      {{"sip.media.sdp_answer_single", "sip.media.sdp_answer_with_preferred"}, plain, "RTP/AVP 0 96\r\n"},
  };
  for (const auto& each : cases) {
    Configure(each.switches);
    EXPECT_THAT(Answer(each.offer), HasSubstr(each.answer)) << each.offer;
  }
}

// A port is the peer's: one that is 0 or does not fit in 16 bits must not pick the line or turn into
// another port.
TEST_F(Offers, TakeNoStreamWithAPortThatIsZeroOrTooLarge) {
  // 69536 is 65536 + 4000, so cut to 16 bits it would pass for the valid port 4000. As an RTCP
  // port it is ignored, which leaves the RTP port plus one, 4001. In the last row the line without
  // formats is refused, while "x" and 300 do not spoil the line that also has 0.
  const struct {
    std::string offer;
    std::string answer;
    uint16_t rtp;
    uint16_t rtcp;
  } cases[] = {
      {"m=audio 0 RTP/AVP 0\r\nm=audio 4000 RTP/AVP 8\r\n", "m=audio 0 RTP/AVP 0\r\nm=audio 5000 RTP/AVP 8",
       4000, 4001},
      {"m=audio 69536 RTP/AVP 0\r\n", "refused"},
      {"m=audio -1 RTP/AVP 0\r\n", "refused"},
      {"m=audio 4000 RTP/AVP 0\r\na=rtcp:69536\r\n", "m=audio 5000 RTP/AVP 0", 4000, 4001},
      {"m=audio 4000 RTP/AVP 0\r\na=rtcp:4100 IN IP4 10.0.0.9\r\n", "m=audio 5000 RTP/AVP 0", 4000, 4100},
      {"m=audio 4000 RTP/AVP\r\nm=audio 4000 RTP/AVP 0 x 300\r\n", "m=audio 0 RTP/AVP 0\r\nm=audio 5000",
       4000, 4001},
  };
  for (const auto& each : cases) {
    Configure({});
    EXPECT_THAT(Answer(each.offer), HasSubstr(each.answer)) << each.offer;
    // Rows that expect a refusal give no ports, and their fields are 0.
    if (each.answer == "refused") continue;
    EXPECT_EQ(remote_.address.port(), each.rtp) << each.offer;
    EXPECT_EQ(remote_.rtcp_port, each.rtcp) << each.offer;
  }
}

TEST_F(Offers, UnusableKeysAreSkippedAndNeverLogged) {
  Configure({});
  std::string offer = "m=audio 4000 RTP/SAVP 0\r\n";
  // The seven flawed lines share tag 1 and the good one has tag 2, so the tag in the answer tells
  // whether a flawed key was taken. "KKKK" makes the key 44 characters long, which is 33 bytes
  // instead of 30.
  for (const char* flaw : {"|2^30", "|x", ";inline:abc", "|2^31|1:4", "|256:1", "KKKK", " UNENCRYPTED_SRTP"})
    offer += "a=crypto:1" + kSuite + kKey + flaw + "\r\n";
  EXPECT_THAT(Answer(offer + "a=crypto:2" + kSuite + kKey + " WSH=64\r\n"), HasSubstr("a=crypto:2 "));
  EXPECT_TRUE(Logged("SRTP lifetime must be at least 2^31"));
  // The key is a run of K, so this finds it in the log whether whole or in part.
  EXPECT_FALSE(Logged("KKKK"));
}

TEST_F(Offers, KeepAtMostThirtyWellFormedCandidates) {
  Configure({"sip.media.ice.enable"});
  std::string offer = "m=audio 4000 RTP/AVP 0\r\na=candidate:1 1 UDP 1 10.0.0.2 1 typ srflx raddr\r\n";
  // With the line above, whose raddr lacks an address, this makes 32 candidates. A count of 30
  // shows the limit, and a TCP candidate in slot 0 shows that the malformed UDP one took no place.
  for (int i = 0; i < 31; ++i)
    offer += "a=candidate:1 1 TCP-ACT 1 ::1 9 typ relay raddr 10.0.0.3 rport 7\r\n";
  Answer(offer);
  EXPECT_EQ(remote_.ice.candidate_count, 30U);
  EXPECT_EQ(remote_.ice.candidates[0].tcptype, MrIceCandidate::kActive);
  EXPECT_EQ(q_sockaddr_to_str(remote_.ice.candidates[0].related_address), "10.0.0.3:7");
}

TEST_F(Offers, ToLyncCarryThreeFormsOfTheKey) {
  Configure({"sip.lync.enable", "sip.media.srtp.mki"});
  // The key itself differs from run to run, so [^|]* stands for it. The line end directly after
  // 2^31 in the third form proves that it carries no MKI, unlike the first two.
  EXPECT_THAT(CreateSdpOffer(local_, remote_, SipEndpoint{}),
              testing::ContainsRegex("a=cryptoscale:1 client [^|]*\\|2\\^31\\|1:1\r\n"
                                     "a=crypto:2 [^|]*\\|2\\^31\\|1:1\r\n"
                                     "a=crypto:3 [^|]*\\|2\\^31\r\n"));
}

}  // namespace
}  // namespace test
