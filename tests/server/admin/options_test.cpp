/*
 * Sends system option requests as raw payloads and checks the answers, together with the settings,
 * files, signals and commands they leave behind. A test uses AskOption for a request with its
 * direct answer, and SendOption with AwaitOption or emd_.Take where answers come late, in parts or
 * not at all. Timeouts, defaults and restarts go on while Advance moves the time, so what is sent
 * before and after such a step matters.
 */
#include <gmock/gmock.h>

#include <numeric>

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/system_options.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/mr_card.h"
#include "proto/signal/system_option.h"
#include "server/core/statistics.h"
#include "server/rfp/wired.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using namespace std::string_literals;

class Options : public AdminTest {
 protected:
  Options() {
    RegisterServerProcesses({APP_CC_MANAGER_PROCESS_ID});
    StartAsOnlyShelf();
  }

  // Payloads are texts here, with '|' for NUL.
  static Bytes Payload(std::string_view text) {
    // A string built from a plain literal ends at the first NUL, so a visible character takes its
    // place in the tests and is replaced here.
    return wire::ToBytes(wire::AsBytes(ReplaceAll(text, "|", "\0"s)));
  }
  static std::string Text(const Bytes& payload) { return ReplaceAll(wire::AsText(payload), "\0"s, "|"); }

  std::string Statuses() {
    std::string statuses;
    while (const auto answer = emd_.Take(SystemOptionsEvent, SYSTEM_DEFAULT_CFM))
      statuses += std::to_string(answer->at(0));
    return statuses;
  }

