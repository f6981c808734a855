// webmgrd's commands of the system, settings, statistics, base-station, trace and messaging pages against a
// scripted EMD service: what each sends, and how it reads the answers.
#include <crypt.h>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "tests/webmgr/emd_frames.h"
#include "tests/webmgr/web_cgi.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

// With -e, jq exits 0 when it has printed a value other than null and false. Empty text is
// therefore not JSON here, though plain jq would exit 0 for it.
bool IsJson(const std::string& text) {
  Program jq{{"jq", "-e", "."}};
  jq.Type(text);
  jq.CloseInput();
  return jq.Wait() == 0;
}

// The fixture runs webmgrd alone, and the test itself is the server at the far end of link_. Each
// webui_cgi process carries one command to the daemon.
class WebCommands : public ScriptedEmdLink {
 protected:
  WebCommands() : ScriptedEmdLink({"webmgrd"}) {}

  // The command's one request, answered with `answer`; the JSON that the CGI printed.
  std::string Exchange(const std::string& command, const std::string& expected_request,
                       const std::string& answer) {
    // The order matters: the CGI must be running before there is a request to read, and its output
    // is complete only after the daemon has been answered. The answer may be several frames joined
    // together, or empty for a command that replies without waiting for the server.
    Program cgi{{"webui_cgi", command}};
    EXPECT_EQ(Request(), expected_request) << command;
    EXPECT_TRUE(link_.Send(answer));
    return Body(cgi);
  }
};

// All cases run against one daemon and one link, so a request too many in one case would turn up
// as the wrong request in the next.
TEST_F(WebCommands, SettingsGoOutAsTheirPayloadsAndTheAnswersReadAsJson) {
  struct Case {
    std::string command;
    // The whole frame as Request() returns it: four header bytes that begin with the two message
    // numbers, then the payload.
    std::string request;
    std::string answer;
    // Compared byte for byte, spacing and a trailing newline included, because the commands differ
    // in both.
    std::string json;
  };
  // The inputs sit on edges. A five-digit prefix goes out cut to four. The date 2015-03-12
  // 14:05:09 travels as decimal digits in hex, in the order 15 20, day, month, time, with ~3A for
  // the colon that would otherwise split the argument. Ringing time 600 becomes 60, and an answer
  // without that byte reads as 0. In lanrfpsave the sixth number, 8, moves to third place. A
  // geteng text field of 127 bytes instead of 128 is a format error, and stored secrets come back
  // as empty values.
  const Case cases[] = {
      {"setoutgprefix:12345", Emd(0x24, 0x23, wire::Writer{}.text("1234")),
       Emd(0x24, 0x24, wire::Writer{}.u8(0)), "{\"error\": \"none\"}"},
      {"getoutgprefix", Emd(0x24, 0x21), Emd(0x24, 0x22, wire::Writer{}.text("1234")),
       "{\"error\": \"none\", \"prefix\": \"1234\"}"},
      {"setdatetime:2015-03-12:14~3A05~3A09",
       Emd(0x24, 0x2F, wire::Writer{}.u8(0x15).u8(0x20).u8(0x12).u8(0x03).u8(0x14).u8(0x05).u8(0x09)),
       Emd(0x24, 0x30, wire::Writer{}.u8(1)), "{\"error\": \"invalid_date_and_time\"}"},
      {"setntpconfig:0:3:pool:CET", Emd(0x24, 0x29, wire::Writer{}.le32(0)),
       Emd(0x24, 0x2B, wire::Writer{}.u8(0).u8(0).u8(3).text("").text("")),
       "{\"error\": \"none\", \"enabled\": \"0\", \"time_zone\": \"3\", \"ntp_server\": \"\", "
       "\"posix_string\": \"\"}"},
      {"setringingmode:S:600", Emd(0x24, 0x27, wire::Writer{}.u8('S').u8(60)),
       Emd(0x24, 0x28, wire::Writer{}.u8(2)), "{\"error\": \"error_receiving_set_ringing_mode_confirm:2\"}"},
      {"getringingmode", Emd(0x24, 0x25), Emd(0x24, 0x26, wire::Writer{}.u8('S')),
       "{\"error\": \"none\", \"ringing_mode\": \"S\", \"ring_time\": \"0\"}"},
      {"changesiopass:" + std::string(31, 'a') + ":" + std::string(31, 'a') + ":old",
       Emd(0x24, 0x3A, wire::Writer{}.text(std::string(31, 'a')).text(std::string(31, 'a')).text("old")),
       Emd(0x24, 0x3B, wire::Writer{}.u8(1)), "{\"error\": \"none\", \"OK\": \"1\"}"},
      {"settracefilter:1:0:-1", Emd(0x33, 0x20, wire::Writer{}.u8(1).le32(0)),
       Emd(0x33, 0x21, wire::Writer{}.u8(4)), "{\"error\": \"Invalid Local Number.\"}"},
      {"settracelevel:17", Emd(0x33, 0x27, wire::Writer{}.u8(1)), Emd(0x33, 0x28, wire::Writer{}.u8(0)),
       "{\"error\": \"none\"}"},
      {"qsfConfigGetReq:sip.auth.password", Emd(0x38, 0x54, wire::Writer{}.text("sip.auth.password")),
       Emd(0x38, 0x55, wire::Writer{}.u8(1).text("secret")),
       "{\"error\": \"none\", \"founded\": \"1\", \"value\":\"\"}"},
      {"seteng:1:0123456789", Emd(0x38, 0x50, wire::Writer{}.u8(1).fixed_text("0123456789", 128).fill(11)),
       Emd(0x38, 0x51, wire::Writer{}.u8(0)), "{\"error\":\"none\"}"},
      {"geteng", Emd(0x38, 0x52, wire::Writer{}.u8(0)),
       Emd(0x38, 0x53, wire::Writer{}.u8(1).fixed_text("x", 127)), "{\"error\": \"Invalid packed format\"}"},
      {"lanrfpsave:7:Hall:3:4:5:6:7:8:9:10",
       Emd(0x38, 0x28,
           wire::Writer{}.le16(7).fixed_text("Hall", 26).u8(3).u8(4).u8(8).u8(5).u8(6).u8(7).u8(9).u8(10)),
       Emd(0x38, 0x29, wire::Writer{}.le16(7).u8(0)),
       "{\"error\":\"none\", \"rfpno\":\"7\", \"status\":\"0\"}"},
      {"setrfpfreqband:5:2", Emd(0x30, 0x30, wire::Writer{}.le16(5).u8(2)),
       Emd(0x30, 0x31, wire::Writer{}.le16(5).u8(1)),
       "{\"error\": \"error_setting_rfp_freq_band: RFP not present.\"}\n"},
      {"setsmtppassword:12345678", Emd(0x34, 0x26, wire::Writer{}.text("12345678").u8(0).u8(0).u8(0)),
       Emd(0x34, 0x29, wire::Writer{}.u8(0)), "{\"error\": \"none\"}"},
      {"getphonebook:5", Emd(0x24, 0x56, wire::Writer{}.u8(5)),
       Emd(0x24, 0x57, wire::Writer{}.u8(0).u8(0).u8(5).text("ldap secret")),
       "{\"error\": \"none\", \"errors\": \"0\", \"more\": \"0\", \"dataTypes\": \"5\", \"data\": \"\"}"},
      {"writeprovisioning:static:60:255:255:x:1:http~3A//p:fw",
       Emd(0x24, 0xAA, wire::Writer{}.u8(2).le16(60).u8(255).u8(255).u8(0).u8(1).text("http://p").text("fw")),
       Emd(0x24, 0xAB, wire::Writer{}.u8(0)), "{\"error\": \"none\", \"provis_error\": \"0\"}"},
  };
  for (const Case& c : cases) {
    const std::string json = Exchange(c.command, c.request, c.answer);
    // The command is printed on a mismatch because the loop would otherwise not tell which case
    // failed.
    EXPECT_EQ(json, c.json) << c.command;
    EXPECT_TRUE(IsJson(json)) << json;
  }
  // Refused without a word to the server; a password longer than its field is never cut.
  const std::string user = "adduser:00077~200123456:101:Ren:Desk:Rene:1234:S:allow:0:101:";
  // One input for each kind of refusal: an unknown choice, a missing argument, a path outside the
  // upload folder, a path that starts inside it but climbs out with .., and texts one character
  // past what fits. The 32 characters for changesiopass are one more than the 31 accepted above.
  for (const std::string& command :
       {std::string{"setsubscrstat:X"}, std::string{"getsysinfo:9"}, std::string{"qsfConfigGetReq"},
        std::string{"mohuploadfile:/etc/passwd"}, std::string{"mohuploadfile:/var/www/boa/html/upload/../x"},
        "changesiopass:" + std::string(32, 'a') + ":abc:old", "changesiopass:abc:abc:" + std::string(32, 'o'),
        "setxmlrpcpass:user:" + std::string(33, 'p'), user + std::string(62, 'p') + ":-:101:-:0:-:0:0:0:-"}) {
    Program cgi{{"webui_cgi", command}};
    EXPECT_THAT(Body(cgi), StartsWith("{\"error\": \"invalid_cgi_argument: ")) << command;
  }
  // 99 lies one below the lowest ringing time allowed, and a time out of range has its own message
  // instead of the general invalid_cgi_argument.
  Program ring{{"webui_cgi", "setringingmode:S:99"}};
  EXPECT_EQ(Body(ring), "{\"error\": \"Invalid ringing time[100-1200]ms.\"}\n");
}

