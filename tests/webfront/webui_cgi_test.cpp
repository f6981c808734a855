// The status commands that webui_cgi answers itself, and its failures without a daemon.
#include <gmock/gmock.h>

#include "tests/support/sandbox.h"
#include "webfront/webui_cgi/cgi.h"

namespace test {
namespace {

using testing::EndsWith;

std::string Cgi(const std::string& command) { return RunProgram({"webui_cgi", command}).output; }

TEST(WebuiCgi, BuildsTheRequestListOfTheMessagingFile) {
  WriteFile("/tmp/vxrmsf.tmp", "MSFSETUPIND~1234~7\n\nMSFKEYPADIND~1234~Up\n");
  EXPECT_EQ(Cgi("checkmsf"),
            std::string{webui::kTextHeader} +
                "{\"error\":\"none\", \"msfrequests\":[{\"request\":\"MSFSETUPIND\", "
                "\"params\":[\"1234\",\"7\"]},{\"request\":\"MSFKEYPADIND\", \"params\":[\"1234\","
                "\"Up\"]}]}");
  EXPECT_EQ(ReadFile("/tmp/vxrmsf.tmp"), "");
  EXPECT_THAT(Cgi("checkmsf"), EndsWith("\"msfrequests\":[]}"));
  EXPECT_THAT(Cgi("checkcc"), EndsWith("\"msfrequests\":[]}"));
}

TEST(WebuiCgi, AnswersTheOtherStatusFiles) {
  WriteFile("/tmp/vxremail.tmp", "");
  EXPECT_THAT(Cgi("checkemail"), EndsWith("{\"error\":\"none\", \"status\":\"\", \"finished\":\"0\"}"));
  WriteFile("/tmp/vxremail.tmp", "Success");
  EXPECT_THAT(Cgi("checkemail"), EndsWith("\"status\":\"Success\", \"finished\":\"1\"}"));
  WriteFile("/tmp/vxrtrace.tmp", "line one&#10;\n");
  EXPECT_THAT(Cgi("waittrace"), EndsWith("{\"error\":\"none\", \"message\":\"line one&#10;\"}\n"));
  EXPECT_EQ(ReadFile("/tmp/vxrtrace.tmp"), "");
  WriteFile("/tmp/getlogsstatus", "Progress 40%\n");
  EXPECT_THAT(Cgi("checkgetsystemlogs"), EndsWith("{\"error\":\"none\", \"status\":\"Progress 40%\"}\n"));
  // Whatever a file holds, the answer stays valid JSON.
  WriteFile("/tmp/vxremail.tmp", "a\"b\\c\td\xE9");
  EXPECT_THAT(Cgi("checkemail"), EndsWith("\"status\":\"a&quot;b&#92;c&#9;d&#233;\", \"finished\":\"1\"}"));
}

TEST(WebuiCgi, ListsHandsetUpdateProgress) {
  EXPECT_THAT(Cgi("checkhandsetupdate"), EndsWith("{\"error\":\"no_progress_received\"}"));
  WriteFile("/tmp/vxrhandsetupdate.tmp",
            "HandsetType:1;error_code:258;id:3;LocalNo:101;text_string:Loading;"
            "HandsetType:1;error_code:0;id:4;LocalNo:None;text_string:Done;");
  EXPECT_THAT(
      Cgi("checkhandsetupdate"),
      EndsWith("{\"error\": \"none\", \"debug\":[{\"error\":\"none\", \"error_code\":\"2\", \"id\":\"3\", "
               "\"LocalNo\":\"101\", \"text_string\":\"Loading\"},{\"error\":\"none\", \"error_code\":\"0\", "
               "\"id\":\"4\", \"LocalNo\":\"None\", \"text_string\":\"Done\"}]}"));
  // The daemon writes a ':' of the texts as "&#58;"; a ';' or '"' of theirs splits nothing.
  WriteFile("/tmp/vxrhandsetupdate.tmp",
            "HandsetType:1;error_code:1;id:5;LocalNo:1&#58;2;text_string:a;b\"c;");
  EXPECT_THAT(Cgi("checkhandsetupdate"),
              EndsWith("\"LocalNo\":\"1&#58;2\", \"text_string\":\"a;b&quot;c\"}]}"));
}

TEST(WebuiCgi, WithoutADaemonSaysSoAfterTheHeader) {
  EXPECT_EQ(Cgi("getuser:1"),
            std::string{webui::kTextHeader} + "{\"error\": \"could_not_retrieve_daemon_pid\"}");
  // The pid file of a daemon that has gone: said at once, and no request is left behind.
  ASSERT_TRUE(WriteFile("/tmp/vxrdaemon.tmp", "999999999"));
  EXPECT_EQ(Cgi("getuser:1"),
            std::string{webui::kTextHeader} + "{\"error\": \"could_not_retrieve_daemon_pid\"}");
  EXPECT_EQ(ReadFile("/tmp/vxrpipe.tmp"), "");
  EXPECT_EQ(webui::WaitTime("isserverready").count(), 5000);
  EXPECT_EQ(webui::WaitTime("pcapzipfiles").count(), 750000);
  EXPECT_EQ(webui::WaitTime("getsysinfo:3").count(), 750000);
  EXPECT_EQ(webui::WaitTime("getuser:1").count(), 30000);
}

// A run behind a long command does not wait for it.
TEST(WebuiCgi, BehindAnotherRunGivesUpWithTheLockError) {
  Program holder{{"flock", "/tmp/vxrcgi.lock", "sleep", "120"}};
  ASSERT_TRUE(WaitUntil([] { return RunProgram({"flock", "-n", "/tmp/vxrcgi.lock", "true"}).status != 0; }));
  EXPECT_EQ(Cgi("iamalive"), std::string{webui::kTextHeader} + "{\"error\": \"file_locked\"}\n");
  EXPECT_TRUE(holder.Running());
}

}  // namespace
}  // namespace test
