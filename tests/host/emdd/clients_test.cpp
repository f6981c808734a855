// The EMD port, hosted in the test's own loop, against clients that take every descriptor.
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
