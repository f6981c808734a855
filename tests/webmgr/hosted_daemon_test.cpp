// webmgrd hosted in the test's loop, with the test as its neighbours: the shelf position, asked until it is
// heard after a start and after a reconnect alike, and the work that runs beside the loop.
#include <gtest/gtest.h>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/signal/ids.h"
#include "proto/signal/multi_link.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"
#include "tests/webmgr/emd_frames.h"
#include "tests/webmgr/web_cgi.h"
#include "webmgr/webmgr.h"

namespace test {
namespace {

using namespace std::chrono_literals;

class HostedWebDaemon : public ProcessTest {
 protected:
  HostedWebDaemon() { Host(WEB_MANAGEMENT_PROCESS_ID, webmgr::WebMgmtSignalHandler, Reach::kExternal); }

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

TEST_F(HostedWebDaemon, IsAskedAgainEveryTwoSecondsAfterAReconnectUntilAnswered) {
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

// A start script that takes its time holds neither the link nor the other requests; the answer comes when it
// ends.
TEST_F(HostedWebDaemon, RemoteAccessIsAnsweredWhenItsScriptEndsAndTheLinkIsServedMeanwhile) {
  ReplaceCommand("/etc/init.d/dropbear",
                 "for i in $(seq 500); do [ -e /tmp/go ] && exit 0; sleep 0.01; done; exit 1");
  Start();
  TcpPeer link = listener_.Accept();
  ASSERT_TRUE(link);
  Answer(1);
  Program cgi{{"webui_cgi", "engremoteaccess:1:1:1:0"}};
  ASSERT_TRUE(RunUntil([] { return Contains(ReadFile("/run/commands"), "dropbear start"); }));
  ASSERT_TRUE(link.Send(Emd(0x21, 0x25, wire::Writer{}.text("101").u8('='))));  // a key press in a dialogue
  ASSERT_TRUE(RunUntil([] { return !ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  ASSERT_TRUE(WriteFile("/tmp/go", ""));
  ASSERT_TRUE(RunUntil([&] { return !cgi.Running(); }));
  EXPECT_EQ(CgiBody(cgi.Output()), "{\"error\": \"none\"}");
}

}  // namespace
}  // namespace test
