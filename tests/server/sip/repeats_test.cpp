// A request other than INVITE that goes unanswered is sent again over UDP, T1 doubling up to T2 apart, until
// its time is up; a provisional answer makes the repeats T2 apart, and a final one ends them. Over a stream
// it goes once.
#include "lib/qsf/text.h"
#include "tests/server/sip/sip_test.h"

namespace test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTimeout = 16s;  // sip.client_transaction_timeout, unless set
constexpr uint16_t kRegistrarPort = 5072;
constexpr char kMessages[] = "/tmp/registrar_messages.log";

// The first REGISTER of a user, answered (or not) by a registrar that the test plays.
struct Case {
  const char* name;
  const char* answer;                 // null for none
  milliseconds answer_after;          // from the first send
  std::vector<milliseconds> repeats;  // the intervals between the sends after the answer
};

class RepeatsOverUdp : public SipTest, public testing::WithParamInterface<Case> {};

TEST_P(RepeatsOverUdp, KeepTheirTimesToTheMillisecond) {
  const Case& c = GetParam();
  Boot();
  const UserId user = AddSipUser();
  const std::string request = Next();
  ASSERT_THAT(request, StartsWith("REGISTER "));
  milliseconds spent{};
  if (c.answer_after > 0ms) {
    EXPECT_EQ(NextAfter(c.answer_after), request);
  }
  spent += c.answer_after;
  const bool final_answer = c.answer && c.answer[0] != '1';
  if (c.answer) Reply(request, c.answer);
  if (final_answer) Reply(request, c.answer);  // its repeat is taken by the transaction, which lingers for it
  for (const milliseconds interval : c.repeats) {
    EXPECT_EQ(NextAfter(interval), request) << "after " << interval.count() << " ms";
    spent += interval;
  }
  const int status = SipUserRegisterResponseCode(user);
  Advance(kTimeout - spent - 1ms);
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(SipUserRegisterResponseCode(user), status);
  Advance(1ms);
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(SipUserRegisterResponseCode(user) != status, !final_answer) << "the time-out, once";
  EXPECT_EQ(SipUserRegistered(user), final_answer);
  EXPECT_FALSE(Logged("no existing transaction"));
}

INSTANTIATE_TEST_SUITE_P(Register, RepeatsOverUdp,
                         testing::Values(Case{"Unanswered", nullptr, 0ms, {500ms, 1s, 2s, 4s, 4s, 4s}},
                                         Case{"TryingAtOnce", "100 Trying", 0ms, {4s, 4s, 4s}},
                                         Case{"TryingAfterARepeat", "100 Trying", 500ms, {4s, 4s, 4s}},
                                         Case{"Answered", "200 OK", 0ms, {}},
                                         Case{"AnsweredAfterARepeat", "200 OK", 500ms, {}}),
                         [](const auto& info) { return std::string{info.param.name}; });

// SIPp plays a registrar that logs each message that it receives. Its pauses go by the machine's clock, while
// the SIP process's stands still until the test moves it on, so what it is sent then falls into a pause.
class WithSippRegistrar : public SipTest {
 protected:
  Program Registrar(const std::string& scenario, const std::string& transport) {
    Program sipp{{"sipp", "-sf", SourcePath("tests/server/sip/" + scenario), "-i", kLoopback, "-p",
                  std::to_string(kRegistrarPort), "-t", transport == "udp" ? "u1" : "t1", "-m", "1",
                  "-nostdin", "-trace_msg", "-message_file", kMessages}};
    EXPECT_TRUE(WaitUntil([&] {
      return transport == "udp" ? UdpPortIsBound(kRegistrarPort) : TcpPortListens(kRegistrarPort);
    }));
    Boot({{"sip.transport", transport}, {"sip.proxy.port", std::to_string(kRegistrarPort)}});
    return sipp;
  }

  static void AwaitEnd(Program& sipp) {
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  }

  static int RegistersReceived() {
    const std::string log = ReadFile(kMessages);
    int count = 0;
    for (size_t at = log.find("\nREGISTER sip:"); at != std::string::npos;
         at = log.find("\nREGISTER sip:", at + 1))
      ++count;
    return count;
  }

  // The clock moves on to each repeat of an unanswered request and to its time-out, while the registrar
  // waits.
  static void AdvanceThroughTimeout() {
    for (const milliseconds step : {500ms, 1000ms, 2000ms, 4000ms, 4000ms, 4000ms, 500ms}) Advance(step);
  }
};

TEST_F(WithSippRegistrar, CountsTheRepeatsOfAnUnansweredRequestOverUdp) {
  Program sipp = Registrar("silent_registrar.xml", "udp");
  const UserId user = AddSipUser();
  AdvanceThroughTimeout();
  EXPECT_EQ(SipUserRegisterResponseCode(user), sip::kTimeoutCode);
  AwaitEnd(sipp);
  EXPECT_EQ(RegistersReceived(), 7);  // the first, and then after 0.5, 1.5, 3.5, 7.5, 11.5 and 15.5 s
}

TEST_F(WithSippRegistrar, SendsAnUnansweredRequestOnceOverTcp) {
  Program sipp = Registrar("silent_registrar.xml", "tcp");
  const UserId user = AddSipUser();
  ASSERT_TRUE(RunUntil([] { return ReadFile(kMessages).find("REGISTER sip:") != std::string::npos; }));
  AdvanceThroughTimeout();
  EXPECT_EQ(SipUserRegisterResponseCode(user), sip::kTimeoutCode);
  AwaitEnd(sipp);
  EXPECT_EQ(RegistersReceived(), 1);
}

// The answer comes while the request goes again, and comes twice; the second changes nothing, and nothing is
// sent after the first.
TEST_F(WithSippRegistrar, TakesALateAnswerOnceOverUdp) {
  Program sipp = Registrar("late_registrar.xml", "udp");
  const UserId user = AddSipUser();
  Advance(500ms);
  Advance(1s);
  ASSERT_TRUE(RunUntil([&] { return SipUserRegistered(user); }));
  AdvanceThroughTimeout();
  AwaitEnd(sipp);
  EXPECT_EQ(RegistersReceived(), 3);
  EXPECT_EQ(TimesLogged("registered at"), 1U);
  EXPECT_FALSE(Logged("no existing transaction"));
}

}  // namespace
}  // namespace test
