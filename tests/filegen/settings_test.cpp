// The settings report of a whole run against scripted answers: what each section writes, the walks over
// shelves and SIP keys, the warnings, and that no password reaches a delivered file.
#include <gmock/gmock.h>

#include <regex>

#include "proto/rfp_auto_reset.h"
#include "tests/filegen/scripted_system.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Lets the generator make a complete system-logs run for each test and then searches the delivered
// files for the expected text. The Script functions here overwrite answers that ScriptSystem has
// registered, so they must run after it and before the run is started. A run counts as finished
// when the first status arrives. The SettingsReport tests share one set-up of three shelves, while
// the others build their own ScriptedRun to hold back an answer, report an error or put files in
// place first.
constexpr uint8_t kShelves = 3;

// Each distinct, so that a leak shows which one.
constexpr const char* kSecrets[] = {"Sip-Secret-7", "Ldap-Secret-7", "Tap-Secret-7", "Smtp-Secret-7",
                                    "Rpc-Secret-7"};

// Wraps a single answer. The writer may be a named one or a temporary at the end of a chain, since
// its bytes are taken before the call returns.
std::vector<ScriptedAnswer> One(EmdSubEvent sub_event, const wire::Writer& out) {
  return {{sub_event, out.ToBytes()}};
}

// The texts that only the settings sections read.
void ScriptSettings(ScriptedRun& run) {
  run.responders[SystemOptionsEvent << 8 | 0x53] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(0).u8(1);
    // The report shows the first code as CFU enable and the third as CFU disable; the order of the
    // texts decides which is which.
    for (const char* code : {"*21*$#", "*21*", "#21#", "**3", "**8", "**5$"}) out.text(code);
    return One(0x54, out);
  };
  run.responders[SystemOptionsEvent << 8 | 0x56] = [](EmdSubEvent, ByteView payload) {
    const uint8_t item = payload[0];
    const std::string value = item == 5 ? kSecrets[1] : Format("value%d", item);
    // The second byte says whether another item follows: 1 up to item 11 and 0 for item 12, which
    // ends the chain after thirteen items. Item 5 carries the LDAP password, which the report must
    // mask.
    return One(0x57, wire::Writer{}.u8(0).u8(item < 12).u8(item).text(value));
  };
  run.responders[SIP_EVENT << 8 | 0x22] = [](EmdSubEvent, ByteView payload) {
    const std::string key{wire::TextUpToNul(payload)};
    // Only keys whose value matters are listed; any other is answered with "1". The address as
    // default domain and the 30 seconds for registration each bring a warning that a test below
    // expects.
    const std::map<std::string, std::string> values = {{"sip.auth.password", kSecrets[0]},
                                                       {"sip.defaultdomain", "10.0.0.1"},
                                                       {"sip.proxy.domain", "proxy.example.com"},
                                                       {"sip.registration_expire", "30"}};
    const auto found = values.find(key);
    return One(0x23, wire::Writer{}.u8(0).text(key).text(found == values.end() ? "1" : found->second));
  };
  run.responders[SystemOptionsEvent << 8 | 0x59] = [](EmdSubEvent, ByteView) {
    return One(0x5A, wire::Writer{}.u8(0).text("rpcuser").text(kSecrets[4]));
  };
  run.responders[SystemOptionsEvent << 8 | 0x2A] = [](EmdSubEvent, ByteView) {
    return One(0x2B, wire::Writer{}.u8(0).u8(1).u8(39).text("ntp.example.com").text("CET-1CEST"));
  };
  run.responders[InstallationInfoEvent << 8 | 0x23] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(7).le16(25);
    // The password is the eighth text, and the empty ones before it hold its place. The 7 written
    // above comes back in the report as "Every 7 days".
    for (const char* text : {"smtp.example.com", "reporter", "", "", "", "", "", kSecrets[3]}) out.text(text);
    return One(0x25, out);
  };
  run.responders[SystemOptionsEvent << 8 | 0x92] = [](EmdSubEvent, ByteView) {
    return One(0x93, wire::Writer{}.u8(2).u8(15));
  };
  run.responders[SystemOptionsEvent << 8 | 0xBC] = [](EmdSubEvent, ByteView) {
    return One(0xBD, wire::Writer{}.u8(2).u8(5).u8(24).u8(0x01).text("Enter extension").text("Again"));
  };
}

