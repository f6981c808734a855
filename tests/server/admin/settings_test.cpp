/*
 * Checks the general settings along both ways in: the config keys with their getters and setters,
 * and the read and write requests that Write and Read wrap. Both ways meet in the same keys, so a
 * test often changes a value by one and looks at it through the other. The interface file and a
 * marker file decide what a load takes over, and they are prepared before the load that is to see
 * them. One test runs the real config daemon, because it is about what has reached the disk.
 */
#include "server/admin/options/settings.h"

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/system_options.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/system_option.h"
#include "server/admin/options/general_settings.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

class Settings : public AdminTest {
 protected:
  // `texts` are separated by '|'. Gives the result code.
  int Write(uint8_t card, std::string_view texts) {
    // The braces choose the list constructor, so the string starts with two octets, 1 for the
    // shelf and then the card, not with one repeated character. The answer echoes both, which puts
    // the result code at index 2.
    const std::string payload =
        std::string{1, static_cast<char>(card)} + ReplaceAll(texts, "|", std::string_view{"", 1});
    return AskOption(GENERAL_SETTINGS_WRITE_REQ, wire::AsBytes(payload)).at(2);
  }

  // Drops shelf, card and result code and gives the texts, each closed by '|'. Unlike the texts of
  // Write they include the MAC address, as the ninth, so later positions are shifted by one.
  std::string Read(uint8_t card) {
    const Bytes answer = AskOption(GENERAL_SETTINGS_READ_REQ, Bytes{1, card});
    return ReplaceAll(wire::AsText(answer).substr(3), std::string_view{"", 1}, "|");
  }
};

TEST_F(Settings, TheCopyFollowsTheKeys) {
  Neighbour& iwu = Script(IWU_PROCESS_ID);
  // Set before the start so that the load meets a value it does not keep: 32 is read back as 1.
  ConfigSetInt("system_event.internal_switching_permits", 32);
  Start();
  EXPECT_EQ(GetInternalSwitchingPermits(), 1);
  EXPECT_EQ(GetAuthCall(), 7);
  EXPECT_EQ(ConfigGetInt("system_event.ho_mask_and_lal", 0), 3);

  admin::SetInternalSwitchingPermits(0x05);
  admin::SetEncryptVoiceData(2);
  ConfigSetInt("system_event.subscription_allowed", 0);
  // Written straight to the key, past any setter. The key itself is corrected to 50, not just the
  // copy.
  ConfigSetInt("system_event.min_ringing_time", 121);
  EXPECT_EQ(wire::ToHex(iwu.Take<IwuSubscriptionModeReq>().payload()), "2f00");
  EXPECT_TRUE(iwu.Take(IWU_PRIMITIVE, IWU_RF_CONFIG_req));
  EXPECT_EQ(GetInternalSwitchingPermits(), 7);
  EXPECT_EQ(GetEncryptVoiceData(), 2);
  EXPECT_EQ(ConfigGetInt("system_event.min_ringing_time", 0), 50);
}

TEST_F(Settings, NetworkSettingsAreCheckedBeforeTheyAreStored) {
  StartAsOnlyShelf();
  // Each row breaks one rule and names its result code: an octet of 300, the mode bootp, VLAN 4095
  // where 4094 is accepted below, HTTP port 56001 and telnet port 1024. The telnet port must still
  // be 10000 afterwards, so a refused write stores nothing of it.
  const std::pair<const char*, int> writes[] = {
      {"10.0.0.300|||static|||||||enable|", 6},   {"|||bootp|||||||enable|", 7},
      {"|||dhcp|||||||enable||||||||||4095|", 8}, {"|||dhcp|||||56001||enable|", 9},
      {"|||dhcp||||||1024|enable|", 10},
  };
  for (const auto& [texts, result] : writes) EXPECT_EQ(Write(0, texts), result) << texts;
  EXPECT_EQ(ConfigGetString("network.telnet-port"), "10000");

  ConfigSetString("system.mac", "02:00:00:00:00:01");
  EXPECT_EQ(Write(0,
                  "10.0.0.2|10.0.0.1|255.0.0.0|STATIC|automatic|lan|1.1.1.1||||enable|ENABLE|SLAAC|::2|129|::"
                  "1|a|b|c|d|4094|pbx|"),
            0);
  EXPECT_EQ(Read(0),
            "10.0.0.2|10.0.0.1|255.0.0.0|static|automatic||||02:00:00:00:00:01|80|10000|enable|enable|slaac|:"
            ":2|64|::1|||||4094|pbx|");
  EXPECT_EQ(ConfigGetInt("network.vlan", 0), 4094);
  EXPECT_EQ(FileSize("/tmp/general_settings"), 72738U);
}