// A save has to send fields that the page has no parameter for, so the daemon fills them from the
// block it kept from the last readtapsettings. Without the read first there would be nothing to
// take them from.
TEST_F(WebCommands, TheTapBlockOfTheLastReadGoesBackWithTheParametersInTheirPlaces) {
  wire::Writer block;
  // Byte i holds 100 + i, so a value seen later tells which offset it came from: 105 is offset 5
  // and 107 is offset 7.
  for (int i = 0; i < 53; ++i) block.u8(static_cast<uint8_t>(100 + i));
  block.at(12).u8('2');  // the log method, answered as a digit
  block.text("pre").text("fill").text("rep").text("nurse").text("sst");
  const std::string read = Exchange(
      "readtapsettings:1:2:3", Emd(0x24, 0xB2, wire::Writer{}.u8(1).u8(2).u8(3)), Emd(0x24, 0xB3, block));
  // The value 105 shows that eol_level is read from offset 5 of the answer, the same field that
  // parameter 2 fills in the save below.
  EXPECT_THAT(read, HasSubstr("\"eol_level\": \"105\""));
  EXPECT_THAT(read, HasSubstr("\"cbn_fill\": \"fill\""));
  std::string parameters = "savetapsettings";
  // Parameter n has the value n, so each byte of the request shows which parameter was put there.
  for (int i = 1; i <= 28; ++i) parameters += ":" + std::to_string(i);
  Program save{{"webui_cgi", parameters}};
  const std::string request = Request();
  // Four header bytes, a block of 52 and five texts of two digits and a zero byte each. The answer
  // had 53 bytes before its texts: its first byte is not sent back, so block byte n is at offset n
  // in the answer and at n - 1 in this payload.
  ASSERT_EQ(request.size(), 4u + 52 + 5 * 3);
  const std::string payload = request.substr(4);
  // The length is given because the zero byte in the middle would otherwise end the string.
  EXPECT_EQ(payload.substr(0, 3), std::string("\x01\x00\x01", 3));
  EXPECT_EQ(payload[5 - 1], 2);                       // p2 in block byte 5
  // 107 is the value from the answer, carried over untouched.
  EXPECT_EQ(payload[7 - 1], static_cast<char>(107));  // no parameter covers block byte 7
  // The answer holds the character '2' at offset 12, while the request wants the number 2. Sending
  // the character back unchanged would give 50.
  EXPECT_EQ(payload[12 - 1], 2);                      // the digit became its value
  EXPECT_EQ(payload[28 - 1], 26);                     // p26 in block byte 28
  // Parameters 22 to 25 and 28 are the five texts. Each \000 uses up the three digits an octal
  // escape may have, so the digits after it stay text.
  EXPECT_EQ(payload.substr(52), std::string("22\00023\00024\00025\00028\0", 15));
  // The save is answered with the same message as a read, block and texts included.
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xB3, block)));
  EXPECT_TRUE(IsJson(Body(save)));
}