  static size_t Count(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  std::string DiagnoseOutput(std::string_view until) {
    std::string output;
    // A tool's output can come in several answers, so they are joined until the wanted text has
    // been seen. After a failure the answer may be too short to skip its three leading bytes, so
    // nothing is skipped and the loop ends.
    while (!Contains(output, until) && !HasFailure())
      output += wire::TextUpToNul(ByteView{AwaitOption(IP_STATUS_CFM)}.subspan(HasFailure() ? 0 : 3));
    return output;
  }
};

// The rows run against one server and build on each other: 00000 is refused, 0 is accepted, and
// the read with 0x21 then returns 0. Success is not the same number everywhere: 0x23 answers it
// with 0, 0x3A with 1. A hex escape swallows the hex digits that follow, so \x0c and 3600 have to
// be separate literals.
TEST_F(Options, WhatIsWrittenReadsBack) {
  struct Exchange {
    EmdSubEvent request;
    std::string payload;
    EmdSubEvent answer;
    std::string expected;
  };
  // clang-format off
  const Exchange exchanges[] = {
      {0x3E, "",                        0x3F, "W"},
      {0x23, "00000|",                  0x24, "\1"},
      {0x23, "0|",                      0x24, "|"},
      {0x21, "",                        0x22, "0|"},
      {0x27, "E\x09",                   0x28, "\1"},
      {0x27, "E\x14",                   0x28, "|"},
      {0x25, "",                        0x26, "E\x14"},
      {0x53, "",                        0x54, "|\1*21*$#|*21*|#21#|**3|**8|**5$|"},
      {0x52, "|a|b|",                   0x54, "\1\1*21*$#|*21*|#21#|**3|**8|**5$|"},
      {0x52, "|a|b|c|d|e|f|",           0x54, "||a|b|c|d|e|f|"},
      {0x55, "\7\3ldap://x|",           0x57, "|\7\3|"},
      {0x56, "\3",                      0x57, "|\1\3ldap://x|"},
      {0x56, "\x0c",                    0x57, "||\x0c" "3600|"},
      {0x58, "joe|a\"b|",               0x5A, "\2admin|*****|"},
      {0x58, "joe|secret|",             0x5A, "|joe|*****|"},
      {0x5E, "123456789012|",           0x60, "|12345678|"},
      {0x3A, "new|new|wrong|",          0x3B, "|"},
      {0x3A, "new|new||",               0x3B, "\1"},
      {0x4C, "\1",                      0x4D, "\1"},
      {0x4C, "\5",                      0x4D, "\1"},
      {0x72, "|\x10",                   0x73, "|\x10"},
      {0x72, "\5|",                     0x73, "\3|"},
      {0x94, "\1\7",                    0x95, "|"},
      {0x92, "",                        0x93, "\1\x1f"},
      {0x96, "enable|",                 0x97, "||"},
      {0x96, "status|",                 0x97, "|enable|"},
      {0xB0, "\2|\1",                   0xB1, "\2|\1\1\7|81N\1\1|115200|"},
      {0xB0, "\1|\1\x08\1E",            0xB1, "\1|\1\2\7|81N\1\1|115200|"},
      {0xB0, "\1|\1\x08\1E\2|\1" "9600|", 0xB1, "\1|\1|\7|81E\2|\1" "9600|"},
      {0xBE, "\xff\x0a",                0xBF, "|\xfa\x0a"},
      {0xBC, "",                        0xBD, "\1\5\x18\1" "Enter extension|Failed: re-enter extension|Enter password|"
                                                  "Failed: re-enter password|Extension busy|Logged out by another user|"
                                                  "Logged out by coexist timer|Logged out by charger|"},
      {0xCA, "\5|",                     0xCB, "|\5|"},
      {0xC9, "",                        0xCB, "|\1|"},
      {0xCE, "\1|\1" "C1\1|",           0xCF, "\1|\1" "C1|\6O||||\3\2\2\2\4\4|\1||||||||||Not Disabled" + std::string(33, '|')},
  };
  // clang-format on
  for (const Exchange& exchange : exchanges) {
    SendOption(exchange.request, Payload(exchange.payload));
    // A missing answer becomes an empty text, which no row expects.
    EXPECT_EQ(Text(emd_.Take(SystemOptionsEvent, exchange.answer).value_or(Bytes{})), exchange.expected)
        << Format("%02X ", exchange.request) << exchange.payload;
  }
  EXPECT_EQ(ConfigGetString("application.password"), "7903eda43e859ac4880ffd2efd95054d");
  // This comes from the last 0xB0 row, which carried 8, 1, E and 9600. The row before it had no
  // second part, and its answer still showed 81N.
  EXPECT_EQ(ConfigGetString("RS232.shelf1.card0.port1.conf"), "9600,8,1,E");
}

TEST_F(Options, NoRequestIsHarmedByBeingShortOrLong) {
  // The counter is an int because an 8-bit one could never pass UINT8_MAX. Restart and defaults
  // are skipped, since they would act on the server under test.
  for (int request = 0; request <= UINT8_MAX; ++request) {
    if (request == SYSTEM_RESTART_REQ || request == SYSTEM_DEFAULT_REQ) continue;
    for (const size_t size : {0, 1, 2, 5, 1024}) SendOption(request, Bytes(size, 1));
  }
  for (const Signal& answer : Script(APP_EMD_PROCESS_ID).received())
    EXPECT_LE(answer.size(), sizeof(EmdSignalHead) + kMaxEmdPayload);
}

TEST_F(Options, TapSettingsAreWrittenOnlyWhole) {
  const Bytes defaults = AskOption(TAP_CONFIGURATION_RW_REQ, Bytes{1, 0, 1});
  EXPECT_TRUE(Text(defaults).substr(53).starts_with("|E|s|*9|PG1|NIL|nil|"));
  Bytes request = defaults;
  // An answer has one byte more than a request, at index 3. Without it, the first 52 bytes are the
  // fixed part of a request, so what is set in request[4] comes back in answer[5]. The attempt
  // with 51 bytes writes nothing.
  request.erase(request.begin() + 3);
  request.resize(52);
  request[4] = 9;
  request[11] = 2;
  request[45] = 1;
  EXPECT_EQ(AskOption(TAP_CONFIGURATION_RW_REQ, ByteView{request}.first(51)), defaults);

  ConfigSetString("TAP.shelf1.card0.port1.Password", "kept");
  // 17 texts of 128 bytes, NULs included, are 2176 bytes and cannot fit. The answer stops at 1024
  // bytes and must still hold 32 NULs after its fixed part.
  for (int number = 501; number <= 517; ++number)
    ConfigSetString(Format("TAP.shelf1.card0.port1.text%d", number), std::string(127, 'x'));
  const Bytes answer =
      AskOption(TAP_CONFIGURATION_RW_REQ, wire::Writer{}.bytes(request).text("9").text("AB:").view());
  EXPECT_EQ(std::tuple(answer[5], answer[12], answer[46], answer[51]), std::tuple(1, '2', 1, 'C'));
  // The request ended after two texts, and the password it did not mention is kept.
  EXPECT_TRUE(Text(answer).substr(53).starts_with("9|AB||||kept|"));
  EXPECT_EQ(answer.size(), 1024U);
  EXPECT_EQ(std::count(answer.begin() + 53, answer.end(), 0), 32);
}

TEST_F(Options, EncryptionNeedsEveryBaseStationAndLongListsAreSplit) {
  for (RfpNo rfp = 0; rfp < 300; ++rfp)
    GetLineRfpTable()[rfp] = {.state = kRfpUp, .cable_delay = 7, .encryption = rfp != 5};
  // Base station 5 alone lacks encryption, which is enough for the answer 3; the first byte then
  // reads 0 and not the requested 1.
  EXPECT_EQ(AskOption(SECURITY_WRITE_REQ, Bytes{1, 0x0F}), Bytes{3});
  EXPECT_EQ(AskOption(SECURITY_READ_REQ), (Bytes{0, 0x0F}));
  // One flag byte and 240 entries of four bytes. The other 60 stations follow in a second message
  // with flag 1, whose first entry is number 240, low byte first, with cable delay 7.
  EXPECT_EQ(AskOption(LINE_RFP_LIST_REQ).size(), 1U + 240 * 4);
  EXPECT_EQ(wire::ToHex(AwaitOption(LINE_RFP_LIST_REQ + 1)).substr(0, 10), "01f0000700");
}

TEST_F(Options, TheBaseStationListGoesInFullMessagesAndTheLastFlagComesOnce) {
  struct Case {
    std::vector<RfpNo> listed;
    std::vector<std::pair<uint8_t, size_t>> messages;  // last flag and entries
  };
  std::vector<RfpNo> first_240(240), ending_at_511(240);
  std::iota(first_240.begin(), first_240.end(), RfpNo{0});
  std::iota(ending_at_511.begin(), ending_at_511.end(), RfpNo{272});
  // 240 entries fill a message. If they are stations 0 to 239, the last flag comes in an empty
  // second message; if they end at 511, the full message carries it itself.
  const Case cases[] = {
      {{}, {{1, 0}}},
      {first_240, {{0, 240}, {1, 0}}},
      {ending_at_511, {{1, 240}}},
  };
  for (const Case& c : cases) {
    for (LineRfpRecord& rfp : GetLineRfpTable()) rfp = {};
    for (const RfpNo rfp : c.listed) GetLineRfpTable()[rfp] = {.state = kRfpUp, .cable_delay = 7};
    SendOption(LINE_RFP_LIST_REQ);
    std::vector<std::pair<uint8_t, size_t>> messages;
    while (messages.empty() || messages.back().first == 0) {
      const Bytes answer = AwaitOption(LINE_RFP_LIST_REQ + 1);
      if (HasFailure()) return;
      messages.emplace_back(answer.at(0), (answer.size() - 1) / 4);
    }
    EXPECT_FALSE(emd_.Take(SystemOptionsEvent, LINE_RFP_LIST_REQ + 1)) << c.listed.size();
    EXPECT_EQ(messages, c.messages) << c.listed.size();
  }
}

TEST_F(Options, OnlyAValidDateSetsTheClock) {
  // The bytes hold two decimal digits each: 24 20 is the year 2024, low part first, then day,
  // month, hour, minute and second. Day 3a is not decimal, so the request is refused and the NTP
  // setting stays untouched; the valid date turns NTP off.
  EXPECT_EQ(AskOption(DATE_AND_TIME_WRITE_REQ, wire::FromHex("24 20 3a 03 10 30 00").value()), Bytes{1});
  EXPECT_FALSE(ConfigGet("network.ntp.enable"));
  EXPECT_EQ(AskOption(DATE_AND_TIME_WRITE_REQ, wire::FromHex("24 20 15 03 10 30 00").value()), Bytes{0});
  EXPECT_THAT(Text(AskOption(DATE_AND_TIME_READ_REQ)), testing::StartsWith("2024-03-15 10:30:"));
  EXPECT_EQ(ConfigGetString("network.ntp.enable"), "false");
  EXPECT_TRUE(WaitForCommand("hwclock -w"));
}

TEST_F(Options, TheDefaultsProcedureReportsItsStepsAndRestartsWhenItMust) {
  SendOption(SYSTEM_DEFAULT_REQ, Bytes{0, 0, 0, 0});
  Advance(1s);
  EXPECT_EQ(Statuses(), "08");

  AskOption(SIO_PASSWORD_WRITE_REQ, Payload("new|new||"));
  MakeDirectories("/data/db/cache");
  for (const char* path : {"/bp_data/db/subscriptions.dat", "/data/db/cache/1.key"})
    ASSERT_TRUE(::WriteFile(path, "x"));
  SendOption(SYSTEM_DEFAULT_REQ, Bytes{3, 0x20, 2, 0});
  Advance(1s);
  // This request comes one second into the first run. The 8 that it gives on its own, as above, is
  // missing from the statuses, which end with 7 before the reboot.
  SendOption(SYSTEM_DEFAULT_REQ, Bytes{0, 0, 0, 0});
  Advance(15s);
  EXPECT_EQ(Statuses(), "3145007");
  EXPECT_FALSE(::FileExists("/bp_data/db/subscriptions.dat") || ::FileExists("/data/db/cache/1.key"));
  // An empty old password is accepted although "new" was set above, so the defaults have cleared
  // it.
  EXPECT_EQ(AskOption(SIO_PASSWORD_WRITE_REQ, Payload("a|a||")), Bytes{1});
  EXPECT_EQ(ConfigGetInt("system_event.min_ringing_time", 0), 50);
  EXPECT_TRUE(WaitForCommand("reboot"));
}

TEST_F(Options, TheDefaultsOfTheLastPhaseResetTheNetworkTheLoginSipPhonebookAndCompany) {
  Neighbour& administration = Script(ADMIN_PROCESS_ID);
  // The keys get a value first so that their reset or removal can be seen; language is outside the
  // chosen groups and must survive.
  for (const char* key : {"network.ipaddr", "network.gateway", "sip.proxy.domain", "phonebook.source"})
    ConfigSetString(key, "set");
  ConfigSetString("language", "kept");
  ASSERT_TRUE(::WriteFile("/bp_data/.htpasswd", "admin:x\n"));
  SendOption(SYSTEM_DEFAULT_REQ, Bytes{0, 0, 0, 0x3B});  // all but the analog lines
  Advance(1s);
  auto company = administration.Await<AdminDefaultsReq>();
  ASSERT_TRUE(company);
  EXPECT_EQ(company->what, AdminDefaultsReq::kCompanyAndEmail);
  EXPECT_EQ(company->header.DstShelfNo, kMasterShelf);
  EXPECT_EQ(ConfigGetString("network.ipaddr"), "192.168.0.1");
  EXPECT_EQ(ConfigGetString("network.netmask"), "255.255.255.0");
  EXPECT_EQ(ConfigGetString("network.bootproto"), "static");
  for (const char* key : {"network.gateway", "sip.proxy.domain", "phonebook.source"})
    EXPECT_FALSE(ConfigGet(key)) << key;
  EXPECT_EQ(ConfigGetString("language"), "kept");
  EXPECT_FALSE(::FileExists("/bp_data/.htpasswd"));
  Advance(15s);
  EXPECT_EQ(Statuses(), "6007");
  EXPECT_TRUE(WaitForCommand("reboot"));
}

TEST_F(Options, ARestartThatBlocksCallsComesAfterTheLastRelease) {
  Neighbour& iwu = Script(IWU_PROCESS_ID);
  const auto reasons = [] { return ::ReadFile(kRestartReasonsPath).value_or(""); };
  SendOption(SYSTEM_RESTART_REQ, Bytes{9});
  EXPECT_THAT(reasons(), testing::Not(HasSubstr("SYSTEM_RESTART_REQ")));

  AddCallSetupToStatistics(5, CallType::kVoice, CallDirection::kOutgoing);
  SendOption(SYSTEM_RESTART_REQ, Bytes{3});
  auto blocked = iwu.Take<IwuBlockCallsReq>();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->blocked, 1);
  EXPECT_EQ(AskOption(BLOCK_CALLS_RW_REQ), Bytes{1});
  // The call counted above is still up, so nothing restarts even after a minute. Its release in
  // the statistics records the reason at once, and the reboot follows when more time has passed.
  Advance(1min);
  EXPECT_THAT(reasons(), testing::Not(HasSubstr("now system is idle")));
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("reboot")));

  AddCallReleaseToStatistics(5, CallType::kVoice, CallDirection::kOutgoing);
  EXPECT_THAT(reasons(), HasSubstr("received and now system is idle"));
  Advance(1min);
  EXPECT_TRUE(WaitForCommand("reboot"));
}

