// The log daemon, with `logctl` as the product calls it.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/services/logd/control_protocol.h"
#include "lib/qsf/log.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/text.h"
#include "lib/qsf/unix_socket.h"
#include "tests/support/peers.h"

namespace {

using test::RunShell;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class Logd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::WaitUntil([] { return test::TcpPortListens(kLogControlPort); }));
  }

  test::Program daemon_{{"logd"}};
};

TEST_F(Logd, HandsOutRecordsAndDumpsOnRequest) {
  LogMessage(kLogDebug, "a detail");
  LogMessage(kLogError, "a fault\n");
  ASSERT_TRUE(SendToAbstractSocket(NewUnixDatagramSocket(), kLogSocketName, Bytes(5)));
  LogTriggerDump("out of step");

  EXPECT_THAT(
      RunShell("logctl dumpmessages 127.0.0.1").output,
      AllOf(HasSubstr("error: a fault\n"), HasSubstr("bad record of 5 bytes"), Not(HasSubstr("a detail"))));
  EXPECT_THAT(
      RunShell("logctl -q -f /var/log/glogview.log dump 127.0.0.1 && cat /var/log/glogview.log").output,
      AllOf(HasSubstr("debug: a detail\n"), HasSubstr("a fault")));
  EXPECT_THAT(RunShell("cat /var/log/messages").output, HasSubstr("a fault"));
  EXPECT_THAT(RunShell("cat /var/log/logdump.txt").output,
              AllOf(HasSubstr("a detail"), HasSubstr("out of step")));
}

// A client holds on to the daemon it reached, and must find the next one, and a forked child is named by
// its own pid.
TEST_F(Logd, TakesRecordsFromClientsThatOutliveItAndFromForkedChildren) {
  LogMessage(kLogError, "to the first daemon");
  daemon_.Stop();
  LogMessage(kLogError, "to nobody");
  daemon_ = test::Program{{"logd"}};
  SetUp();
  LogMessage(kLogError, "to the second daemon");
  const pid_t child = fork();
  if (child == 0) {
    LogMessage(kLogError, "from a child");
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  const std::string messages = RunShell("logctl dumpmessages 127.0.0.1").output;
  EXPECT_THAT(messages, AllOf(HasSubstr("to the second daemon"), Not(HasSubstr("to the first daemon"))));
  EXPECT_THAT(messages, HasSubstr(Format("[%d] error: from a child", child)));
}

TEST_F(Logd, IsOpenToOtherMachinesOnlyWhileRemoteLoggingIsOn) {
  const std::string outside = test::kServerAddress;
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 1);
  EXPECT_EQ(RunShell("logctl setbind 0.0.0.0 localhost").status, 0);
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 0);
  EXPECT_EQ(RunShell("logctl setbind 127.0.0.1 " + outside).status, 1);
  EXPECT_EQ(RunShell("logctl setbind 127.0.0.1 localhost").status, 0);
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 1);
}

}  // namespace