TEST_F(WebCommands, TheSipWalkAsksKeyAfterKeyShowsNoPasswordAndNamesAKeyThatWasNotWritten) {
  Program read{{"webui_cgi", "getsipconfig"}};
  // The daemon asks for one key at a time and waits for its answer, so the server must reply
  // inside the loop or the walk stands still.
  for (int i = 0; i < 67; ++i) {
    const std::string request = Request();
    ASSERT_GT(request.size(), 5u);
    // The payload is the key and its closing zero byte: five bytes of the frame, with the four of
    // the header, are not part of the name.
    const std::string key = request.substr(4, request.size() - 5);
    // An answer for a key that was not asked for comes first and must be passed over. If it were
    // taken for the first key, every later value would be off by one.
    if (i == 0) {
      ASSERT_TRUE(link_.Send(Emd(0x37, 0x23, wire::Writer{}.u8(0).text("sip.other").text("x"))));
    }
    ASSERT_TRUE(link_.Send(Emd(0x37, 0x23, wire::Writer{}.u8(0).text(key).text("v-" + key))));
  }
  const std::string sip = Body(read);
  EXPECT_TRUE(IsJson(sip)) << sip;
  // Dots in a key become underscores in the JSON name, and underscores already there stay, so the
  // name cannot be turned back into the key by rule.
  EXPECT_THAT(sip, HasSubstr("\"sip_dtmf_rtp_payload_type\":\"v-sip.dtmf.rtp_payload_type\""));
  // The server did send v-sip.auth.password for this key; the daemon blanks the value before it
  // reaches the page.
  EXPECT_THAT(sip, HasSubstr("\"sip_auth_password\":\"\""));
  EXPECT_THAT(sip, HasSubstr("\"sip_localport\":\"v-sip.localport\""));

  std::string values;
  // The 13th value is "-", which leaves its key unwritten. That is the password, which the page
  // was never shown and so cannot give back; 67 values thus make 66 writes.
  for (int i = 1; i <= 67; ++i) values += i == 13 ? ":-" : ":" + std::to_string(i);
  Program write{{"webui_cgi", "setsipconfig" + values}};
  int writes = 0;
  for (int i = 0; i < 66; ++i) {
    const std::string request = Request();
    ASSERT_THAT(request, StartsWith(std::string{"\x37\x20"}));
    EXPECT_THAT(request, testing::Not(HasSubstr("sip.auth.password")));
    ++writes;
    // The status is 1 for sip.maxforwards and 0 for the others. The loop still expects all 66
    // writes, and the one refused is named in the final answer.
    ASSERT_TRUE(
        link_.Send(Emd(0x37, 0x21, wire::Writer{}.u8(request.find("sip.maxforwards") != std::string::npos))));
  }
  EXPECT_EQ(writes, 66);
  EXPECT_EQ(Body(write), "{\"error\": \"error_setting_sip_config: sip.maxforwards\"}\n");
  // Cutting at the last colon leaves 66 values for 67 keys, which is refused as a whole.
  Program short_of_one{{"webui_cgi", "setsipconfig" + values.substr(0, values.rfind(':'))}};
  EXPECT_EQ(Body(short_of_one), "{\"error\": \"invalid_cgi_argument: setsipconfig\"}\n");
}

TEST_F(WebCommands, ListsInSeveralAnswersMakeOneArray) {
  // Eleven IP base stations in three messages page as 10 + 1.
  const auto list = [](uint8_t last, int first, int count) {
    wire::Writer out;
    out.u8(last).le16(static_cast<uint16_t>(count));
    for (int i = 0; i < 4; ++i) {
      wire::Writer record;
      record.le16(static_cast<uint16_t>(first + i)).fill(11).fixed_text("Hall \"A\"", 26).fill(209 - 39);
      out.bytes(record.view());
    }
    return Emd(0x38, 0x21, out);
  };
  Program get{{"webui_cgi", "lanrfpsget"}};
  EXPECT_EQ(Request(), Emd(0x38, 0x20));
  // The last message fills four slots but counts three, so number 12 must not appear: 4 + 4 + 3
  // makes the eleven. The three messages go out in one write, so the daemon also has to split them
  // itself.
  ASSERT_TRUE(link_.Send(list(0, 1, 4) + list(0, 5, 4) + list(1, 9, 3)));
  const std::string first = Body(get);
  EXPECT_THAT(first, StartsWith("{\"error\":\"none\", \"more\":\"1\" , \"rfps\": [{\"no\": \"1\""));
  EXPECT_THAT(first, HasSubstr("Hall &quot;A&quot;"));
  EXPECT_TRUE(IsJson(first));
  // No request is expected here: the daemon answers from the entries left over from the first
  // command. Once they are used up, the next call gets an empty list and not an error.
  Program more{{"webui_cgi", "lanrfpsgetmore"}};
  EXPECT_THAT(Body(more), StartsWith("{\"error\":\"none\", \"more\":\"0\" , \"rfps\": [{\"no\": \"11\""));
  Program after{{"webui_cgi", "lanrfpsgetmore"}};
  EXPECT_EQ(Body(after), "{\"error\":\"none\", \"more\":\"0\" , \"rfps\": []}");

  // Active calls in answers flagged 0, 0 and 1.
  const auto calls = [](uint8_t flag, const char* dn) {
    wire::Writer out;
    out.fill(20).u8(flag).text("2026-01-01 10:00").le16(5).u8('I').u8(0).u8('D').u8(0).text(dn).text("N");
    return Emd(0x28, 0x29, out);
  };
  Program active{{"webui_cgi", "getacstat"}};
  EXPECT_EQ(Request(), Emd(0x28, 0x28));
  ASSERT_TRUE(link_.Send(calls(0, "101") + calls(0, "102") + calls(1, "103")));
  const std::string acs = Body(active);
  EXPECT_TRUE(IsJson(acs)) << acs;
  EXPECT_THAT(acs, HasSubstr("\"local_no\": \"103\""));
  // The array is closed once, after the third answer, not at the end of each message.
  EXPECT_THAT(acs, HasSubstr("}]}"));

  // An empty block of handset counters closes the list at once.
  EXPECT_EQ(Exchange("getnfromppstatmore:1:100:20", Emd(0x28, 0x46, wire::Writer{}.le16(1)),
                     Emd(0x28, 0x47, wire::Writer{}.le16(0).u8(0))),
            "{\"error\": \"none\", \"ppstat\":[]}");

  // An RFP with two handover records.
  Program rfp{{"webui_cgi", "getrfpstat:3"}};
  EXPECT_EQ(Request(), Emd(0x28, 0x20, wire::Writer{}.le16(3)));
  wire::Writer a;
  a.text("2026-01-01 00:00:00").text("2026-01-02 00:00:00").le16(3).u8(1).u8(0).fill(24);
  // Two records of a number and two counters, ten bytes each. The total hocoto is summed from them
  // by the daemon: 10 + 20 = 30.
  a.le16(4).le32(10).le32(1).le16(5).le32(20).le32(2);
  ASSERT_TRUE(link_.Send(Emd(0x28, 0x21, a)));
  EXPECT_EQ(Request(), Emd(0x28, 0x30, wire::Writer{}.le16(3)));
  wire::Writer b;
  b.text("2026-01-01 00:00:00").text("2026-01-02 00:00:00").le16(3).fill(42);
  ASSERT_TRUE(link_.Send(Emd(0x28, 0x31, b)));
  const std::string stats = Body(rfp);
  EXPECT_TRUE(IsJson(stats)) << stats;
  EXPECT_THAT(stats, HasSubstr("\"hocoto\": \"30\""));
  EXPECT_THAT(stats, HasSubstr("\"hosfrom\": [], \"hosto\": [{\"completed\": \"10\""));
}

