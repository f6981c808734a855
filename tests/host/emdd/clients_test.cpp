// The EMD port, hosted in the test's own loop: clients that hold their connection in the middle of a message,
// and clients that take every descriptor.
#include "host/services/emdd/emdd.h"
#include "lib/qsf/acceptor.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

class EmdClients : public ProcessTest {
 protected:
  EmdClients() {
    statistics_.On(APP_EMD_PRIMITIVE, EMD_TO_STATISTICS, [](Signal signal) {
      const EmdMessage request = ReadEmdSignal(signal).value();
      SendEmdAnswer(request, EMD_FROM_STATISTICS, request.payload);
    });
    Host(APP_EMD_PROCESS_ID, emdd::EmdSignalHandler);
    Start();
    EXPECT_TRUE(emdd::ListenForClients());
  }

  static bool Closed(EmdConnection& client) { return client.peer().WaitForClose(kNoWait); }

  Neighbour& statistics_ = Script(STATISTICS_PROCESS_ID);
  Neighbour& scm_ = Script(SCM_PROCESS_ID);
};

const Bytes kEchoBytes = PackEmd(StatisticEvent, 0x24, Bytes{7});
const std::string kEcho{wire::AsText(kEchoBytes)};

TEST_F(EmdClients, OneThatStopsInTheMiddleOfAMessageIsClosedAfterTheTimeForAFirstMessage) {
  struct Case {
    std::string_view what;
    std::string sent;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"nothing", "", false},
      {"a whole message", kEcho, false},
      {"a header cut short", kEcho.substr(0, 2), true},
      {"a header without its payload", kEcho.substr(0, 4), true},
      {"a whole message and the start of the next", kEcho + kEcho.substr(0, 3), true},
  };
  std::vector<EmdConnection> clients(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].sent.empty()) {
      EXPECT_TRUE(clients[i].peer().Send(cases[i].sent));
    }
  }
  EXPECT_EQ(clients[1].Await(StatisticEvent, 0x25), Bytes{7});
  Advance(kIntroductionTime - 1ms);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(Closed(clients[i])) << cases[i].what;
  Advance(1ms);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].closed) {
      EXPECT_TRUE(RunUntil([&] { return Closed(clients[i]); })) << cases[i].what;
    }
  }
  Advance(10 * kIntroductionTime);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].closed) {
      EXPECT_FALSE(Closed(clients[i])) << cases[i].what;
    }
  }
  // A client that only listens still hears what is for all.
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, 0x22, Bytes{'x', 0});
  EXPECT_EQ(clients[0].Await(TraceEvent, 0x22), (Bytes{'x', 0}));
}

TEST_F(EmdClients, EachMessageHasTheTimeForAFirstMessageOfItsOwn) {
  EmdConnection client;
  EXPECT_TRUE(client.peer().Send(kEcho.substr(0, 3)));
  Advance(kIntroductionTime - 1ms);
  EXPECT_TRUE(client.peer().Send(kEcho.substr(3) + kEcho.substr(0, 3)));
  EXPECT_EQ(client.Await(StatisticEvent, 0x25), Bytes{7});
  Advance(kIntroductionTime - 1ms);
  EXPECT_FALSE(Closed(client));
  Advance(1ms);
  EXPECT_TRUE(RunUntil([&] { return Closed(client); }));
  EXPECT_TRUE(Logged("a message unfinished after 10 s"));
}

TEST_F(EmdClients, ClientsThatTakeEveryDescriptorNeitherSpinTheLoopNorKeepOthersOutOnceOneIsFree) {
  DescriptorShortage shortage{{kEmdPort}};
  BusyPasses(20);
  const int busy = BusyPasses(2000);
  shortage.Lift();
  EXPECT_LE(busy, 4);
  EXPECT_EQ(TimesLogged("Accept on socket failed"), 1u);

  shortage.End();
  Advance(kListenerRest);
  EmdConnection client;
  EXPECT_EQ(client.Ask(StatisticEvent, 0x24, Bytes{7}), Bytes{7});
}

}  // namespace
}  // namespace test
