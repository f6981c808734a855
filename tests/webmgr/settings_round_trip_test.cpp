// Web settings written and read back through the EMD service and the server's system options process.
#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "server/core/process_table.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"
#include "tests/webmgr/web_cgi.h"

namespace test {
namespace {

using testing::HasSubstr;

// Each command runs a fresh webui_cgi, which webmgrd serves by way of emdd and the option process
// registered in the test. The fixture brings these up in order: emdd's port must listen before
// webmgrd starts, and webmgrd's file under /tmp must be filled before the first command. The tests
// then write through the web and compare what is read back, or what the configuration holds
// afterwards.
class WebSettings : public ProcessTest {
 protected:
  WebSettings() {
    RegisterServerProcesses({SYSTEM_OPTION_PROCESS_ID});
    Script(SCM_PROCESS_ID, Reach::kExternal);
    Start();
    service_ = Program{{"emdd"}};
    EXPECT_TRUE(RunUntil([] { return TcpPortListens(kTelnetPort); }));
    daemon_ = Program{{"webmgrd"}};
    EXPECT_TRUE(RunUntil([] { return !ReadFile("/tmp/vxrdaemon.tmp").empty(); }));
    EXPECT_EQ(Web("iamalive"), "{\"error\":\"none\"}");
  }

  std::string Web(const std::string& command) {
    Program cgi{{"webui_cgi", command}};
    EXPECT_TRUE(RunUntil([&] { return !cgi.Running(); }));
    return CgiBody(cgi.Output());
  }

  Program service_;
  Program daemon_;
};

TEST_F(WebSettings, WrittenValuesReadBackFromTheServer) {
  EXPECT_EQ(Web("setsubscrstat:D"), "{\"error\": \"none\", \"allow_status\": \"D\"}");
  EXPECT_EQ(Web("getsubscrstat"), "{\"error\": \"none\", \"allow_status\": \"D\"}");
  // Five digits are accepted without an error, but 12345 comes back as 1234, so only the read
  // shows the cut.
  EXPECT_EQ(Web("setoutgprefix:12345"), "{\"error\": \"none\"}");
  EXPECT_EQ(Web("getoutgprefix"), "{\"error\": \"none\", \"prefix\": \"1234\"}");
  // Port 56001 is one past the upper bound of 56000, so the answer names that field. Unlike the
  // answers above, this one ends in a newline.
  EXPECT_EQ(
      Web("setipconfig:1:0:192.168.0.2:255.255.255.0:192.168.0.1:false:false:host:example.com:192.168.0.1:"
          "-:56001:10000:true:false:auto:-:64:-:-"),
      "{\"error\": \"error_setting_ipconfig: Invalid HTTP Port[1-56000]\"}\n");
}

TEST_F(WebSettings, ATapReadAndSaveKeepsTheLogMethod) {
  // Set directly in the configuration, because no key in the list below carries it; the save must
  // leave it untouched.
  ConfigSetString("TAP.shelf1.card0.port1.LogMethod", "2 RS232 log printer");
  Settle();
  const std::string read = Web("readtapsettings:1:0:1");
  ASSERT_THAT(read, HasSubstr("\"eol_level\""));
  // The page sends back what it was shown.
  std::string save = "savetapsettings";
  // The save command has no field names, so the order of this list is the order of its fields.
  for (const char* key : {"shelf",
                          "eol_level",
                          "response_code",
                          "send_msf_setting",
                          "ignore_checksum_error",
                          "no_login",
                          "sms_action",
                          "sms_response_enabler",
                          "sms_led_ctrl",
                          "sms_icon_no",
                          "sms_prio_color",
                          "setupspec1",
                          "sms_alert_tone",
                          "sms_alert_pattern",
                          "sms_alert_volume",
                          "sms_alert_timeout",
                          "sms_display_timeout",
                          "extract_callback",
                          "remove_callback",
                          "cbn_pos",
                          "cbn_pos_letter",
                          "cbn_prefix_add",
                          "cbn_fill",
                          "cbn_replace",
                          "nurse_care_line_release",
                          "add_hash_to_cbn",
                          "max_simultanious_msf",
                          "sst_string"}) {
    const std::string member = std::string{"\""} + key + "\": \"";
    const size_t at = read.find(member);
    ASSERT_NE(at, std::string::npos) << key;
    // The value runs from the end of the matched text to the next quote: "eol_level": "3" gives 3.
    const std::string value =
        read.substr(at + member.size(), read.find('"', at + member.size()) - at - member.size());
    // A dash stands in for an empty value, so that no field is left blank between two colons.
    save += ":" + (value.empty() ? std::string{"-"} : value);
  }
  EXPECT_THAT(Web(save), HasSubstr("\"error\": \"none\""));
  EXPECT_EQ(ConfigGetString("TAP.shelf1.card0.port1.LogMethod", ""), "2 RS232 log printer");
}

}  // namespace
}  // namespace test