TEST_F(WebCommands, AListThatTheAnswerCannotHoldEndsWithItsLastWholeObject) {
  // Sixty answers of eleven calls each, whose names escape to the longest name shown: far more than fits.
  const auto calls = [](uint8_t flag) {
    wire::Writer out;
    out.fill(20).u8(flag);
    for (int i = 0; i < 11; ++i) {
      out.text("2026-01-01 10:00:00")
          .le16(5)
          .u8('I')
          .u8(0)
          .u8('D')
          .u8(0)
          .text("101")
          .text(std::string(60, '"'));
    }
    return Emd(0x28, 0x29, out);
  };
  Program active{{"webui_cgi", "getacstat"}};
  EXPECT_EQ(Request(), Emd(0x28, 0x28));
  std::string answers;
  for (int i = 0; i < 60; ++i) answers += calls(i == 59 ? 1 : 0);
  ASSERT_TRUE(link_.Send(answers));
  const std::string acs = Body(active);
  // The message on failure shows the last 200 characters, where a bad cut would be. The min keeps
  // the start from going below zero when the answer is shorter.
  EXPECT_TRUE(IsJson(acs)) << acs.substr(acs.size() - std::min<size_t>(acs.size(), 200));
  EXPECT_THAT(acs, testing::EndsWith("}]}"));
  EXPECT_LT(acs.size(), 153600u);

  // So does a handover list of many messages.
  Program handovers{{"webui_cgi", "lanrfpgethandoverstat:1"}};
  EXPECT_EQ(Request(), Emd(0x38, 0x34, wire::Writer{}.le16(1)));
  std::string messages;
  for (int m = 0; m < 50; ++m) {
    wire::Writer out;
    out.u8(m == 49 ? 1 : 0).le16(24);
    // 25 quotes leave one byte of the 26 for the closing zero. The 50 * 24 = 1200 names would make
    // 180000 characters once escaped.
    for (int i = 0; i < 24; ++i)
      out.le16(2).fixed_text(std::string(25, '"'), 26).u8(1).le32(1).le32(1).le32(0);
    messages += Emd(0x38, 0x35, out);
  }
  ASSERT_TRUE(link_.Send(messages));
  const std::string data = Body(handovers);
  EXPECT_TRUE(IsJson(data)) << data.substr(data.size() - std::min<size_t>(data.size(), 200));
  EXPECT_THAT(data, testing::EndsWith("}]}"));

  // A walk of handsets stops asking once the answer is full.
  Program handsets{{"webui_cgi", "getnppstat:1:400"}};
  int asked = 0;
  // A request is six bytes: the header and a two-byte handset number. Two seconds without one
  // count as the end of the walk, since how many handsets fit is not fixed here.
  while (asked < 400 && link_.Receive(6, 2s).size() == 6) {
    wire::Writer answer;
    answer.text("2026-01-01 00:00:00").text("2026-01-02 00:00:00").le16(static_cast<uint16_t>(++asked));
    answer.text("101").text(std::string(190, '<')).fill(36);
    ASSERT_TRUE(link_.Send(Emd(0x28, 0x23, answer)));
  }
  const std::string list = Body(handsets);
  EXPECT_TRUE(IsJson(list)) << list.substr(list.size() - std::min<size_t>(list.size(), 200));
  EXPECT_THAT(list, testing::EndsWith("}]}"));
  // Fewer than 400 requests shows that the daemon itself gave up asking; the loop would otherwise
  // have run to its limit.
  EXPECT_LT(asked, 400);
}

// Nothing is sent back in this test: a CGI that waited for an answer from the server would not
// finish.
TEST_F(WebCommands, MessagingRequestsAnswerOnceTheyAreOnTheLink) {
  Program menu{{"webui_cgi", "menuselectsetupreq:100:2:Yes:No"}};
  // After the number of choices comes the length of the longest, 3 for Yes, and the choices follow
  // padded with spaces to that length, so No goes out as "No ".
  EXPECT_EQ(Request(), Emd(0x21, 0x42, wire::Writer{}.text("100").u8(2).u8(3).chars("YesNo ")));
  EXPECT_EQ(Body(menu), "{\"error\": \"none\"}");
  Program long_menu{{"webui_cgi", "menuselectsetupreq:100:9:1:2:3:4:5:6:7:8:9"}};
  // Nine choices are cut to the first seven, and the count sent is 7, not the 9 that was asked
  // for.
  EXPECT_EQ(Request(), Emd(0x21, 0x42, wire::Writer{}.text("100").u8(7).u8(1).chars("1234567")));
  EXPECT_EQ(Body(long_menu), "{\"error\": \"none\"}");
  // The "-" stands for an empty text, which a field between two colons has to spell out. The fifth
  // value is sent as two bytes, while its neighbours take one.
  Program sms{{"webui_cgi", "msfformat3setupreq:1:7:-:4:5:6:7:8:9:10:11:12:13:14:1:0:Hi:5"}};
  EXPECT_EQ(Request(), Emd(0x21, 0x50,
                           wire::Writer{}
                               .u8(1)
                               .text("7")
                               .text("")
                               .u8(4)
                               .le16(5)
                               .u8(6)
                               .u8(7)
                               .u8(8)
                               .u8(9)
                               .u8(10)
                               .u8(11)
                               .u8(12)
                               .u8(13)
                               .u8(14)
                               .u8(3)
                               .u8(0)
                               .text("Hi")
                               .text("5")));
  EXPECT_EQ(Body(sms), "{\"error\": \"none\"}");
  link_.Close();
  // The daemon must have noticed the closed link first; a command sent earlier could still be
  // taken for delivered.
  ASSERT_TRUE(WaitUntil([&] { return daemon_.Printed("Lost connection"); }));
  Program lost{{"webui_cgi", "callreleasereq:100"}};
  EXPECT_THAT(Body(lost), StartsWith("{\"error\": \"error_sending_call_release_req: "));
}

