// Where the certificate-provisioning service is, asked of DHCP: against dnsmasq, and against answers made
// here to show how the options are read.
#include "lib/qsf/file.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/dhcp.h"
#include "proto/signal/app_db.h"
#include "server/sipcall/lync/lync.h"
#include "tests/server/sip/sip_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

// Booted with Lync enabled, the SIP process sends a DHCP INFORM and builds the certificate
// service's URL from the reply, then tells the device-binding process whether PIN sign-in is
// possible. The tests watch both sides: the datagrams on the DHCP ports, and the indications that
// the scripted binding process collects. One test lets dnsmasq answer. ScriptedDhcp instead binds
// the server port itself and builds replies from single options, so that ids, option order and
// lengths can be made wrong one at a time.
constexpr char kMac[] = "00:30:42:0a:0b:0c";

class DhcpInform : public SipTest {
 protected:
  void BootLync(const Keys& keys = {}) {
    Keys all{{"sip.lync.enable", "true"}, {"system.mac", kMac}};
    all.insert(all.end(), keys.begin(), keys.end());
    Boot(all);
  }

  // The state of PIN sign-in that the SIP process told last.
  std::optional<bool> PinSignIn() {
    // Empties the queue and keeps the newest indication. No value means that nothing was told
    // since the last call, which is not the same as false, sign-in told to be off.
    std::optional<bool> enabled;
    while (auto ind = binding_.Take<PinSignInInd>()) enabled = ind->enabled != 0;
    return enabled;
  }

  Neighbour& binding_ = Script(USER_DEVICE_BINDING_PROCESS_ID);
};

TEST_F(DhcpInform, DnsmasqsAnswerTurnsPinSignInOn) {
  Program capture{{"tshark", "-i", "eth0", "-f", "udp dst port 67", "-c", "1", "-T", "fields", "-e",
                   "udp.length", "-e", "dhcp.option.dhcp", "-e", "dhcp.option.vendor_class_id", "-e",
                   "dhcp.hw.mac_addr", "-e", "dhcp.ip.client"}};
  // The INFORM follows the boot, so without this wait it could be gone before tshark listens.
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));
  // In a file, where dnsmasq takes quotes for "this is text", so that the port is not sent as a number.
  ::WriteFile("/tmp/dnsmasq.conf",
              "dhcp-range=192.168.0.0,static,255.255.255.0\n"
              "dhcp-option=vendor:MS-UC-Client,2,\"https\"\n"
              "dhcp-option=vendor:MS-UC-Client,3,\"pool.example.com\"\n"
              "dhcp-option=vendor:MS-UC-Client,4,\"443\"\n"
              "dhcp-option=vendor:MS-UC-Client,5,\"/CertProv/CertProvisioningService.svc\"\n");
  // Port 0 switches off the DNS side of dnsmasq, leaving only DHCP.
  const Program server{{"dnsmasq", "--no-daemon", "--conf-file=/tmp/dnsmasq.conf", "--port=0",
                        "--interface=eth0", "--bind-interfaces", "--dhcp-leasefile=/tmp/dnsmasq.leases"}};
  ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kDhcpServerPort); }));
  BootLync();
  ASSERT_TRUE(RunUntil([&] { return PinSignIn().has_value(); }));
  EXPECT_EQ(sip::dhcp_cert_prov_url(), "https://pool.example.com:443/CertProv/CertProvisioningService.svc");
  EXPECT_TRUE(Logged("Received CertProvUrl from DCHP, enabling PIN auth"));
  // The INFORM has 263 bytes after the 8 of the UDP header.
  EXPECT_TRUE(WaitForOutput(capture, Format("271\t8\tMS-UC-Client\t%s\t%s", kMac, kServerAddress)));
}

// A scripted DHCP server, which sees our broadcasts and answers to port 68.
class ScriptedDhcp : public DhcpInform {
 protected:
  // Returns 0 when no datagram came, so that a caller can use the id as a truth value.
  uint32_t AwaitInform() {
    const auto datagram = server_.Receive();
    if (!datagram) return 0;
    EXPECT_EQ(datagram->bytes.size(), 263u);
    return wire::Reader{wire::AsBytes(datagram->bytes)}.record<DhcpHeader>().xid;
  }

  // Options are appended as given, right after the magic cookie: a caller that wants an end option
  // has to pass it along.
  void Answer(uint32_t xid, ByteView options, uint8_t op = kBootReply) {
    DhcpHeader header{};
    header.op = op;
    header.htype = kHardwareEthernet;
    header.hlen = 6;
    header.xid = xid;
    header.magic_cookie = kDhcpMagicCookie;
    const Bytes packet = wire::Writer{}.record(header).bytes(options).ToBytes();
    server_.Send(wire::AsText(packet), kDhcpClientPort, kServerAddress);
  }

  UdpPeer server_{kDhcpServerPort};
};