// Shelf 1's card has no address yet and no netmask; shelf 2 finds its name servers itself but has none.
void ScriptNetwork(ScriptedRun& run) {
  // Replaces the answer of ScriptWalkedSettings, which gives every shelf the same static address.
  // Each answer still names its shelf, as the walk needs that to go on.
  run.responders[SystemOptionsEvent << 8 | 0x88] = [](EmdSubEvent, ByteView payload) {
    const uint8_t shelf = payload[0];
    wire::Writer out;
    out.u8(shelf).u8(0).u8(0);
    if (shelf == 1) {
      // Four texts only: with no address and no netmask but STATIC, this shelf causes both the
      // warning about the unreadable address and the one about the netmask.
      for (const char* text : {"", "192.168.0.1", "", "STATIC"}) out.text(text);
    } else if (shelf == 2) {
      for (const char* text :
           {"192.168.0.12", "192.168.0.1", "255.255.255.0", "Static", "AUTOMATIC", "lan", ""})
        out.text(text);
    } else {
      // Gateway and netmask are empty here too, but the address comes from DHCP, so no gateway
      // warning may follow.
      for (const char* text : {"192.168.0.13", "", "", "dhcp"}) out.text(text);
    }
    return One(0x89, out);
  };
}

// TAP on shelf 2's port; each walked request is noted with its shelf.
void ScriptSerialPorts(ScriptedRun& run, std::vector<std::string>& walk) {
  // The responders hold a reference to `walk`, so the vector must stay in place for as long as the
  // run is served.
  run.responders[SystemOptionsEvent << 8 | 0xB0] = [&walk](EmdSubEvent, ByteView payload) {
    walk.push_back(Format("RS232 %d", payload[0]));
    wire::Writer out;
    // The report builds "9600,8,1,N" and "(0012)" from these fields. The last byte chooses the
    // protocol: 2 on shelf 2 is shown as TAP 1.8, and 0 on the others as Standard EMD.
    out.bytes(payload.first(3))
        .u8(0)
        .le16(0x12)
        .u8('8')
        .u8('1')
        .u8('N')
        .u8(1)
        .u8(0)
        .u8(payload[0] == 2 ? 2 : 0);
    return One(0xB1, out.text("9600"));
  };
  run.responders[SystemOptionsEvent << 8 | 0xB2] = [&walk](EmdSubEvent, ByteView payload) {
    walk.push_back(Format("TAP %d", payload[0]));
    // A block of 53 bytes with fixed offsets comes before the texts. Its first three bytes repeat
    // the request, and whatever is not set below stays zero.
    Bytes fields(53, 0);
    std::copy_n(payload.begin(), 3, fields.begin());
    fields[5] = 1;    // CR
    fields[27] = 20;  // more handsets at once than it serves
    fields[28] = 1;
    // Bytes 45 to 48 hold two 16-bit values, which the report shows as 300 for the session and 600
    // for the log on time.
    wire::Writer{MutableBytes{fields}.subspan(45, 4)}.le16(300).le16(600);
    // 'P' with 4 in the next byte is reported as a position in the text string, position 4.
    fields[51] = 'P';
    fields[52] = 4;
    wire::Writer out;
    out.bytes(fields);
    // The sixth text is the TAP password. The 26 response texts follow it, numbered from 0, so
    // "text 0" belongs to code 111 and "text 25" to code 517.
    for (const char* text : {"00", "E", "s", "*9", "PG1", kSecrets[2]}) out.text(text);
    for (int code = 0; code < 26; ++code) out.text(Format("text %d", code));
    return One(0xB3, out);
  };
  run.responders[StatisticEvent << 8 | 0xF2] = [&walk](EmdSubEvent, ByteView payload) {
    walk.push_back(Format("TAP statistics %d", payload[0]));
    // The request is only noted and stays unanswered; the run has to go on to shelf 3 all the
    // same.
    return std::vector<ScriptedAnswer>{};
  };
}