TEST_F(WebCommands, SystemLogsArriveAsFilesAndOneArchiveThatTarUnpacks) {
  // The CGI is answered as soon as the collection has begun. The files then arrive in the
  // background, and progress and outcome are read from /tmp/getlogsstatus and /tmp/getlogsresult.
  Program get{{"webui_cgi", "getsystemlogs"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA0));
  EXPECT_EQ(Body(get), "{\"error\": \"none\"}\n");
  // A name that begins with a dash would be taken for options if it were passed to tar bare.
  const std::string names[] = {"-x_report.txt", "settings.txt", "ca-bundle.crt"};
  for (uint32_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(link_.Send(Emd(0x24, 0xA3, wire::Writer{}.le32(n + 1).text(names[n]))));
    // A file announced with 0xA3 is asked for from offset 0 with code 3. Each piece, and the end
    // piece too, is then confirmed with code 5; without that the server side of this exchange
    // would not go on.
    EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(n + 1).le32(0).u8(3)));
    ASSERT_TRUE(
        link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(n + 1).le32(0).u8(1).chars("data " + names[n]))));
    EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(n + 1).le32(0).u8(5)));
    // Offset 12 is not the length of the data sent, and the confirmation must repeat it: the reply
    // echoes the offset of the message and does not count for itself.
    ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(n + 1).le32(12).u8(2))));
    EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(n + 1).le32(12).u8(5)));
  }
  // This message says that no more files follow, and packing starts on it.
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA1, wire::Writer{}.u8(1))));
  ASSERT_TRUE(WaitUntil([] { return ReadFile("/tmp/getlogsstatus") == "Done"; }));
  EXPECT_EQ(ReadFile("/tmp/getlogsresult"),
            "{\"error\": \"none\", \"fileName\": \"servicereportfiles_1.tar.gz\", \"status\":\"Done\"}");
  // Unpacking with the real tar checks the archive itself, since a status of Done only tells that
  // the daemon thinks it finished.
  EXPECT_EQ(RunShell("mkdir /tmp/unpacked && tar -xzf /var/www/boa/html/download/servicereportfiles_1.tar.gz "
                     "-C /tmp/unpacked")
                .status,
            0);
  EXPECT_EQ(ReadFile("/tmp/unpacked/-x_report.txt"), "data -x_report.txt");
  EXPECT_EQ(ReadFile("/tmp/unpacked/ca-bundle.crt"), "data ca-bundle.crt");
}

// tar finds its own first in the daemon's path: one that waits for the test's word before it packs.
class SlowArchive : public ScriptedEmdLink {
 protected:
  // /tmp/slow comes first in PATH, so the script written by the test is found before /usr/bin/tar.
  SlowArchive() : ScriptedEmdLink({"webmgrd"}, {.environment = {"PATH=/tmp/slow:/usr/sbin:/usr/bin"}}) {}
};

// Packing takes its time beside the loop: the link is served meanwhile, and "Done" comes with the archive.
TEST_F(SlowArchive, SystemLogsArePackedWhileTheLinkIsServed) {
  // The script looks for /tmp/go 500 times, 10 ms apart, so it gives up with an error after about
  // five seconds if the test never lets it go. It starts the real tar by its full path, as the
  // bare name would find the script again.
  ASSERT_TRUE(WriteFile("/tmp/slow/tar",
                        "#!/bin/sh\nfor i in $(seq 500); do [ -e /tmp/go ] && exec /usr/bin/tar \"$@\";"
                        " sleep 0.01; done; exit 1\n"));
  // A file found through PATH is run only if it is executable.
  ASSERT_EQ(chmod("/tmp/slow/tar", 0755), 0);
  Program get{{"webui_cgi", "getsystemlogs"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA0));
  EXPECT_EQ(Body(get), "{\"error\": \"none\"}\n");
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA3, wire::Writer{}.le32(1).text("a.log"))));
  EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(1).le32(0).u8(3)));
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(1).le32(0).u8(2))));
  EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(1).le32(0).u8(5)));
  // A second, unrelated message follows in the same write. Its effect, /tmp/vxrmsf.tmp, can appear
  // before /tmp/go exists only if the daemon does not wait for tar.
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA1, wire::Writer{}.u8(1)) +
                         Emd(0x21, 0x25, wire::Writer{}.text("101").u8('='))));
  ASSERT_TRUE(WaitUntil([] { return !ReadFile("/tmp/vxrmsf.tmp").empty(); }));
  EXPECT_NE(ReadFile("/tmp/getlogsstatus"), "Done");
  ASSERT_TRUE(WriteFile("/tmp/go", ""));
  ASSERT_TRUE(WaitUntil([] { return ReadFile("/tmp/getlogsstatus") == "Done"; }));
  EXPECT_EQ(ReadFile("/tmp/getlogsresult"),
            "{\"error\": \"none\", \"fileName\": \"servicereportfiles_1.tar.gz\", \"status\":\"Done\"}");
}

TEST_F(WebCommands, APollOfTheSystemLogsNeverFindsAStatusHalfWrittenNorDoneWithoutItsResult) {
  Program get{{"webui_cgi", "getsystemlogs"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA0));
  EXPECT_EQ(Body(get), "{\"error\": \"none\"}\n");
  // What checkgetsystemlogs reads, read as fast as can be while the collection writes its progress.
  std::atomic<bool> done{false};
  // Shared with the polling thread, hence atomic; the test reads it after the join.
  std::atomic<int> torn{0};
  std::thread poll{[&] {
    while (!done) {
      const std::string status = ReadFile("/tmp/getlogsstatus");
      // An empty status is a file caught between being emptied and being filled. Done with an
      // empty result means the two were written in the wrong order: the result has to be there
      // first.
      if (status.empty() || (status == "Done" && ReadFile("/tmp/getlogsresult").empty())) ++torn;
      if (status == "Done") done = true;
    }
  }};
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA3, wire::Writer{}.le32(1).text("big.log"))));
  EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(1).le32(0).u8(3)));
  // 600 pieces of four bytes give 600 chances to catch a status in the middle of a write. They end
  // at offset 2400, where the closing piece is sent.
  for (uint32_t i = 0; i < 600; ++i) {
    ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(1).le32(i * 4).u8(1).chars("data"))));
    // Four header bytes, the file number, the offset and the code: 4 + 4 + 4 + 1 = 13.
    EXPECT_EQ(Request().size(), 13u);
  }
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(1).le32(2400).u8(2))));
  EXPECT_EQ(Request().size(), 13u);
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA1, wire::Writer{}.u8(1))));
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  // If the wait ran out, this still stops the loop in the thread, so that the join returns.
  done = true;
  poll.join();
  EXPECT_EQ(torn, 0);
  EXPECT_THAT(ReadFile("/tmp/getlogsresult"), HasSubstr("servicereportfiles_1.tar.gz"));
}

