// webmgrd asks for its shelf's place in the chain until it hears it, after a start and after a reconnect
// alike.
#include <gtest/gtest.h>

#include "proto/signal/ids.h"
#include "proto/signal/multi_link.h"
#include "tests/support/process_test.h"
#include "tests/webmgr/web_cgi.h"
#include "webmgr/webmgr.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Hosts webmgrd's signal handler in the test process, with a scripted neighbour that receives its
// position requests and a listener in place of the EMD service. The test moves the clock by hand
// and counts the requests, first on a fresh link and then on a second one after the first is
// closed.
class WebShelfPosition : public ProcessTest {
 protected:
  WebShelfPosition() { Host(WEB_MANAGEMENT_PROCESS_ID, webmgr::WebMgmtSignalHandler, Reach::kExternal); }

  // Takes the requests out as it counts them, so each call reports just those that arrived since
  // the previous call; the expected 1, 1 and 0 are not running totals.
  size_t Asked() {
    size_t count = 0;
    while (scm_.Take(MULTI_LINK_PRIMITIVE, LINK_POS_req)) ++count;
    return count;
  }

  void Answer(uint8_t shelf) {
    auto cfm = NewSignal<LinkPosition>();
    cfm->shelf = shelf;
    cfm->last_in_link = 1;
    scm_.Send(std::move(cfm), WEB_MANAGEMENT_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
  }

  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  TcpListener listener_{kTelnetPort, kLoopback};
};

TEST_F(WebShelfPosition, IsAskedAgainEveryTwoSecondsAfterAReconnectUntilAnswered) {
  Start();
  TcpPeer link = listener_.Accept();
  ASSERT_TRUE(link);
  EXPECT_EQ(Asked(), 1u);
  Advance(2s);
  EXPECT_EQ(Asked(), 1u);
  Answer(1);
  Advance(4s);
  EXPECT_EQ(Asked(), 0u);

  link.Close();
  ASSERT_TRUE(RunUntil([&] { return Logged("Lost connection"); }));
  Advance(10s);
  link = listener_.Accept();
  ASSERT_TRUE(link);
  Settle();
  EXPECT_EQ(Asked(), 1u);
  Advance(2s);
  EXPECT_EQ(Asked(), 1u) << "a request that found no answer is repeated";
  Answer(2);
  Advance(4s);
  EXPECT_EQ(Asked(), 0u);
  EXPECT_EQ(webmgr::State().own_shelf, 2);
}

}  // namespace
}  // namespace test