// Answers that come once for each shelf, each naming its shelf.
void ScriptShelves(ScriptedRun& run) {
  auto hardware = std::make_shared<ScriptedHardware>();
  // The added shelves take the default values, so all three are alike except for the number they
  // are sent with.
  hardware->shelves.resize(kShelves);
  ScriptHardware(run, hardware);
}

// Lets the expectations be written with plain line feeds, although the delivered text has carriage
// returns too.
std::string WithoutCr(const std::string& text) { return std::regex_replace(text, std::regex{"\r"}, ""); }

// Each test gets a finished run of its own, made in SetUp. If the run does not finish, the
// assertion there fails and the test body is skipped.
class SettingsReport : public testing::Test {
 protected:
  void SetUp() override {
    // The general answers come first, as the scripts after them replace some of these, such as the
    // shelf count, the addresses and the serial ports.
    ScriptSystem(run_);
    ScriptShelves(run_);
    ScriptSettings(run_);
    ScriptNetwork(run_);
    ScriptSerialPorts(run_, walk_);
    // Started only when all answers are in place. The clock then moves five seconds at each quiet
    // moment, so five minutes take about 60 steps instead of 300.
    run_.StartSystemLogs();
    // The other shelves send no engineering archive: the run waits its five minutes for them.
    ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{1000},
                              std::chrono::seconds{5}))
        << run_.Progress();
  }

  std::string Delivered(std::string_view name) const {
    // The match is on the end of the name, because delivered names carry a prefix.
    const TransferredFile* file = run_.File(name);
    EXPECT_TRUE(file) << name;
    // A missing file is noted as a failure and gives an empty text, so the checks that follow fail
    // as well instead of reading through a null pointer.
    return file ? WithoutCr(file->content) : "";
  }

  ScriptedRun run_;
  // The walked serial port requests in the order in which they came, written by the responders of
  // ScriptSerialPorts.
  std::vector<std::string> walk_;
};

TEST_F(SettingsReport, WritesTheSettingsSectionsWithEverySecretMasked) {
  // If the supervision timer had run out, some request would have been left hanging, even if the
  // report looked complete.
  EXPECT_FALSE(run_.Traced("Back ground timer run out")) << run_.Progress();
  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration,
              HasSubstr("SIP User feature Code: \nCFU enable: \"*21*$#\" \nCFU disable: \"#21#\" \n\n"));
  EXPECT_THAT(configuration, HasSubstr("Time zone: \"CET-1CEST\"  \n\n"));
  EXPECT_THAT(configuration, HasSubstr("XML-RPC username: 'rpcuser', password: ***** \n"));
  // This mask has six stars, while the other passwords have five.
  EXPECT_THAT(configuration, HasSubstr("SMTP password            :******\n"));
  EXPECT_THAT(configuration, HasSubstr("Automatic e-mail sending :Every 7 days \n"));
  EXPECT_THAT(
      configuration,
      HasSubstr("Voice encryption is mandatory ON, and if encryption of voice is not possible then call will "
                "be terminated. \n"));
  EXPECT_THAT(configuration, HasSubstr("Text for re-enter DN/local number: Again \n\n\n"));

  // Thirteen phone-book items, each asked for by the one before.
  EXPECT_EQ(run_.Count(SystemOptionsEvent, 0x56), 13u);
  EXPECT_THAT(configuration, HasSubstr("Phone book configuration: \nSource: value0 \n"));
  EXPECT_THAT(configuration, HasSubstr("LdapBindPassword: ***** \nLdapBase: value6 \n"));
  EXPECT_THAT(configuration, HasSubstr("LdapInterval: value12 \n\n"));

  // Every key once, a blank line after each fifth.
  EXPECT_EQ(run_.Count(SIP_EVENT, 0x22), 54u);
  // A key, blanks, a colon, the value and a closing blank. regex_match takes the whole line, so a
  // line with anything before the key is not counted.
  const std::regex sip_line{"sip\\.[a-z0-9_.]+ +: .* "};
  int lines = 0;
  for (const std::string_view line : Split(configuration, '\n'))
    lines += std::regex_match(line.begin(), line.end(), sip_line);
  EXPECT_EQ(lines, 54);
  // Keys are padded to 33 columns. The masked password line has the same form and is one of the 54
  // counted above.
  EXPECT_THAT(configuration, HasSubstr(Format("%-33s : ***** \n", "sip.auth.password")));
  EXPECT_THAT(configuration, HasSubstr(Format("%-33s : 1 \n\n", "sip.dtmf.info")));

  // Looks through every delivered file and not just the configuration, then through the traces,
  // since a password could slip out by either way.
  for (const auto& [number, file] : run_.files) {
    for (const char* secret : kSecrets) EXPECT_THAT(file.content, Not(HasSubstr(secret))) << file.name;
  }
  for (const std::string& trace : run_.traces) {
    for (const char* secret : kSecrets) EXPECT_THAT(trace, Not(HasSubstr(secret)));
  }
}

