// The engineering console of the whole system as scripts/run starts it: from its prompt and by the web
// command.
#include <gmock/gmock.h>

#include <filesystem>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr char kState[] = "/tmp/console-state";

class Console : public WholeSystem {
 protected:
  // What all programs of the system have written.
  static std::string Logs() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator{std::string{kState} + "/run/logs"})
      all += ReadFile(entry.path());
    return all;
  }
};

TEST_F(Console, ReachableFromThePromptAndTheWeb) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));

  const std::string opened = Web("sendcommand:T");
  EXPECT_THAT(opened, HasSubstr("Main menu"));
  EXPECT_THAT(opened, HasSubstr("D I S C L A I M"));

  ASSERT_TRUE(Prompt("console", "TRACE MODE COMMAND INTERPRETER")) << system_.Output();
  ASSERT_TRUE(Prompt("console D", "Sub menu for debug")) << system_.Output();
  ASSERT_TRUE(Prompt("console M 24 23 02 00 39 00", "EMD 24 24:")) << system_.Output();
  EXPECT_THAT(Web("getoutgprefix"), HasSubstr("\"prefix\": \"9\""));

  ASSERT_TRUE(Prompt("console C 2 500", "USER_DATA_WRITE_req event for SIP 2 users")) << system_.Output();
  EXPECT_TRUE(WaitUntil([] { return Contains(Logs(), "REGISTER|tempprovuser60501|"); }, 60s));
  EXPECT_THAT(Logs(), HasSubstr("REGISTER|tempprovuser60500|"));

  ASSERT_TRUE(Prompt("console Q", "Main menu")) << system_.Output();
  ASSERT_TRUE(Prompt("console U", "users in user data base")) << system_.Output();
  // A line longer than an EMD message still reaches the console, and the prompt keeps its link.
  ASSERT_TRUE(Prompt("console " + std::string(3000, 'w'), "Wrong character written!! Try again!"))
      << system_.Output();
  // The messaging process answers for the unknown handset: its dialogue is released.
  ASSERT_TRUE(Prompt("console S 9158 5", "EMD 21 26: 39 31 35 38 00")) << system_.Output();
  // Every request that the console made reached a process that serves it.
  EXPECT_EQ(DroppedRequests(), "");
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(30s), 0);
}

}  // namespace
}  // namespace test
