// Registration at a real registrar, over each transport.
#include <sys/un.h>

#include "lib/platform/clock.h"
#include "proto/sip_trace.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

// Registers users of the server at a Kamailio run for the test, and compares the server's own
// state with the REGISTER requests that Kamailio saw. BootOver() starts the registrar before the
// server and, for TLS, a dnsmasq before both, because the certificate is checked against
// proxy.example.com and that name has to lead to 127.0.0.1. The TLS tests make their certificate
// before that call, and vary its names and its authority. Registers() runs the system until a
// user's attempt is over and only then asks whether it succeeded.
class WithKamailio : public SipTest {
 protected:
  void BootOver(const std::string& transport, Keys keys = {}) {
    const bool tls = transport == "tls";
    if (tls) dns_ = StartDnsmasq({"--host-record=proxy.example.com,127.0.0.1"});
    kamailio_.emplace();
    keys.insert(keys.end(), {{"sip.transport", transport},
                             {"sip.proxy.domain", tls ? "proxy.example.com" : kLoopback},
                             {"sip.proxy.port", std::to_string(tls ? kKamailioTlsPort : kKamailioPort)}});
    Boot(keys);
  }

  // The user must have an endpoint already. False stands for a refusal as well as for an attempt
  // that did not end in time.
  static bool Registers(UserId user) {
    return RunUntil([&] { return !sip::SipEndpointFind(user)->registering; }) && SipUserRegistered(user);
  }

  Program dns_;
  // Optional, so that a test can take the registrar down and start another in its place.
  std::optional<Kamailio> kamailio_;
};

class OverEachTransport : public WithKamailio, public testing::WithParamInterface<const char*> {};

TEST_P(OverEachTransport, RegistersWithDigestAndUnregistersWhenDeleted) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  BootOver(GetParam());
  const UserId user = AddSipUser();
  ASSERT_TRUE(Registers(user));
  EXPECT_EQ(kamailio_->RegisteredUsers(), 1);
  // GetParam() is a pointer to characters, so one side has to be a string for the texts to be
  // compared and not the addresses. With TLS neither socket is opened on the SIP port, otherwise
  // both are.
  const bool listens = GetParam() != std::string{"tls"};
  EXPECT_EQ(UdpPortIsBound(sip::kSipPort), listens);
  EXPECT_EQ(TcpPortListens(sip::kSipPort), listens);

  const auto sent = kamailio_->Registers();
  // The first REGISTER is challenged and the second carries the digest. It stays in the same
  // registration, with the same Call-ID and the next CSeq, but is a new transaction and so has
  // another Via.
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[1].transport, GetParam());
  EXPECT_EQ(sent[1].call_id, sent[0].call_id);
  EXPECT_EQ(sent[1].cseq, sent[0].cseq + 1);
  EXPECT_NE(sent[1].via, sent[0].via);

  db::DeleteUser(user);
  // Once the deletion is confirmed the registrar must have dropped the user, which is why nothing
  // waits before the checks below.
  ASSERT_TRUE(database_.Await<EndpointDeleteCfm>());
  EXPECT_FALSE(Logged("Error received"));
  EXPECT_EQ(kamailio_->Registers().back().user, "101");
  EXPECT_EQ(kamailio_->RegisteredUsers(), 0);
}
INSTANTIATE_TEST_SUITE_P(Kamailio, OverEachTransport, testing::Values("udp", "tcp", "tls"));

// A SIP user that was given no SIP user name of its own goes by its number, to the registrar and to callers.
TEST_F(WithKamailio, UserWithoutASipUserNameRegistersAsItsNumber) {
  BootOver("udp");
  const Ipei ipei = IpeiNumber(1);
  UserId user = kNoUser;
  {
    const ProcessScope scope{APP_DB_PROCESS_ID};
    // The record has just the number and a password: neither a SIP user name nor a name for
    // authentication.
    user =
        db::SaveUser(kNoUser,
                     {.local_no = "101", .line_type = kLineSip, .ipei = ipei, .auth_password = kSipPassword})
            .id;
    db_subscribe_handset(ipei, "", false);
  }
  Settle();
  ASSERT_TRUE(Registers(user));
  EXPECT_EQ(kamailio_->Registers().back().user, "101");
  const ProcessScope scope{kSip};
  EXPECT_EQ(sip::SipEndpointFindByNumber("101"), sip::SipEndpointFind(user));
  // A number that nobody has must give null, or the match above would prove little.
  EXPECT_EQ(sip::SipEndpointFindByNumber("102"), nullptr);
}