// The length goes into one octet, so a value may have at most 255 bytes. Option(4, "443") gives 04
// 03 34 34 33.
Bytes Option(uint8_t code, std::string_view value) {
  return wire::Writer{}.u8(code).u8(static_cast<uint8_t>(value.size())).chars(value).ToBytes();
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::string AsText(const Bytes& bytes) { return std::string{wire::AsText(bytes)}; }

TEST_F(ScriptedDhcp, ReadsTheUrlFromOption43) {
  const Bytes ack = Option(kDhcpOptionMessageType, "\x05");
  const Bytes scheme = Option(2, "https"), host = Option(3, "lync.example.com"), port = Option(4, "443"),
              path = Option(5, "/cp");
  const Bytes end{kDhcpOptionEnd};
  // An empty URL is expected where the parts cannot be used: with the path missing, with the parts
  // spread over two options 43, and with a path that claims 40 bytes where one is left.
  const struct {
    const char* name;
    Bytes options;
    std::string url;
  } kCases[] = {
      {"all four", Joined({ack, Option(43, AsText(Joined({scheme, host, port, path}))), end}),
       "https://lync.example.com:443/cp"},
      {"pads between options and sub-options",
       Joined({ack, {0, 0}, Option(43, AsText(Joined({scheme, {0}, host, port, path}))), end}),
       "https://lync.example.com:443/cp"},
      {"no path", Joined({ack, Option(43, AsText(Joined({scheme, host, port}))), end}), ""},
      {"parts in two options 43",
       Joined(
           {ack, Option(43, AsText(Joined({scheme, host}))), Option(43, AsText(Joined({port, path}))), end}),
       ""},
      {"a sub-option past its option",
       Joined({ack, Option(43, AsText(Joined({scheme, host, port, {5, 40, '/'}}))), end}), ""},
  };
  BootLync();
  for (const auto& [name, options, url] : kCases) {
    // Each round answers an INFORM of its own, as a reply must carry the id of the last one sent.
    const uint32_t xid = AwaitInform();
    Answer(xid, options);
    // An indication is awaited for the rows with an empty URL as well: an ACK ends the cycle even
    // if it names no usable service.
    EXPECT_TRUE(RunUntil([&] { return PinSignIn().has_value(); })) << name;
    EXPECT_EQ(sip::dhcp_cert_prov_url(), url) << name;
    Advance(1h);  // the next cycle
  }
}

TEST_F(ScriptedDhcp, IgnoresWhatIsNoAckOfTheLastInform) {
  BootLync();
  const uint32_t xid = AwaitInform();
  const Bytes url =
      Option(43, AsText(Joined({Option(2, "http"), Option(3, "h"), Option(4, "80"), Option(5, "/")})));
  const Bytes ack = Option(kDhcpOptionMessageType, "\x05");
  // Each of these four replies is wrong in one way. The one with the wrong id goes last, so that
  // its log line shows the earlier ones to have been read as well.
  Answer(xid, Joined({Option(kDhcpOptionMessageType, "\x02"), url}));  // an OFFER
  Answer(xid, Joined({url, ack}));                                     // option 53 not first
  Answer(xid, Joined({ack, url}), kBootRequest);
  Answer(xid + 1, Joined({ack, url}));
  EXPECT_TRUE(RunUntil([&] { return Logged("Wrong transaction id"); }));
  EXPECT_FALSE(PinSignIn());
  EXPECT_TRUE(Logged("Not a DHCP ACK packet"));
  // The cycle is still open after the four bad replies, so a proper one for the same id is taken.
  Answer(xid, Joined({ack, url}));
  EXPECT_TRUE(RunUntil([&] { return PinSignIn() == true; }));
  EXPECT_EQ(sip::dhcp_cert_prov_url(), "http://h:80/");
}

TEST_F(ScriptedDhcp, GivesUpACycleAfterTenSendsFiveSecondsApart) {
  BootLync();
  std::vector<uint32_t> ids{AwaitInform()};
  // The first send came with the boot and nine more follow. Nothing may be sent 1 ms before each
  // is due.
  for (int i = 1; i < 10; ++i) {
    Advance(5s - 1ms);
    EXPECT_FALSE(server_.Receive(kNoWait));
    Advance(1ms);
    ids.push_back(AwaitInform());
  }
  EXPECT_FALSE(PinSignIn());
  // The sends were at 0, 5 and so on up to 45 s, and the cycle is given up 5 s after the last, at
  // 50 s.
  Advance(5s);
  EXPECT_EQ(PinSignIn(), false);
  EXPECT_TRUE(Logged("No reply to DHCP-INFORM received"));
  EXPECT_EQ(sip::dhcp_cert_prov_url(), "");
  EXPECT_FALSE(server_.Receive(kNoWait));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());  // a new transaction id each time
  // The next cycle is counted from the start of this one, of which 50 s are already over.
  Advance(1h - 50s);
  EXPECT_TRUE(AwaitInform());
}

TEST_F(ScriptedDhcp, AConfiguredUrlTakesThePlaceOfDhcp) {
  BootLync({{"sip.cert_prov_url", "https://configured.example.com/cp"}});
  EXPECT_EQ(PinSignIn(), true);
  EXPECT_EQ(sip::dhcp_cert_prov_url(), "https://configured.example.com/cp");
  // Long enough for a first repeat, had an INFORM been sent: the scripted server is bound here
  // just to see that none comes.
  Advance(5s);
  EXPECT_FALSE(server_.Receive(kNoWait));
}

}  // namespace
}  // namespace test
