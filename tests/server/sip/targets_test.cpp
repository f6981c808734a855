// Finding a server: DNS, fail-over and the blacklist.
#include "server/sip/transport/targets.h"
#include "lib/wire/writer.h"
#include "server/sip/lookup.h"
#include "server/sip/resolver/query.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

class Targets : public SipTest {
 protected:
  const Keys by_srv_{{"sip.dnsmethod", "dnssrv"},
                     {"sip.proxy.domain", "example.com"},
                     {"sip.proxy.port", "0"},
                     {"sip.client_transaction_timeout", "2000"}};
  UdpPeer silent_{kProxyPort, "127.0.0.2"};
};

TEST_F(Targets, SecondSrvTargetIsTriedWhenTheFirstIsSilent) {
  const Program dns =
      StartDnsmasq({"--srv-host=_sip._udp.example.com,a.example.com,5070,1",
                    "--srv-host=_sip._udp.example.com,b.example.com,5070,2",
                    "--host-record=a.example.com,127.0.0.2", "--host-record=b.example.com,127.0.0.1"});
  Boot(by_srv_);
  const UserId user = AddSipUser();
  const std::string first = Await(silent_);
  Advance(1999ms);
  EXPECT_EQ(Next(silent_), first);
  EXPECT_EQ(Next(silent_), first);
  EXPECT_EQ(Next(silent_) + Next(), "");
  Advance(1ms);
  Reply(Await(proxy_), "200 OK");
  EXPECT_TRUE(SipUserRegistered(user));
}

TEST_F(Targets, DomainWithoutSrvRecordIsLookedUpItself) {
  const Program dns = StartDnsmasq({"--host-record=example.com,127.0.0.1"});
  Keys keys = by_srv_;
  keys.emplace_back("sip.localport", "5062");
  UdpPeer registrar{sip::kSipPort};
  Boot(keys);
  AddSipUser();
  EXPECT_THAT(Await(registrar), StartsWith("REGISTER"));
}

TEST_F(Targets, SilentProxyIsSkippedForThirtySeconds) {
  Boot({{"sip.proxy.domain", "127.0.0.2"}, {"sip.proxy.domain2", kLoopback}, {"sip.proxy.port2", "5070"}});
  AddSipUser("101");
  Reply(NextAfter(16s), "200 OK");
  Advance(30s);
  EXPECT_TRUE(SipUserRegistered(AddRegisteredUser("102")));
  Advance(1ms);
  AddSipUser("103");
  EXPECT_EQ(Next(), "");
}

TEST_F(Targets, AnswersAndFailuresAreCachedForAMinute) {
  Program dns = StartDnsmasq({"--host-record=a.example.com,127.0.0.2"});
  Boot();
  const auto resolves = [](const char* name) {
    const ProcessScope scope{kSip};
    std::optional<bool> found;
    sip::SipResolveAddress(name, [&](int, const auto& addresses) { found = !addresses.empty(); });
    return RunUntil([&] { return found.has_value(); }) && *found;
  };
  EXPECT_TRUE(resolves("a.example.com") && !resolves("b.example.com"));
  dns.Stop();
  dns = StartDnsmasq({"--host-record=b.example.com,127.0.0.2"});
  Advance(59s);
  EXPECT_TRUE(resolves("a.example.com") && !resolves("b.example.com"));
  Advance(1s);
  EXPECT_TRUE(!resolves("a.example.com") && resolves("b.example.com"));
}

// The registrar that answered is kept by its address, and with it the name that its certificate must give.
TEST_F(Targets, CurrentRegistrarIsKeptWithTheNameItWasFoundBy) {
  const Program dns = StartDnsmasq(
      {"--srv-host=_sip._udp.example.com,a.example.com,5070,1", "--host-record=a.example.com,127.0.0.1"});
  Keys keys = by_srv_;
  keys.emplace_back("sip.send_to_current_registrar", "true");
  Boot(keys);
  const UserId user = AddSipUser();
  Reply(Await(proxy_), "200 OK");
  ASSERT_TRUE(SipUserRegistered(user));
  const ProcessScope scope{kSip};
  const sip::Message request = sip::ParseMessage(SipRequest("MESSAGE", "sip:102@example.com"));
  ASSERT_TRUE(request);
  const sip::SipTargetList targets = sip::SipSelectTargets(*request, sip::SipEndpointFind(user));
  ASSERT_EQ(targets.entries.size(), 1U);
  EXPECT_EQ(targets.entries[0].host, "127.0.0.1");
  EXPECT_EQ(targets.entries[0].port, kProxyPort);
  EXPECT_EQ(targets.entries[0].name, "example.com");
}

// In Lync mode the registrar is sought under the names of a pool, in their order, and the first that exists
// is taken.
TEST_F(Targets, LyncRegistrarIsTheFirstPoolNameThatExists) {
  const Program dns = StartDnsmasq(
      {"--host-record=sip.example.com,127.0.0.1", "--host-record=sipexternal.example.com,127.0.0.2"});
  UdpPeer registrar{sip::kSipPort};
  Boot({{"sip.lync.enable", "true"},
        {"sip.proxy.domain", ""},
        {"sip.defaultdomain", "example.com"},
        {"sip.localport", "5062"}});
  AddSipUser();
  EXPECT_THAT(Await(registrar), StartsWith("REGISTER sip:example.com"));
  for (const char* name : {"_sipinternal._tcp.example.com", "sipinternal.example.com"})
    EXPECT_TRUE(Logged(Format("lookup up '%s'", name))) << name;
  EXPECT_FALSE(Logged("lookup up 'sip.example.com'"));
}

TEST(SrvAnswer, KeepsTenEntriesAndSurvivesEveryCut) {
  wire::Writer message;
  message.be32(0).be16(1).be16(12).be32(0).text("\1a").be16(ns_t_srv).be16(ns_c_in);
  for (int i = 0; i < 12; ++i)
    message.be16(0xC00C).be16(ns_t_srv).be16(ns_c_in).be32(300).be16(8).be16(i).be16(0).be16(5060).be16(
        0xC00C);
  const resolver::Answer whole = resolver::ParseSrvAnswer(message.view());
  EXPECT_EQ(whole.entries.size(), 10 * sizeof(SrvEntry));
  EXPECT_EQ(whole.ttl, 300s);
  EXPECT_EQ(wire::View<SrvEntry>(whole.entries)->target.view(), "a");
  for (size_t size = 0; size < message.size(); ++size)
    EXPECT_EQ(resolver::ParseSrvAnswer(wire::ToBytes(message.view().first(size))).status, kResolveFailed)
        << size;
}

TEST(TargetList, IsOrderedByPriorityAndDrawnByWeight) {
  int heavy_first = 0;
  for (int i = 0; i < 1000; ++i) {
    sip::SipTargetList list{{{"last", 0, 2, 100}, {"light", 0, 1, 100}, {"heavy", 0, 1, 900}}};
    SipTargetListSort(list);
    ASSERT_EQ(list.entries[2].host, "last");
    heavy_first += list.entries[0].host == "heavy";
  }
  EXPECT_NEAR(heavy_first, 900, 80);
}

}  // namespace
}  // namespace test