TEST_F(Options, TheIpStatusComesFromIfconfigOrTimesOut) {
  SendOption(IP_STATUS_REQ, Bytes{1, 0});
  // The first two bytes repeat the request and the third is a status: 0 comes with text, 5 while
  // another read-out is running, and 2 when card 2 has stayed silent for two seconds.
  EXPECT_THAT(Text(AwaitOption(IP_STATUS_CFM)),
              testing::AllOf(testing::StartsWith("\1||eth0"), HasSubstr(kServerAddress)));
  EXPECT_EQ(Text(AskOption(IP_STATUS_REQ, Bytes{3, 0})), "\3|\2|");
  SendOption(IP_STATUS_REQ, Bytes{1, 2});
  EXPECT_EQ(Text(AskOption(IP_STATUS_REQ, Bytes{1, 0})), "\1|\5|");
  Advance(2s);
  EXPECT_EQ(Text(AwaitOption(IP_STATUS_CFM)), "\1\2\2|");

  Neighbour& card = Script(QAP_IF_MR_PROCESS_ID);
  SendOption(IP_STATUS_REQ, Bytes{1, 4});
  const Signal forwarded = card.Take(SYSTEM_OPTION_PRIMITIVE, IP_STATUS_READ_req);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded.header().DstCardNo, 4);
  card.Send(NewSignal(wire::AsBytes(std::string(1500, 'x'))), SYSTEM_OPTION_PROCESS_ID,
            MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_CARD_IP_STATUS_ind);
  // Three leading bytes, 1020 of the 1500 characters and a NUL make 1024.
  EXPECT_EQ(Text(AwaitOption(IP_STATUS_CFM)), "\1\4|" + std::string(1020, 'x') + "|");
}