TEST_F(Settings, TheLoadKeepsTheKeysAndAForeignUnitsGoByTheInterfaceFile) {
  RemoveFile(kInterfaceFilePath);
  ConfigSetString("network.http-port", "8080");
  ConfigSetString("network.hostname", "pbx");
  StartAsOnlyShelf();
  EXPECT_TRUE(WaitForCommand("reboot"));
  EXPECT_EQ(ConfigGetString("network.ipaddr"), "192.168.0.1");
  EXPECT_EQ(Read(0),
            "192.168.0.1||255.255.255.0|static|automatic|||||8080|10000|enable|disable|slaac||64|||||||pbx|");
  // A shelf that is not there is answered with its own number, the card and result 1, without any
  // texts.
  EXPECT_EQ(AskOption(GENERAL_SETTINGS_READ_REQ, Bytes{200, 0}), (Bytes{200, 0, 1}));

  // No daemon stores the keys here, so no start marks them as in use; a start after one that did is this.
  EXPECT_FALSE(FileExists("/bp_data/config/using_new_ip_format"));
  ::WriteFile("/bp_data/config/using_new_ip_format", "");
  ConfigSetString("network.mac", "02:00:00:00:00:99");
  ::WriteFile(kInterfaceFilePath, "IPADDR=10.1.1.1\nVLAN=7\nIPV6INIT=yes\nIPV6ADDR=fd00::1/200\n");
  // Address and VLAN now come from the interface file, while the port 8080 and the name pbx, which
  // it lacks, keep their keys. The prefix length 200 is replaced by 64.
  admin::RequestGeneralSettingsLoad();
  EXPECT_EQ(
      Read(0),
      "10.1.1.1||255.255.255.0|static|automatic|||||8080|10000|enable|enable|static|fd00::1|64||||||7|pbx|");
  EXPECT_EQ(ConfigGetString("network.ipaddr"), "10.1.1.1");
}

// As on a full flash: the daemon holds the keys that the interface file gave but cannot write them yet. The
// migration is marked done only once they are on disk, here when there is room again during the same run, and
// a load meanwhile keeps what was set since.
TEST_F(Settings, TheInterfaceFileIsTakenAsMigratedOnlyOnceItsSettingsAreOnDisk) {
  constexpr char kMarker[] = "/bp_data/config/using_new_ip_format";
  // Asks the daemon through the config program, whose output ends in a newline; hence the "\n" in
  // the comparison below.
  const auto held = [](const std::string& key) { return RunProgram({"config", "get", key}).output; };
  Program configd{{"configd"}};
  ASSERT_TRUE(WaitUntil([] { return RunProgram({"config", "list"}).status == 0; }));
  // A directory in place of the file keeps the daemon from writing its keys, while it still holds
  // them in memory.
  ASSERT_EQ(RunShell("rm /bp_data/config/config.xml && mkdir /bp_data/config/config.xml").status, 0);
  ::WriteFile(kInterfaceFilePath, "IPADDR=10.1.1.1\nGATEWAY=10.1.1.254\n");
  StartAsOnlyShelf();
  ASSERT_TRUE(RunUntil([&] { return held("network.gateway") == "10.1.1.254\n"; }));
  Advance(5s);
  EXPECT_FALSE(FileExists(kMarker));
  // Differs from the GATEWAY of the interface file, so a load that read the file again would show
  // as 10.1.1.254.
  ConfigSetString("network.gateway", "10.1.1.253");
  admin::RequestGeneralSettingsLoad();
  Settle();
  EXPECT_EQ(ConfigGetString("network.gateway"), "10.1.1.253");

  // Makes the path writable again; the marker may appear only after the keys have been saved.
  ASSERT_EQ(RunShell("rmdir /bp_data/config/config.xml").status, 0);
  Advance(10s);
  EXPECT_TRUE(RunUntil([&] { return FileExists(kMarker); }));
  EXPECT_TRUE(Contains(ReadFile("/bp_data/config/config.xml"), "\"network.gateway\">10.1.1.253<"));
  EXPECT_TRUE(Contains(ReadFile("/bp_data/config/config.xml"), "\"network.ipaddr\">10.1.1.1<"));
}

TEST_F(Settings, AMediaCardsSettingsGoToItsInterface) {
  Neighbour& card = Script(QAP_IF_MR_PROCESS_ID);
  StartAsOnlyShelf();
  // Card 0 means the system itself; any other number, here 3, sends the settings to that card and
  // leaves network.ipaddr alone.
  EXPECT_EQ(Write(3, "10.0.0.9|||static|||||||enable|"), 0);
  auto request = card.Take<CardSettingsApplyReq>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header.DstCardNo, 3);
  EXPECT_EQ(request->settings.ipaddr.view(), "10.0.0.9");
  EXPECT_NE(ConfigGetString("network.ipaddr"), "10.0.0.9");
}

}  // namespace
}  // namespace test