// A download folder with room for 10 kB of log but not for its archive too.
TEST_F(WebCommands, SystemLogsThatTheDiskHasNoRoomForEndInTheirFailureNotDone) {
  constexpr char kDownload[] = "/var/www/boa/html/download";
  ASSERT_EQ(RunProgram({"mkdir", "-p", kDownload}).status, 0);
  // With pages of 4 KiB, 16k is four pages. The 10000 bytes of log take three, and one page cannot
  // hold an archive of noise that does not shrink.
  ASSERT_EQ(mount("download", kDownload, "tmpfs", 0, "size=16k"), 0);
  const auto status = [] { return ReadFile("/tmp/getlogsstatus"); };
  std::string noise(1000, '\0');
  // The fixed seed gives the same bytes in each run.
  std::mt19937 random{7};  // so that gzip cannot make it smaller
  const auto next_noise = [&] {
    for (char& c : noise) c = static_cast<char>(random());
    return noise;
  };

  Program archived{{"webui_cgi", "getsystemlogs"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA0));
  EXPECT_EQ(Body(archived), "{\"error\": \"none\"}\n");
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA3, wire::Writer{}.le32(1).text("fits.log"))));
  EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(1).le32(0).u8(3)));
  // Ten pieces of 1000 bytes at offsets 0 to 9000, then an empty piece with code 2 at 10000 that
  // ends the file.
  for (uint32_t offset = 0; offset <= 10000; offset += 1000) {
    const bool last = offset == 10000;
    wire::Writer piece;
    piece.le32(1).le32(offset).u8(last ? 2 : 1);
    if (!last) piece.chars(next_noise());
    ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, piece)));
    EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(1).le32(offset).u8(5)));
  }
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA1, wire::Writer{}.u8(1))));
  // Done means that the collection is over, not that it worked: a page that polls has to read the
  // result to learn of the error.
  ASSERT_TRUE(WaitUntil([&] { return status() == "Done"; }));
  EXPECT_EQ(ReadFile("/tmp/getlogsresult"), "{\"error\": \"error_system_log_file_start\"}\n");
  // The log that did fit stays complete, and no half-written archive is left beside it.
  EXPECT_EQ(ReadFile(std::string{kDownload} + "/fits.log").size(), 10000u);
  EXPECT_FALSE(FileExists(std::string{kDownload} + "/servicereportfiles_1.tar.gz"));

  Program cut{{"webui_cgi", "getsystemlogs"}};
  EXPECT_EQ(Request(), Emd(0x24, 0xA0));
  EXPECT_EQ(Body(cut), "{\"error\": \"none\"}\n");
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA3, wire::Writer{}.le32(2).text("too big.log"))));
  EXPECT_EQ(Request(), Emd(0x24, 0xA5, wire::Writer{}.le32(2).le32(0).u8(3)));
  // 30000 bytes cannot fit, so a write fails on the way. The replies are not read, because the
  // test does not fix what the daemon says after that point.
  for (uint32_t offset = 0; offset < 30000; offset += 1000) {
    ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(2).le32(offset).u8(1).chars(next_noise()))));
  }
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA4, wire::Writer{}.le32(2).le32(30000).u8(2))));
  ASSERT_TRUE(link_.Send(Emd(0x24, 0xA1, wire::Writer{}.u8(1))));
  ASSERT_TRUE(WaitUntil([&] { return status() == "Done"; }));
  EXPECT_EQ(ReadFile("/tmp/getlogsresult"), "{\"error\": \"error_system_log_file_start\"}\n");
  // Detaching works even if the daemon still has a file open there.
  umount2(kDownload, MNT_DETACH);
}

TEST_F(WebCommands, TheWebPasswordIsStoredAsASaltedHashThatTheOldOneNoLongerOpens) {
  // A two-character salt selects the traditional DES hash, which counts eight characters. "old
  // pass" has exactly eight, so the wrong "old pasz" differs in the last one that matters.
  ASSERT_TRUE(WriteFile("/bp_data/.htpasswd", std::string{"admin:"} + crypt("old pass", "ab")));
  Program too_short{{"webui_cgi", "changeboapass:old pass:x"}};
  EXPECT_EQ(Body(too_short), "{\"error\": \"Password Too Short\"}\n");
  Program wrong{{"webui_cgi", "changeboapass:old pasz:!long pass 123"}};
  EXPECT_EQ(Body(wrong), "{\"error\": \"Bad Password\"}\n");
  // 64 characters are too many for the new password as well as for the old one.
  for (const std::string& command : {"changeboapass:old pass:" + std::string(64, 'n'),
                                     "changeboapass:" + std::string(64, 'o') + ":!long pass 123"}) {
    Program too_long{{"webui_cgi", command}};
    EXPECT_THAT(Body(too_long), StartsWith("{\"error\": \"invalid_cgi_argument: ")) << command;
  }
  // None of the four refusals has touched the file. It was written under /bp_data and is read here
  // through the web server's path.
  EXPECT_EQ(ReadFile("/var/www/boa/.htpasswd"), std::string{"admin:"} + crypt("old pass", "ab"));
  Program change{{"webui_cgi", "changeboapass:old pass:!long pass 123"}};
  EXPECT_EQ(Body(change), "{\"error\": \"none\"}");
  const std::string line = ReadFile("/var/www/boa/.htpasswd");
  // $6$ marks a SHA-512 hash, so a change also moves an old entry to the stronger scheme.
  ASSERT_THAT(line, StartsWith("admin:$6$"));
  const std::string hash = line.substr(6);
  // crypt takes salt and scheme from the hash it is given, so the right password yields the same
  // string again. The near miss differs in its 14th character, which DES would have ignored.
  EXPECT_EQ(crypt("!long pass 123", hash.c_str()), hash);
  EXPECT_NE(crypt("!long pass 124", hash.c_str()), hash);
  EXPECT_THAT(ReadFile("/bp_data/.htpasswd"), StartsWith("admin:$6$"));  // the link stayed
  // The file holds a password hash, so no one but its owner may read it.
  EXPECT_EQ(RunProgram({"stat", "-c", "%a", "/bp_data/.htpasswd"}).output, "600\n");
}