// The replaced ifconfig counts its runs in /tmp/runs, and run n waits for /tmp/go followed by n,
// so the test decides when each run ends.
TEST_F(Options, EachIpStatusReadOutGetsItsOwnOutput) {
  // The first run writes a longer first line and ends after the second run has begun.
  ReplaceCommand("/sbin/ifconfig",
                 "n=$(($(cat /tmp/runs 2>/dev/null || echo 0) + 1)); echo $n >/tmp/runs\n"
                 "if [ $n = 1 ]; then echo 'first run, a longer line'; else echo second; fi\n"
                 "while [ ! -e /tmp/go$n ]; do sleep 0.01; done; echo end $n");
  SendOption(IP_STATUS_REQ, Bytes{1, 0});
  ASSERT_TRUE(RunUntil([] { return ::FileExists("/tmp/runs"); }));
  Advance(2s);
  EXPECT_EQ(Text(AwaitOption(IP_STATUS_CFM)), "\1|\2|");
  SendOption(IP_STATUS_REQ, Bytes{1, 0});
  ASSERT_TRUE(RunUntil([] { return ::ReadFile("/tmp/runs") == "2\n"; }));
  ASSERT_TRUE(::WriteFile("/tmp/go1", ""));
  // The first run was already answered with a timeout, yet its output still comes when it ends.
  // The second output must hold nothing left over from the longer first line.
  EXPECT_EQ(Text(AwaitOption(IP_STATUS_CFM)), "\1||first run, a longer line\nend 1\n|");
  ASSERT_TRUE(::WriteFile("/tmp/go2", ""));
  EXPECT_EQ(Text(AwaitOption(IP_STATUS_CFM)), "\1||second\nend 2\n|");
}

