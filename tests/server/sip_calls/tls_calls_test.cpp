// A call over TLS through a registrar that checks the system's own certificate, to baresip registered there.
#include "server/core/process_table.h"
#include "tests/server/sip_calls/sip_call_test.h"
#include "tests/support/sip_servers.h"

namespace test {
namespace {

// Kamailio is the registrar here and baresip the called party. The server under test reaches
// Kamailio by TLS, baresip by UDP, so one call crosses from one transport to the other.
class OverTlsWithTheHostCertificate : public SipCallTest {
 protected:
  // One name for the certificate's CN and subjectAltName, for network.hostname and for the name
  // that the test expects Kamailio to report; they must stay equal.
  static constexpr char kHostName[] = "dect.example.com";

  OverTlsWithTheHostCertificate() {
    peer_.reset();
    MakeSipServerCertificate("DNS:proxy.example.com");
    RunProgram({"mkdir", "-p", "/etc/pki/tls/certs", "/etc/pki/tls/private"});
    // The two directories must exist before this runs. With -nodes the key is written without a
    // passphrase, so it can be read unattended.
    const Outcome made = RunProgram(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         Format("/CN=%s", kHostName), "-addext", Format("subjectAltName=DNS:%s", kHostName), "-keyout",
         "/etc/pki/tls/private/host.key", "-out", "/etc/pki/tls/certs/host.crt"});
    EXPECT_EQ(made.status, 0) << made.output;
    // Kamailio is started here and not as a plain member, since members are constructed before
    // this body has made the certificates.
    kamailio_.emplace();
    ConfigSetString("sip.transport", "tls");
    ConfigSetString("sip.proxy.domain", "proxy.example.com");
    ConfigSetInt("sip.proxy.port", kKamailioTlsPort);
    ConfigSetString("network.hostname", kHostName);
    RegisterServerProcesses({RESOLVER_PROCESS_ID});  // for the registrar's name
  }

  // It registers over UDP, answers by itself and prints what it does.
  static Program StartBaresip() {
    WriteFile("/tmp/baresip/config",
              "sip_listen 127.0.0.1:5072\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
              "module_tmp account.so\nmodule_app menu.so\n");
    WriteFile("/tmp/baresip/accounts", Format("<sip:300@%s:%u>;auth_pass=%s;answermode=auto\n", kLoopback,
                                              kKamailioPort, kSipPassword));
    // Through a pipe the C library would hold output back in blocks; stdbuf -oL lets it out line
    // by line, which the waits for printed text rely on.
    return Program{{"stdbuf", "-oL", "baresip", "-f", "/tmp/baresip"}};
  }

  // Declared before kamailio_, so it exists before the registrar starts and is destroyed after it.
  const Program dns_ = StartDnsmasq({"--host-record=proxy.example.com,127.0.0.1"});
  std::optional<Kamailio> kamailio_;
};

TEST_F(OverTlsWithTheHostCertificate, HandsetCallsBaresipAndHangsUp) {
  Program baresip = StartBaresip();
  // Baresip has to be the first registered user: the count of 2 below then means that 101 has
  // joined it, and 300 can be reached when it is dialled.
  ASSERT_TRUE(WaitUntil([&] { return kamailio_->RegisteredUsers() == 1; })) << baresip.Output();
  Boot({.local_no = "101", .line_type = kLineSip, .auth_password = kSipPassword});
  ASSERT_TRUE(RunUntil([&] { return kamailio_->RegisteredUsers() == 2; }));
  OffHook();
  Keys("300");
  ASSERT_TRUE(line_.Await(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_CONNECT_prim));
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("Call established"); })) << baresip.Output();
  EXPECT_EQ(kamailio_->TlsInviters(), std::vector<std::string>{kHostName});
  HangUp();
  EXPECT_TRUE(RunUntil([&] { return baresip.Printed("session closed"); })) << baresip.Output();
  ExpectNothingLeft();
}

}  // namespace
}  // namespace test