TEST_F(WebCommands, ShelvesThatStaySilentAreErrorObjectsOnceTheTimeIsUp) {
  // The request carries no shelf number even though the command names shelf 2; the daemon gathers
  // what the shelves send until its time is up.
  Program hw{{"webui_cgi", "gethwinfo:2"}};
  EXPECT_EQ(Request(), Emd(0x24, 0x82));
  wire::Writer shelf2;
  shelf2.u8(2).u8(0).u8(255);
  // A shelf's answer ends in 19 texts, numbered here so that they differ.
  for (int i = 0; i < 19; ++i) shelf2.text("PCS" + std::to_string(i));
  ASSERT_TRUE(link_.Send(Emd(0x24, 0x83, shelf2)));
  // Once the daemon has read shelf 2's answer it has also armed the request's timer, and the jump ends that
  // timer with shelf 2 in hand.
  ASSERT_TRUE(WaitUntil([&] { return link_.TakenByPeer(); }));
  JumpClock(10s);
  const std::string answer = Body(hw);
  EXPECT_TRUE(IsJson(answer)) << answer;
  EXPECT_THAT(answer, StartsWith("{\"error\": \"none\", \"shelves\": [{\"error\": \"none\", \"id\": \"2\""));
  EXPECT_THAT(answer, HasSubstr("\"shelf_type\": \"IPDECT-8\""));
  // Shelf 45 sent nothing and still has its place in the array, as an object with an error of its
  // own.
  EXPECT_THAT(answer, HasSubstr("},{\"error\": \"Bad Data\", \"id\": \"45\""));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

TEST_F(WebCommands, TheBurnScriptsLinesBecomeProgressAndASecondBurnWaitsForTheFirst) {
  // Progress lines are set off by carriage returns, as on a terminal, and the last two end in
  // newlines, so both must split a line. The sleep keeps the burn running for the second attempt
  // further down.
  ReplaceCommand(
      "/usr/sbin/vxr5400_bin_burn_reboot.sh",
      "touch /tmp/image_burning_started; printf '\\r42%% Writing\\r'; printf '\\r10%% Identical\\r';"
      " printf '100%% Done\\n'; printf 'Fail: bad \"crc\"\\n'; sleep 5");
  ASSERT_TRUE(WriteFile("/tmp/flashfile", "image"));
  Program burn{{"webui_cgi", "engburnflash"}};
  EXPECT_EQ(Body(burn), "{\"error\": \"none\"}");
  EXPECT_EQ(ReadFile("/tmp/vxr5400-flash.bin"), "image");
  // The answers are collected over all polls, because the script's lines may be spread over
  // several of them. The line with crc is printed last, so once it is in, the others are too.
  std::string entries;
  ASSERT_TRUE(WaitUntil([&] {
    Program status{{"webui_cgi", "engstatusflash"}};
    const std::string answer = Body(status);
    EXPECT_TRUE(IsJson(answer)) << answer;
    entries += answer;
    return Contains(entries, "crc");
  }));
  // The word after the percentage picks the status: Writing gives 5 and Identical 2. A Fail line
  // gives 1 with 0 percent and its text, escaped, as the description.
  EXPECT_THAT(entries, HasSubstr("{\"status\": \"5\",\"persent\": \"42\",\"desc\": \"\"}"));
  EXPECT_THAT(entries, HasSubstr("{\"status\": \"2\",\"persent\": \"10\",\"desc\": \"\"}"));
  EXPECT_THAT(entries, HasSubstr("{\"status\": \"1\",\"persent\": \"0\",\"desc\": \"bad &quot;crc&quot;\"}"));
  EXPECT_THAT(entries, HasSubstr("{\"status\": \"7\",\"persent\": \"100\""));  // "Done" after "Identical"

  ASSERT_TRUE(WriteFile("/tmp/flashfile", "second image"));
  Program again{{"webui_cgi", "engburnflash"}};
  EXPECT_EQ(Body(again), "{\"error\": \"flashupdate pending\"}");
  // The refused burn leaves both files alone: the new upload is not consumed, and the image being
  // written is not replaced under the running script.
  EXPECT_EQ(ReadFile("/tmp/flashfile"), "second image");
  EXPECT_EQ(ReadFile("/tmp/vxr5400-flash.bin"), "image");
}

}  // namespace
}  // namespace test