TEST_F(WithKamailio, WrongPasswordIsGivenUpAndTheRightOneStartsAnew) {
  BootOver("udp");
  const UserId user = AddSipUser("101", "wrong");
  EXPECT_FALSE(Registers(user));
  EXPECT_EQ(SipUserRegisterResponseCode(user), 401);
  // A wrong password leads to a limited number of requests, not to attempts without end.
  EXPECT_EQ(kamailio_->Registers().size(), 18U);
  const std::string refused_call_id = kamailio_->Registers().back().call_id;

  ChangeUser(user, [](db::User& changed) { changed.auth_password = kSipPassword; });
  EXPECT_TRUE(Registers(user));
  const std::string call_id = kamailio_->Registers().back().call_id;
  // A new Call-ID shows that the registration began anew and did not go on from the refused one.
  EXPECT_NE(call_id, refused_call_id);
  // The user is registered by now, so this covers a change of credentials without a refusal before
  // it.
  ChangeUser(user, [](db::User& changed) { changed.auth_user = "other"; });
  EXPECT_TRUE(Registers(user));
  EXPECT_NE(kamailio_->Registers().back().call_id, call_id);
}

TEST_F(WithKamailio, EverybodyRegistersAgainAfterItsRestart) {
  BootOver("tcp");
  const UserId users[] = {AddSipUser("101"), AddSipUser("102"), AddSipUser("103")};
  for (const UserId user : users) ASSERT_TRUE(Registers(user));
  Advance(5min);  // a connection without a registration would have been closed by now
  EXPECT_FALSE(Logged("connection failure"));

  kamailio_.reset();
  // The port has to be free on both transports before the new registrar binds it.
  ASSERT_TRUE(WaitUntil([] { return !TcpPortListens(kKamailioPort) && !UdpPortIsBound(kKamailioPort); }));
  kamailio_.emplace();
  // No user is touched here: the server has to notice the loss itself and bring all three back.
  EXPECT_TRUE(RunUntil([&] { return kamailio_->RegisteredUsers() == 3; }));
}

// No certificate can be checked on a clock that is not set yet, and NTP may set it long after the start.
TEST_F(WithKamailio, RegistrationsOverTlsWaitForTheClockAndStartWhenItIsSet) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  const auto now = platform::WallNow();
  // In the year 2000 the certificate made above is not valid yet, so no TLS connection could pass
  // the check.
  ASSERT_TRUE(platform::SetWallClock(std::chrono::sys_days{2000y / 1 / 1}.time_since_epoch()));
  BootOver("tls");
  const UserId users[] = {AddSipUser("101"), AddSipUser("102"), AddSipUser("103")};
  Advance(5min);
  EXPECT_TRUE(kamailio_->Registers().empty());

  ASSERT_TRUE(platform::SetWallClock(now));
  // Just the first retry interval is allowed for, so the wait for the clock must not have
  // stretched the interval.
  Advance(sip::kFirstRetryInterval);
  for (const UserId user : users) EXPECT_TRUE(Registers(user));
  EXPECT_EQ(kamailio_->RegisteredUsers(), 3);
}

// A server that keeps a certificate for each of its names shows ours only to a hello that names it.
TEST_F(WithKamailio, TlsHelloNamesTheServer) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  const Outcome other =
      RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-subj", "/CN=other", "-addext", "subjectAltName=DNS:other.example.com", "-keyout",
                  "/tmp/other.key", "-out", "/tmp/other.crt"});
  ASSERT_EQ(other.status, 0) << other.output;
  dns_ = StartDnsmasq({"--host-record=proxy.example.com,127.0.0.1"});
  // The server shows other.crt unless the hello names proxy.example.com, for which it turns to the
  // second certificate. It is no registrar, but it prints what it decrypts, so a REGISTER in its
  // output proves that the handshake was accepted.
  const Program server{{"openssl", "s_server", "-accept", Format("127.0.0.1:%u", kKamailioTlsPort), "-cert",
                        "/tmp/other.crt", "-key", "/tmp/other.key", "-servername", "proxy.example.com",
                        "-cert2", "/tmp/sip_server.crt", "-key2", "/tmp/sip_server.key"}};
  ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kKamailioTlsPort); }));
  Boot({{"sip.transport", "tls"},
        {"sip.proxy.domain", "proxy.example.com"},
        {"sip.proxy.port", std::to_string(kKamailioTlsPort)}});
  AddSipUser();
  EXPECT_TRUE(RunUntil([&] { return Contains(server.Output(), "REGISTER sip:"); })) << server.Output();
  EXPECT_FALSE(Logged("TLS could not verify"));
}