TEST_F(SettingsReport, WalksTheSerialPortsShelfByShelfAndTheTapPortOnce) {
  // The order is the point: the TAP settings and their statistics are asked for as soon as shelf 2
  // turns out to use TAP, before shelf 3, and for no other shelf.
  EXPECT_EQ(walk_, (std::vector<std::string>{"RS232 1", "RS232 2", "TAP 2", "TAP statistics 2", "RS232 3"}));
  const std::string configuration = Delivered("configuration.txt");
  EXPECT_THAT(configuration,
              HasSubstr("Shelf: 1, CPU card, Port 1: RS232 settings:   9600,8,1,N  CTS/RTS  Don't "
                        "init modem   Standard EMD   (0012)\nTelocator Alphanumeric Protocol "
                        "setting is only shown, if TAP protocol is chosen\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Shelf: 2, CPU card, Port 1: RS232 settings:   9600,8,1,N  CTS/RTS  Don't "
                        "init modem   TAP 1.8   (0012)\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Telocator Alphanumeric Protocol setting for CPU card on shelf 2: \nEnd Of "
                        "Line char: CR (0x0D),   response codes is OFF \n"));
  EXPECT_THAT(configuration,
              HasSubstr("Max session per login: 300, Max log on time: 600 [Both: Not supported] \n"));
  EXPECT_THAT(configuration, HasSubstr("Start type of CBN:   position in text string , position is 4 \n"));
  // The script offers 20 handsets at once, but the report must give the limit of 3.
  EXPECT_THAT(configuration, HasSubstr("up to 3 handsets simultaneous"));
  EXPECT_THAT(configuration, HasSubstr("  Password: '*****'  [Password is not supported]\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Response code 111: 'text 0'  [Just a few of texts (111-517) are in use]\n"
                        "Response code 112: 'text 1'\n"));
  EXPECT_THAT(configuration, HasSubstr("Response code 517: 'text 25'\n\n"));
}

TEST_F(SettingsReport, WarnsOfNetworkAndSipSetUpsThatCauseTrouble) {
  const std::string configuration = Delivered("configuration.txt");
  // An address that is missing is replaced by a remark, while the gateway of the same answer is
  // still written.
  EXPECT_THAT(configuration, HasSubstr("Shelf: 1,  CPU card     Can't read IP address from card.Gateway: "
                                       "\"192.168.0.1\", STATIC assigned IP Address, \n\n\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Shelf: 3,  CPU card     IP address setting: \"192.168.0.13\", IP Address "
                        "assigned by dhcp, \n\n\n"));
  EXPECT_THAT(configuration,
              HasSubstr("Shelf: 2,  CPU card :IP Status: \neth0  Link encap:Ethernet\n  RX bytes:1200 "
                        "(1.1 KiB) \n\n"));
  // The IP status is asked for on every shelf, also on shelf 1, which has no address.
  EXPECT_EQ(run_.Count(SystemOptionsEvent, 0x9C), kShelves);

  const std::string warnings = Delivered("Warnings.txt");
  for (const char* warning : {
           "Can't read IP address from CPU card in shelf 1 - Please check LAN cabling & switches \n",
           "IP address assign STATIC, and Netmask is not configured \n",
           "The current configuration of NTP, DHCP and DNS can result in wrong time \n",
           "A sip.registration_expire value of 30 seconds, may give problems some not so fast IPBXs.\n",
           "Using an IP address and not a name in 'Default Domain' disables the Proxies! \n",
           "then 'Default Domain' must be a name, it can NOT be an IP address (xxx.xxx.xxx.xxx)\n",
           "You can NOT use repeaters (WRFP) when voice encryption is enabled \n",
           "Do you really need Authentication check on incoming calls ?",
       })
    EXPECT_THAT(warnings, HasSubstr(warning));
  // Both static shelves have a gateway, and shelf 3, which has none, gets its address from DHCP.
  EXPECT_THAT(warnings, Not(HasSubstr("Gateway is not configured")));
}