namespace test {
namespace {

TEST_F(WebCommands, AnRfpUpdateIsFollowedUntilItIsDone) {
  // Without an update under way there is nothing to report, and the poll is refused instead of
  // giving an empty list.
  Program none_yet{{"webui_cgi", "checkrfpupdate"}};
  EXPECT_EQ(Body(none_yet), "{\"error\": \"invalid_cgi_argument: checkrfpupdate\"}\n");
  // Commas and colons both separate RFP numbers, so 5,6:7 is the list 5, 6, 7.
  EXPECT_EQ(Exchange("updaterfps:4:1:0:5,6:7",
                     Emd(0x30, 0x44, wire::Writer{}.u8(4).u8(1).u8(0).le16(5).le16(6).le16(7)),
                     Emd(0x30, 0x45, wire::Writer{}.u8(13))),
            "{\"error\": \"none\"}\n");
  // The update has begun but reported nothing yet: an empty list, unlike the refusal before the
  // start.
  Program first{{"webui_cgi", "checkrfpupdate"}};
  EXPECT_EQ(Body(first), "{\"error\":\"none\", \"rfps\": []}");
  const auto progress = [](uint8_t status, uint16_t rfp, uint8_t percent) {
    return Emd(0x30, 0x45, wire::Writer{}.u8(status).le16(rfp).u8(percent));
  };
  ASSERT_TRUE(link_.Send(progress(0, 5, 50) + progress(11, 5, 100) + progress(12, 0, 100)));
  std::string answer;
  ASSERT_TRUE(WaitUntil([&] {
    Program check{{"webui_cgi", "checkrfpupdate"}};
    answer += Body(check);
    // The refusal also ends the wait, since it means that the update is already closed and no
    // further poll could bring the last step.
    return Contains(answer, "Update is done") || Contains(answer, "invalid_cgi_argument");
  }));
  EXPECT_THAT(
      answer,
      HasSubstr("{\"status\": \"0\", \"rfp_number\": \"5\", \"progress\": \"50\", \"desc\": \"Updating\"}"));
  EXPECT_THAT(answer, HasSubstr("{\"status\": \"12\", \"rfp_number\": \"0\", \"progress\": \"100\", "
                                "\"desc\": \"Update is done\"}]}"));
  // Showing status 12 closes the update, and polling is refused again as before it began.
  Program after{{"webui_cgi", "checkrfpupdate"}};
  EXPECT_EQ(Body(after), "{\"error\": \"invalid_cgi_argument: checkrfpupdate\"}\n");
}

// The server's own notes come escaped already; a certificate's texts are escaped here.
TEST_F(WebCommands, ACertificateListShowsTheServersNotesOnceEscaped) {
  wire::Writer list;
  // The texts come in threes: name, organization and fingerprint.
  list.u8(0).u8(0).text("AT&T <root>").text("&lt;Not Part Of Certificate&gt;").text("aa:bb");
  // The added exclamation mark makes the text differ from the server's own note. It then counts as
  // certificate text, and its & is escaped once more to &amp;.
  list.text("&lt;Invalid or unsupported certificate&gt;").text("&lt;Not Part Of Certificate&gt;!").text("");
  EXPECT_EQ(Exchange("getcertificates", Emd(0x24, 0xB4), Emd(0x24, 0xB5, list)),
            "{\"error\":\"none\", \"more\":\"0\",\"cert\": ["
            "{\"name\":\"AT&amp;T &lt;root&gt;\", \"organization\":\"&lt;Not Part Of Certificate&gt;\", "
            "\"fingerprint\":\"aa&#58;bb\"},"
            "{\"name\":\"&lt;Invalid or unsupported certificate&gt;\", "
            "\"organization\":\"&amp;lt;Not Part Of Certificate&amp;gt;!\", \"fingerprint\":\"\"}]}");
}

// The message holds 510 numbers, given in as many fields as need be; a longer list is refused, not cut.
TEST_F(WebCommands, AnRfpUpdateListLongerThanTheMessageHoldsIsRefused) {
  const auto list = [](uint16_t count) {
    std::string numbers;
    wire::Writer payload;
    payload.u8(4).u8(1).u8(0);
    for (uint16_t rfp = 0; rfp < count; ++rfp) {
      // A colon replaces the comma before every 50th number. Fifty numbers of three digits and
      // their commas take 199 characters, which keeps a field below its limit.
      numbers += (rfp == 0        ? ""
                  : rfp % 50 == 0 ? ":"
                                  : ",") +
                 std::to_string(rfp);  // a field holds 259 bytes
      payload.le16(rfp);
    }
    return std::pair{"updaterfps:4:1:0:" + numbers, Emd(0x30, 0x44, payload)};
  };
  // The refused list goes first, so a message sent for it by mistake would be read as the request
  // of the list with 510 numbers.
  Program refused{{"webui_cgi", list(511).first}};
  EXPECT_EQ(Body(refused), "{\"error\": \"invalid_cgi_argument: updaterfps\"}\n");
  const auto [command, request] = list(510);
  EXPECT_EQ(Exchange(command, request, Emd(0x30, 0x45, wire::Writer{}.u8(13))), "{\"error\": \"none\"}\n");
}

// The server may report a short update whole, start to end, before the page has polled once.
TEST_F(WebCommands, AnRfpUpdateThatEndsAtOnceIsShownDone) {
  const auto progress = [](uint8_t status, uint16_t rfp, uint8_t percent) {
    return Emd(0x30, 0x45, wire::Writer{}.u8(status).le16(rfp).u8(percent));
  };
  // The confirmation with status 13 ends the command, while the two reports behind it in the same
  // write must be kept for the first poll.
  EXPECT_EQ(Exchange("updaterfps:4:1:0:5", Emd(0x30, 0x44, wire::Writer{}.u8(4).u8(1).u8(0).le16(5)),
                     progress(13, 0, 0) + progress(11, 5, 100) + progress(12, 0, 100)),
            "{\"error\": \"none\"}\n");
  Program check{{"webui_cgi", "checkrfpupdate"}};
  const std::string answer = Body(check);
  EXPECT_THAT(answer, HasSubstr("{\"status\": \"11\", \"rfp_number\": \"5\", \"progress\": \"100\""));
  EXPECT_THAT(answer, HasSubstr("\"desc\": \"Update is done\"}]}"));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

TEST_F(WebCommands, TheAnalogCardsOfAShelfAreReadCardByCardConfigurationThenGains) {
  Program cgi{{"webui_cgi", "getabcard:2"}};
  // Each card takes two exchanges, and the daemon asks for the next thing only after an answer, so
  // the order of the loop is the order on the link.
  for (uint8_t card = 1; card <= 8; ++card) {
    EXPECT_EQ(Request(), Emd(0x35, 0x20, wire::Writer{}.u8(2).u8(card)));
    wire::Writer configuration;
    configuration.u8(2).u8(card).u8(0xFF);
    // 29 values of two bytes follow the three leading bytes, 61 in all, and most hold their own
    // index. Value 15 is 0x00F6: its low byte, 246, read as a signed byte is 246 - 256 = -10, the
    // fsk_gain expected below.
    for (int value = 0; value < 29; ++value)
      configuration.le16(value == 15 ? 0x00F6 : static_cast<uint16_t>(value));
    ASSERT_TRUE(link_.Send(Emd(0x35, 0x22, configuration)));
    EXPECT_EQ(Request(), Emd(0x36, 0x24, wire::Writer{}.u8(2).u8(card)));
    ASSERT_TRUE(link_.Send(Emd(0x36, 0x26, wire::Writer{}.u8(2).u8(card).u8(0xFF).u8(0xFE).u8(3))));
  }
  const std::string cards = Body(cgi);
  EXPECT_TRUE(IsJson(cards)) << cards;
  EXPECT_THAT(cards, HasSubstr("\"fsk_gain\": \"-10\""));
  // 0xFE is -2 as a signed byte. The closing brackets show that these are the gains of the last
  // card.
  EXPECT_THAT(cards, HasSubstr("\"tx_gain\": \"-2\", \"rx_gain\": \"3\"}]}"));

  // The record written carries the band of the last configuration answer.
  std::string values;
  // 28 parameters have to fill a record of 29 values; the one left over, at index 13, comes from
  // the configuration read before. It was 13 there, and 13, not 7, must be written.
  for (int i = 0; i < 28; ++i) values += ":7";
  Program set{{"webui_cgi", "setabcard:2:3" + values + ":-1:2"}};
  const std::string record = Request();
  ASSERT_EQ(record.size(), 4u + 61);
  EXPECT_EQ(record.substr(4, 3), std::string("\x02\x03\xFF", 3));
  EXPECT_EQ(record.substr(4 + 3 + 2 * 13, 2), std::string("\x0D\x00", 2));  // freq_band, kept
  EXPECT_EQ(record.substr(4 + 3 + 2 * 14, 2), std::string("\x07\x00", 2));
}

TEST_F(WebCommands, TheStepsOfAReturnToDefaultsArePolledUntilTheLast) {
  // The empty answer means that the server says nothing here: the command returns once its request
  // is out, and the steps are polled separately.
  EXPECT_EQ(Exchange("systemdefault:1:2:3:4", Emd(0x24, 0x70, wire::Writer{}.u8(1).u8(2).u8(3).u8(4)), ""),
            "{\"error\": \"none\"}");
  ASSERT_TRUE(link_.Send(Emd(0x24, 0x71, wire::Writer{}.u8(3)) + Emd(0x24, 0x71, wire::Writer{}.u8(4)) +
                         Emd(0x24, 0x71, wire::Writer{}.u8(8))));
  // Each poll shows the steps that came since the one before.
  std::string logs;
  ASSERT_TRUE(WaitUntil([&] {
    Program poll{{"webui_cgi", "systemdefaultstatus"}};
    const std::string answer = Body(poll);
    EXPECT_TRUE(IsJson(answer)) << answer;
    // What stands between the brackets is kept, followed by a semicolon. A poll that brought no
    // new step adds the semicolon alone.
    logs += answer.substr(answer.find('[') + 1, answer.rfind(']') - answer.find('[') - 1) + ";";
    // Step 8 is the last one, and the poll that shows it reports that no more will come.
    return Contains(answer, "\"more\":\"0\"");
  }));
  // Trimming the ends and turning each run of semicolons into one comma gives the same text
  // whether the three steps came in one poll or in several, with empty polls between.
  logs = std::regex_replace(logs, std::regex{"^;+|;+$"}, "");
  EXPECT_EQ(std::regex_replace(logs, std::regex{";+"}, ","),
            "{\"status\": \"3\"},{\"status\": \"4\"},{\"status\": \"8\"}");
}

}  // namespace
}  // namespace test
