// A system-logs run of the report generator on a whole shelf of real programs, taken in as the web back end
// takes it: the settings report as the real system options process and EMD service answer it.
#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "tests/filegen/logs_client.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Each where a person would set it; distinct, so that a leak shows which one.
const std::pair<std::string, std::string> kSecrets[] = {
    {"sip.auth.password", "Sip-Secret-9"},
    {"phonebook.ldap_bind_password", "Ldap-Secret-9"},
    {"installation.email.smtp_password", "Smtp-Secret-9"},
    {"TAP.shelf1.card0.port1.Password", "Tap-Secret-9"},
};

TEST(SystemLogs, TheDefaultSettingsAreReportedAndNoPasswordReachesAFile) {
  std::vector<std::pair<std::string, std::string>> keys(std::begin(kSecrets), std::end(kSecrets));
  keys.emplace_back("RS232.shelf1.card0.port1.msgprotocol", "TAP 1.8");
  // The codes keep their defaults; the feature itself is off by default, and then the report says so alone.
  keys.emplace_back("feature_codes.enable", "true");
  Shelf shelf{{.keys = keys}};
  ASSERT_TRUE(shelf.FinishStartUp());
  // The generator's interface process starts last, at the lowest priority; until its link is up the server
  // drops what is sent to it, as a real system does shortly after its start.
  ASSERT_TRUE(
      JumpUntil([&] { return shelf.Logged("Interface connection established with FILE_GEN_INTERFACE"); }));
  LogsClient client;
  client.Start();
  ASSERT_TRUE(JumpUntil([&] { return client.Serve(); }, 60min, 5s));

  const std::string configuration = client.File("configuration.txt");
  EXPECT_THAT(configuration, HasSubstr("CFU enable: \"*21*$#\" \nCFU disable: \"#21#\""));
  int sip_lines = 0;
  int phonebook_items = 0;
  for (const std::string_view line : Split(configuration, '\n')) {
    sip_lines += line.starts_with("sip.") && Contains(line, " : ");
    for (const char* item :
         {"Source: ", "CsvEncoding: ", "CsvNumberFields: ", "LdapUri: ", "LdapBindUser: ",
          "LdapBindPassword: ", "LdapBase: ", "LdapFilter: ", "LdapAttributes: ", "LdapNumberAttribute: ",
          "LdapAttributeNames: ", "LdapPrefixes: ", "LdapInterval: "})
      phonebook_items += line.starts_with(item);
  }
  EXPECT_EQ(sip_lines, 54);
  EXPECT_EQ(phonebook_items, 13);
  EXPECT_THAT(configuration, HasSubstr("Telocator Alphanumeric Protocol setting for CPU card on shelf 1"));
  EXPECT_THAT(configuration, HasSubstr("TX power: 24 dBm (250 mW) \n"));

  for (const auto& [name, content] : client.files()) {
    for (const auto& [key, secret] : kSecrets)
      EXPECT_THAT(content, Not(HasSubstr(secret))) << name << " " << key;
  }
  // The engineering archive, unpacked.
  bool archive = false;
  for (const auto& [name, content] : client.files()) {
    if (!name.ends_with(".tar.gz")) continue;
    archive = true;
    WriteFile("/tmp/archive.tar.gz", content);
    ASSERT_EQ(
        RunShell(
            "rm -rf /tmp/unpacked && mkdir /tmp/unpacked && tar xzf /tmp/archive.tar.gz -C /tmp/unpacked")
            .status,
        0);
    for (const auto& [key, secret] : kSecrets) {
      const Outcome found = RunProgram({"grep", "-rl", secret, "/tmp/unpacked"});
      EXPECT_NE(found.status, 0) << name << ": " << key << " in " << found.output;
    }
  }
  EXPECT_TRUE(archive);
}

}  // namespace
}  // namespace test