TEST_F(WithKamailio, CertificateForAnotherNameGetsNoMessage) {
  // The DNS name matches, and still the certificate is refused: where a SIP URI is given it
  // decides, and this one names another host.
  MakeSipServerCertificate("DNS:proxy.example.com,URI:sip:other.example.com");  // the URI comes first
  BootOver("tls");
  EXPECT_FALSE(Registers(AddSipUser()));
  EXPECT_TRUE(Logged("TLS could not verify remote endpoint 'proxy.example.com'"));
  EXPECT_TRUE(kamailio_->Registers().empty());
}

TEST_F(WithKamailio, CertificateOfAnUnknownAuthorityGetsNoMessage) {
  MakeSipServerCertificate("DNS:proxy.example.com", false);
  BootOver("tls");
  const UserId user = AddSipUser();
  EXPECT_FALSE(Registers(user));
  // No SIP answer ever came, so the code is that of a transport error and not a 401 as for a wrong
  // password.
  EXPECT_EQ(SipUserRegisterResponseCode(user), sip::kTransportErrorCode);
  EXPECT_TRUE(Logged("issuer is unknown"));
  EXPECT_TRUE(kamailio_->Registers().empty());
}

// With SIPS URIs, which a registrar on TLS takes as well.
TEST_F(WithKamailio, RegistersWithSipsUrisOverTls) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  BootOver("tls", {{"sip.use_sips_uri", "true"}});
  ASSERT_TRUE(Registers(AddSipUser()));
  EXPECT_EQ(kamailio_->RegisteredUsers(), 1);
  EXPECT_TRUE(Logged("send(101): REGISTER sips:example.com SIP/2.0"));
}

// With a certificate of its own, the system is known by its host name, which the certificate names.
TEST_F(WithKamailio, HostWithACertificateIsNamedByItsHostName) {
  MakeSipServerCertificate("DNS:proxy.example.com");
  // The key and the certificate must be in place before the boot, which loads them.
  RunProgram({"mkdir", "-p", "/etc/pki/tls/certs", "/etc/pki/tls/private"});
  const Outcome made =
      RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-subj", "/CN=dect.example.com", "-addext", "subjectAltName=DNS:dect.example.com",
                  "-keyout", "/etc/pki/tls/private/host.key", "-out", "/etc/pki/tls/certs/host.crt"});
  ASSERT_EQ(made.status, 0) << made.output;
  BootOver("tls", {{"network.hostname", "dect.example.com"}});
  EXPECT_TRUE(Logged("Loaded X.509 certificate and private key"));
  ASSERT_TRUE(Registers(AddSipUser()));
  // Asserted, since back() must not be called on an empty list.
  ASSERT_FALSE(kamailio_->Registers().empty());
  EXPECT_THAT(kamailio_->Registers().back().via, HasSubstr("dect.example.com"));
}

TEST_F(WithKamailio, TraceShowsTheClearTextOfTls) {
  const Fd reader{socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0)};
  sockaddr_un name{.sun_family = AF_UNIX};
  // The name starts at the second byte: a leading zero puts it into Linux's abstract namespace,
  // where no file is made. As the whole structure is bound, the zeros after the name belong to it
  // too.
  strcpy(name.sun_path + 1, kSipTraceSocketName);
  ASSERT_EQ(bind(reader.get(), reinterpret_cast<sockaddr*>(&name), sizeof(name)), 0);
  // Here the server is named by a SIP URI alone, which is enough without a DNS name.
  MakeSipServerCertificate("URI:sip:proxy.example.com");
  BootOver("tls");
  // Started before the user is added, so that the first two datagrams are its REGISTER and the 401
  // to it.
  tool_.Send(NewSignal(), kSip, PROTOCOL_HANDLER_PRIMITIVE, SIP_TRACE_START_req);
  ASSERT_TRUE(Registers(AddSipUser()));

  for (const bool sent : {true, false}) {
    Bytes datagram(4096);
    // A failed recv gives -1, which is turned into an empty datagram so that the size stays valid
    // and the check of the header fails.
    datagram.resize(std::max<ssize_t>(recv(reader.get(), datagram.data(), datagram.size(), 0), 0));
    const auto* head = wire::View<SipTraceDatagram>(datagram);
    ASSERT_TRUE(head);
    const SipTraceAddress& peer = sent ? head->destination : head->source;
    EXPECT_EQ(peer.family, AF_INET);
    // The port comes first in these bytes, high byte first: 0x13 and 0xC5, for instance, give
    // 5061.
    EXPECT_EQ(peer.rest[0] << 8 | peer.rest[1], kKamailioTlsPort);
    const std::string_view text = wire::AsText(datagram).substr(sizeof(SipTraceDatagram));
    EXPECT_TRUE(text.starts_with(sent ? "REGISTER " : "SIP/2.0 401") && text.ends_with("\r\n\r\n")) << text;
  }
}

}  // namespace
}  // namespace test
