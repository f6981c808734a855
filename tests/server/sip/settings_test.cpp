// Settings, and the values that are computed from them.
#include "server/sip/auth/digest.h"
#include "server/sip/service_codes.h"
#include "server/sip/transaction/headers.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

using Settings = SipTest;

TEST_F(Settings, AreWrittenBackAndFollowed) {
  Boot({{"sip.proxy.transport", "DNSsrv"}, {"sip.media.turn.username", std::string(40, 'u')}});
  const sip::SipConfig& config = sip::Config();
  EXPECT_EQ(ConfigGet("sip.media.codecs"), "64,1,2,0,0,0");
  EXPECT_EQ(ConfigGet("feature_codes.pickup.local"), std::nullopt);
  EXPECT_EQ(config.dns_method, sip::DnsMethod::kSrv);
  EXPECT_EQ(config.media.turn_username.size(), 31U);

  for (const auto& [key, value] : Keys{{"sip.media.codecs", "0x2"},
                                       {"sip.transport", "TLS"},
                                       {"sip.proxy.domain4", "d"},
                                       {"sip.proxy.domain5", "e"},
                                       {"sip.media.srtp.enable", "false"},
                                       {"sip.music_on_hold_file", "moh.wav"},
                                       {"sip.lync.enable", "true"}})
    ConfigSetString(key, value);
  Settle();
  EXPECT_THAT(config.media.codecs, testing::ElementsAre(2, 1, 2, 0, 0, 0));
  EXPECT_EQ(config.transport, sip::TransportKind::kTls);
  EXPECT_EQ(config.proxies[3].domain, "d");
  EXPECT_TRUE(Logged("Unknown SIP configuration key: sip.proxy.domain5"));
  EXPECT_FALSE(Logged("Unknown SIP configuration key: sip.music_on_hold_file"))
      << "the web's SIP page writes it";
  EXPECT_TRUE(config.media.srtp_enable && config.media.ice_enable && config.media.turn_enable);
}

// Each number as the board's 32-bit strtol reads it, with one character of any kind between two.
TEST_F(Settings, CodecListIsReadAsTheBoardReadsIt) {
  Boot();
  const auto& codecs = sip::Config().media.codecs;
  const struct {
    const char* value;
    std::array<int, 6> codecs;
  } kCases[] = {
      {"64,1,2,0,0,0", {64, 1, 2, 0, 0, 0}},
      {"0x2", {2, 9, 9, 9, 9, 9}},
      {"010;9 -3", {8, 9, -3, 9, 9, 9}},
      {"5,,7", {5, 0, 7, 9, 9, 9}},
      {"4294967360,-4294967297,2147483648", {INT32_MAX, INT32_MIN, INT32_MAX, 9, 9, 9}},
  };
  for (const auto& each : kCases) {
    ConfigSetString("sip.media.codecs", "9,9,9,9,9,9");
    Settle();
    ConfigSetString("sip.media.codecs", each.value);
    Settle();
    EXPECT_THAT(codecs, testing::ElementsAreArray(each.codecs)) << each.value;
  }
}

TEST_F(Settings, LyncRegisterNamesTheDevice) {
  Boot({{"sip.lync.enable", "true"},
        {"sip.lync.trusted", "true"},
        {"system.swpcs", "PCS12Ab"},
        {"system.mac", "00:11:22:33:44:55"}});
  sip::SipEndpoint& endpoint = *sip::SipEndpointFind(AddSipUser());
  const std::string request = Next();
  EXPECT_THAT(HeaderOf(request, "User-Agent"),
              AllOf(StartsWith("VXR5400/12.1.2."), testing::EndsWith(" 001122334455")));
  EXPECT_EQ(HeaderOf(request, "Expires"), "");
  EXPECT_EQ(HeaderOf(request, "Ms-Device-Info"), "MAC=00:11:22:33:44:55, vendor=Zolt, version=VXR5400");
  endpoint.epid = "01010101";
  EXPECT_EQ(SipEndpointGetInstanceId(endpoint), "4b1682a8-f968-5701-83fc-7c6741dc6697");
}

TEST_F(Settings, DisplayNameCannotBreakItsHeader) {
  Boot();
  AddUser({.local_no = "101", .line_type = kLineSip, .display_name = "A\"\\X: y"});
  EXPECT_EQ(sip::Quoted("a\r\nb"), "\"ab\"");
  EXPECT_THAT(HeaderOf(Next(), "From"), StartsWith(R"("A\"\\X: y" <sip:101@)"));
}

TEST(ServiceCodes, AreToldFromOrdinaryKeys) {
  EXPECT_EQ(sip::ServiceCodeAnswer("***417*03")->size(), 100U);
  EXPECT_EQ(sip::ServiceCodeAnswer("***417*04"), "Invalid code");
  EXPECT_EQ(sip::ServiceCodeAnswer("***41"), std::nullopt);
}

TEST(Digest, GivesTheValueOfRfc2617) {
  const auto challenge = sip::ParseChallenge(
      R"(Digest realm="testrealm@host.com", qop="auth,auth-int",stale=false , nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")");
  const std::string ha1 = sip::DigestHa1("Mufasa", challenge->value("realm"), "Circle Of Life");
  EXPECT_EQ(sip::DigestResponse(ha1, challenge->value("nonce"), "0a4f113b", "GET", "/dir/index.html"),
            "6629fae49393a05397450978507c4ef1");
}

TEST(SdpBody, IsFoundInNestedParts) {
  const auto part = [](const char* boundary, const std::string& headers, const std::string& content) {
    return Format("--%s\r\nContent-Type: %s\r\n\r\n%s\r\n", boundary, headers.c_str(), content.c_str());
  };
  const std::string inner =
      part("in", "application/sdp\r\nContent-Disposition: session; ms-proxy-2007fallback", "old") +
      part("in", "application/sdp", "plain") + part("in", "application/gw-sdp; x-bypassid=7", "bypass") +
      "--in--";
  const std::string outer = part("out", "multipart/alternative; boundary=\"in\"", inner) + "--out--\r\n";
  sip::InitParser();
  const sip::Message invite = sip::ParseMessage(
      SipRequest("INVITE", kUserUri, "Content-Type: multipart/mixed; boundary=out\r\n", outer));
  ASSERT_TRUE(invite);
  EXPECT_EQ(sip::SipGetSdpBody(*invite, ""), "plain");
  EXPECT_EQ(sip::SipGetSdpBody(*invite, "7"), "bypass");
}

}  // namespace
}  // namespace test