// An answer of the phone-book chain that is slow or lost holds the run until the supervision asks again;
// whether the first answer still comes or not, the section is written once and in order.
TEST(Phonebook, AnItemAskedAgainByTheSupervisionIsWrittenOnce) {
  // An item in the middle of the chain, LdapBase in the report, so that lines before and after it
  // show whether the order holds.
  constexpr uint8_t kHeldItem = 6;
  const std::string section =
      "Phone book configuration: \nSource: value0 \nCsvEncoding: value1 \nCsvNumberFields: value2 \n"
      "LdapUri: value3 \nLdapBindUser: value4 \nLdapBindPassword: ***** \nLdapBase: value6 \n"
      "LdapFilter: value7 \nLdapAttributes: value8 \nLdapNumberAttribute: value9 \n"
      "LdapAttributeNames: value10 \nLdapPrefixes: value11 \nLdapInterval: value12 \n\n";
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "slow answer" : "lost answer");
    ScriptedRun run;
    ScriptSystem(run);
    ScriptSettings(run);
    // Copied before the entry is replaced, because the new responder passes on to it everything
    // that it does not hold back.
    const Responder answer = run.responders[SystemOptionsEvent << 8 | 0x56];
    // `held` lives inside the responder and keeps its value from call to call. Only the first
    // request for item 6 stays unanswered; the repeated one is answered as usual.
    run.responders[SystemOptionsEvent << 8 | 0x56] = [answer, held = false](EmdSubEvent sub_event,
                                                                            ByteView payload) mutable {
      if (payload[0] != kHeldItem || held) return answer(sub_event, payload);
      held = true;
      return std::vector<ScriptedAnswer>{};
    };
    run.StartSystemLogs();
    // The run stands still here until the clock, moved 20 seconds at a time, reaches the
    // supervision. Its trace marks the moment at which a late answer can be sent.
    ASSERT_TRUE(run.RunUntil([&] { return run.Traced("Back ground timer run out"); },
                             std::chrono::seconds{1000}, std::chrono::seconds{20}))
        << run.Progress();
    if (late) {
      // The same bytes that the script gives for item 6, with 1 for more to follow. With the
      // repeated request answered too, the generator gets this item twice.
      const Bytes item = wire::Writer{}.u8(0).u8(1).u8(kHeldItem).text("value6").ToBytes();
      run.AnswerLate(SystemOptionsEvent, 0x56, 0x57, item);
    }
    ASSERT_TRUE(run.RunUntil([&] { return !run.statuses.empty(); }, std::chrono::seconds{1000},
                             std::chrono::seconds{20}))
        << run.Progress();
    const TransferredFile* configuration = run.File("configuration.txt");
    ASSERT_TRUE(configuration);
    const std::string text = WithoutCr(configuration->content);
    const size_t first = text.find("Phone book configuration");
    // The heading found first must begin the complete section, so a section broken off and started
    // anew does not pass.
    EXPECT_EQ(text.find(section), first);
    EXPECT_EQ(text.find("Phone book configuration", first + 1), std::string::npos);
    // Looks for a second line of the held item anywhere in the file, also outside the section.
    EXPECT_EQ(text.find("LdapBase: ", text.find("LdapBase: ") + 1), std::string::npos);
  }
}

