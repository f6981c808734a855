// A stranger on the LAN with SIPp: whatever its requests say of their sender, their answers go back to
// where they came from, on the transport that brought them, and a broken one is told why it is refused.
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

class Strangers : public SipTest {
 protected:
  // `via` is the transport that the Via names, `transport` SIPp's own ("u1" or "t1").
  static Program Sipp(const char* scenario, const char* transport, const char* via) {
    return Program{{"sipp", "-sf", SourcePath(std::string{"tests/server/sip/"} + scenario), "-i", kLoopback,
                    "-p", "5072", "-t", transport, "-key", "via", via, "-m", "1", "-nostdin", "-recv_timeout",
                    "5000", "127.0.0.1:5060"}};
  }

  void ExpectDone(Program& sipp) {
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  }
};

TEST_F(Strangers, AnswersGoWhereTheRequestCameFromWhateverItsViaSays) {
  Boot();
  Program sipp = Sipp("spoofed_via.xml", "u1", "UDP");
  ExpectDone(sipp);
}

// Over TCP with a Via that says UDP, and over UDP with one that says TCP.
TEST_F(Strangers, AnswersGoBackByTheTransportThatBroughtTheRequest) {
  Boot();
  for (const auto& [transport, via] : {std::pair{"t1", "UDP"}, std::pair{"u1", "TCP"}}) {
    Program sipp = Sipp("spoofed_via.xml", transport, via);
    ExpectDone(sipp);
  }
  EXPECT_FALSE(Logged("does not match connection transport"));
  EXPECT_FALSE(Logged("Blacklisted"));
}

// SIPp matches each refusal to its request, over UDP and over TCP.
TEST_F(Strangers, AreToldWhyTheirBrokenRequestsAreRefused) {
  Boot();
  for (const auto& [transport, via] : {std::pair{"u1", "UDP"}, std::pair{"t1", "TCP"}}) {
    Program sipp = Sipp("refused.xml", transport, via);
    ExpectDone(sipp);
  }
}

}  // namespace
}  // namespace test