TEST_F(Options, AToolGetsOnlyAHostNameAndLosesNoOutput) {
  ReplaceCommand("/usr/bin/nslookup", "seq 10000 10400");
  ReplaceCommand("/sbin/ifconfig", "echo shown");
  // The dash, the semicolon, the empty name and the code 7 run nothing, yet they get the same 0 as
  // an accepted request; the recorded commands at the end tell them apart. Code 4 runs without its
  // argument.
  for (const char* request : {"\3-f|", "\3a;b|", "\3|", "\7host|", "\4down|"})
    EXPECT_EQ(AskOption(DIAGNOSE_REQ, Payload(request)), Bytes{0});
  DiagnoseOutput("shown\n");
  AskOption(DIAGNOSE_REQ, Payload("\3pbx.example|"));
  // 10000 to 10400 are 401 lines of five digits and a newline, 2406 bytes that must arrive
  // complete.
  EXPECT_EQ(DiagnoseOutput("10400\n").size(), 401U * 6);
  EXPECT_THAT(RecordedCommands(), testing::ElementsAre("ifconfig eth0", "nslookup pbx.example"));
}

TEST_F(Options, PingRepliesComeLineByLineWhileOtherRequestsAreServed) {
  // The literal is split because \112 would be read as a single octal escape.
  AskOption(DIAGNOSE_REQ, Payload("\1"
                                  "127.0.0.1|"));
  std::string output = DiagnoseOutput("icmp_seq=1 ");
  // Asked after the first reply and before the summary, so the answer comes while ping is still
  // running.
  EXPECT_EQ(AskOption(SUBSCRIPTION_READ_REQ), Bytes{'W'});
  output += DiagnoseOutput("rtt ");
  EXPECT_EQ(Count(output, "bytes from 127.0.0.1"), 5U) << output;
  EXPECT_THAT(output, HasSubstr("5 packets transmitted, 5 received"));
}

}  // namespace
}  // namespace test