// A card that answers its status with an error ends the walk over the shelves; on the last shelf the run
// still goes on at once, and does not wait for its supervision. The server's own failure carries no text.
TEST(IpStatus, AnErrorOnTheLastShelfStillLetsTheRunGoOn) {
  struct Case {
    std::string text;
    const char* line;
  };
  // The length covers the whole answer: two bytes of shelf and card, the error byte, and the text
  // with its closing zero. The 26 characters of the first case give 2 + 1 + 26 + 1 = 30, and the
  // empty text gives 4.
  const Case cases[] = {
      {"eth0  Link encap:Ethernet\n", "IP STATUS rec. len 30, error 4, shelf 1, card 0 \r\n"},
      {"", "IP STATUS rec. len 4, error 4, shelf 1, card 0 \r\n"},
  };
  for (const Case& c : cases) {
    ScriptedRun run;
    ScriptSystem(run);
    run.responders[SystemOptionsEvent << 8 | 0x9C] = [&](EmdSubEvent, ByteView payload) {
      wire::Writer out;
      // The third byte is the error; 4 takes the place of the 0 that ScriptWalkedSettings sends.
      out.bytes(payload.first(2)).u8(4).text(c.text);
      return One(0x9D, out);
    };
    run.StartSystemLogs();
    ASSERT_TRUE(run.RunUntil([&] { return !run.statuses.empty(); }, std::chrono::seconds{300}))
        << run.Progress();
    // Without this check a run that was freed only by its supervision could still finish within
    // the limit and pass.
    EXPECT_FALSE(run.Traced("Back ground timer run out")) << run.Progress();
    EXPECT_EQ(run.Count(SystemOptionsEvent, 0x88), 1u);
    const TransferredFile* configuration = run.File("configuration.txt");
    ASSERT_TRUE(configuration);
    // Compared with the text as delivered, so the expected lines end in a carriage return and a
    // line feed.
    EXPECT_THAT(configuration->content, HasSubstr(c.line));
  }
}

// The two restart settings of the wired base stations follow the outgoing line prefix.
TEST(AutomaticRestart, FollowsTheLinePrefixWithEachFlaggedBaseStationOnce) {
  // Reported as "Each week on Mondays at 07:05": weekday 8 comes out as Monday, and hour and
  // minute are padded to two digits.
  RfpAutoResetB fixed_time{
      .enabled = 1, .minute = 5, .hour = 7, .weekday = 8, .period = RfpAutoResetB::kWeekly};
  // The numbers include 0, the neighbours 63 and 64, and 510 with 511, so a flag read one place
  // off changes the list.
  for (const size_t rfp : {0, 3, 9, 63, 64, 100, 200, 300, 400, 510, 511}) fixed_time.selected[rfp] = 1;
  RfpAutoResetC without_traffic{.enabled = 1, .all = 1};
  without_traffic.hours = 30;
  // Both files hold the plain bytes of their structures and are in place before ScriptedRun starts
  // the generator.
  WriteFile(kRfpAutoResetBPath, std::string{wire::AsText(wire::BytesOf(fixed_time))});
  WriteFile(kRfpAutoResetCPath, std::string{wire::AsText(wire::BytesOf(without_traffic))});
  ScriptedRun run;
  ScriptSystem(run);
  run.StartSystemLogs();
  ASSERT_TRUE(run.RunUntil([&] { return !run.statuses.empty(); }, std::chrono::seconds{300}))
      << run.Progress();
  const TransferredFile* configuration = run.File("configuration.txt");
  ASSERT_TRUE(configuration);
  // One continuous piece of text, so that it also checks that the two settings come directly after
  // the line prefix, in this order and with nothing between.
  EXPECT_THAT(
      WithoutCr(configuration->content),
      HasSubstr("Outgoing line prefix: Not configured  \n \n"
                "Automatic restart of base stations on fixed day & time is enabled Each week on Mondays "
                "at 07:05 RFP numbers:  0,  3,  9,  63,  64,  100,  200,  300,  400,  510,  511, \n"
                "Function for resetting a base station after 30 hours without traffic is enabled "
                "for:Enabled for all RFPs \n \n \n"));
}

}  // namespace
}  // namespace test
