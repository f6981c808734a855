/*
 * Runs the SIP and DNS servers as real child programs and learns their state from outside, in two
 * ways. Counts come from a header in the answer to an OPTIONS request over UDP; lists of received
 * messages come from the '|'-separated lines that the server prints. Certificates have to exist
 * before a Kamailio is constructed, because its options are chosen by the files found at that
 * moment.
 */
#include "tests/support/sip_servers.h"

#include <gtest/gtest.h>

#include "lib/qsf/text.h"
#include "tests/support/peers.h"
#include "tests/support/sip_text.h"

namespace test {
namespace {

constexpr char kCertificate[] = "/tmp/sip_server.crt";
constexpr char kHostCertificate[] = "/etc/pki/tls/certs/host.crt";

// Gives an empty string when nothing arrives within `timeout`, which the constructor takes as "not
// ready yet".
std::string AskStatus(std::chrono::milliseconds timeout) {
  UdpPeer peer;
  peer.Send(SipRequest("OPTIONS", "sip:status@example.com"), kKamailioPort);
  const auto answer = peer.Receive(timeout);
  return answer ? answer->bytes : "";
}

}  // namespace

void MakeSipServerCertificate(const std::string& alternative_name, bool trusted) {
  const Outcome made =
      RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-subj", "/CN=test", "-addext", "subjectAltName=" + alternative_name, "-keyout",
                  "/tmp/sip_server.key", "-out", kCertificate});
  // A failure leaves only this function, so a caller that must not go on without the certificate
  // has to check for it.
  ASSERT_EQ(made.status, 0) << made.output;
  // Unlinks the old bundle first, so that a symbolic link there is replaced and its target is not
  // overwritten.
  if (trusted) RunProgram({"cp", "--remove-destination", kCertificate, "/bp_data/config/ca-bundle.crt"});
}

Kamailio::Kamailio(const StartOptions& options) {
  Command command{"kamailio", "-DD",  "-E", "-f", SourcePath("tests/support/sip/kamailio.cfg"),
                  "-Y",       "/tmp", "-m", "128"};
  for (const char* protocol : {"udp", "tcp"})
    command.insert(command.end(), {"-l", Format("%s:%s:%u", protocol, kLoopback, kKamailioPort)});
  if (FileExists(kCertificate))
    command.insert(command.end(), {"-A", "WITH_TLS", "-l", Format("tls:%s:%u", kLoopback, kKamailioTlsPort)});
  if (FileExists(kCertificate) && FileExists(kHostCertificate))
    command.insert(command.end(), {"-A", "WITH_HOST_CERTIFICATE"});
  program_ = Program{command, options};
  // Also stops waiting when the program has ended, so that a failed start shows at once; the check
  // below then tells the two outcomes apart. The short timeout matters because a request sent
  // before the port is open gets lost and must be repeated.
  EXPECT_TRUE(
      WaitUntil([&] { return !program_.Running() || !AskStatus(std::chrono::milliseconds{100}).empty(); }));
  EXPECT_TRUE(program_.Running());
}

int Kamailio::RegisteredUsers() const {
  return ParseNumber<int>(HeaderOf(AskStatus(kPatience), "Registered-Users")).value_or(-1);
}

int Kamailio::ReceivedRegisters() const {
  return ParseNumber<int>(HeaderOf(AskStatus(kPatience), "Received-Registers")).value_or(-1);
}

std::vector<Kamailio::Register> Kamailio::Registers() const {
  std::vector<Register> registers;
  const std::string output = program_.Output();
  for (const std::string_view line : Split(output, '\n')) {
    const auto fields = Split(line, '|');
    // Only the end of the first field is compared, as a log prefix may stand before it:
    // "...REGISTER|user|transport|call id|cseq|via".
    if (fields.size() != 6 || !fields[0].ends_with("REGISTER")) continue;
    registers.push_back({std::string{fields[1]}, std::string{fields[2]}, std::string{fields[3]},
                         LeadingNumber(fields[4]), std::string{fields[5]}});
  }
  return registers;
}

std::vector<std::string> Kamailio::TlsInviters() const {
  std::vector<std::string> names;
  const std::string output = program_.Output();
  for (const std::string_view line : Split(output, '\n')) {
    const auto fields = Split(line, '|');
    if (fields.size() == 3 && fields[0].ends_with("INVITE")) names.emplace_back(fields[2]);
  }
  return names;
}

Program StartDnsmasq(const Command& records) {
  Command command{"dnsmasq",          "--no-daemon",   "--conf-file=/dev/null", "--no-resolv",
                  "--no-hosts",       "--log-queries", "--local=/example.com/", "--listen-address=127.0.0.1",
                  "--bind-interfaces"};
  command.insert(command.end(), records.begin(), records.end());
  Program dnsmasq{command};
  // A question asked before the port is bound would go unanswered.
  EXPECT_TRUE(WaitUntil([] { return UdpPortIsBound(53); }));
  return dnsmasq;
}

}  // namespace test
