// The user table and the user backup of whole runs against scripted user answers, read back by a CSV parser
// and an XML one, and the checks of the handsets' software.
#include <gmock/gmock.h>

#include "tests/filegen/scripted_system.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char kName[] = "\xC5se & <B> \"x\"";  // as the server keeps it, in its 8-bit character set
constexpr char kNameInUtf8[] = "\xC3\x85se & <B> \"x\"";
constexpr char kAuthPassword[] = "Auth-Secret-7";

// A user answer with the given fields by their bits, as the subscriber database gives it.
Bytes UserRecord(uint16_t ppid, const std::map<int, std::string>& fields) {
  uint64_t spec = 0;
  for (const auto& [bit, text] : fields) spec |= uint64_t{1} << bit;
  wire::Writer out;
  out.le16(ppid).u8(0);
  if (spec >> 32) {
    out.le32(static_cast<uint32_t>(spec) | 1u << 31).le32(static_cast<uint32_t>(spec >> 32));
  } else {
    out.le32(static_cast<uint32_t>(spec));
  }
  for (const auto& [bit, text] : fields) out.text(text);
  return out.ToBytes();
}

// A SIP user on a handset that a standard server does not suit, an analog line, a DECT user whose handset
// needs newer software and names itself too briefly; the fourth user id holds nobody unless there are four,
// and then an analog line at a port past the 16 of a card.
void ScriptUsers(ScriptedRun& run, uint16_t users = 3) {
  run.responders[SystemOptionsEvent << 8 | 0x90] = [users](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x91, wire::Writer{}.u8(1).le16(users).ToBytes()}};
  };
  run.responders[GainSettingEvent << 8 | 0x28] = [](EmdSubEvent, ByteView payload) {
    const uint16_t ppid = wire::Reader{payload}.le16();
    return std::vector<ScriptedAnswer>{{0x2A, wire::Writer{}.le16(ppid).u8(ppid).u8(0xFE).ToBytes()}};
  };
  run.responders[UserDataEvent << 8 | 0x2E] = [users](EmdSubEvent, ByteView payload) {
    const uint16_t ppid = wire::Reader{payload.subspan(12)}.le16();
    std::map<int, std::string> fields;
    switch (ppid > users ? 0 : ppid) {
      case 1:
        fields = {{0, "00077 0000001"},
                  {1, "101"},
                  {2, kName},
                  {3, "Desk"},
                  {5, "1234"},
                  {6, "SIP"},
                  {12, "allow"},
                  {13, "ase"},
                  {14, kAuthPassword},
                  {15, "101"},
                  {17, "sip.example.com"},
                  {21, "14101901"},
                  {22, "14A"}};
        break;
      case 2:
        fields = {{1, "102"}, {2, "Analog"}, {6, "A"}, {8, "5"}, {9, "2"}, {10, "1"}, {12, "disable"}};
        break;
      case 3:
        fields = {{1, "103"},  {2, "Third"}, {6, "D"},      {7, ""},    {21, "14100601"},
                  {22, "13Z"}, {32, "1"},    {37, "\xE5s"}, {38, "H2"}, {39, "6"}};
        break;
      case 4: fields = {{1, "104"}, {2, "Far"}, {6, "A"}, {8, "17"}, {9, "3"}, {10, "2"}}; break;
      default: return std::vector<ScriptedAnswer>{{0x2F, wire::Writer{}.le16(ppid).u8(1).ToBytes()}};
    }
    return std::vector<ScriptedAnswer>{{0x2F, UserRecord(ppid, fields)}};
  };
}

std::string Unix(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The rows of the user table as Python's CSV reader splits them, one line each: the number of columns, then
// the columns joined by '|'.
std::vector<std::string> ParsedRows(const std::string& csv) {
  WriteFile("/tmp/readback.csv", csv);
  const Outcome parsed = RunProgram(
      {"python3", "-c",
       "import csv,sys\n"
       "for row in csv.reader(open('/tmp/readback.csv', encoding='latin-1', newline=''), delimiter=';'):\n"
       "  if row and not row[0].startswith('#'):\n"
       "    sys.stdout.buffer.write('|'.join([str(len(row))] + row).encode('latin-1') + b'\\n')\n"});
  EXPECT_EQ(parsed.status, 0) << parsed.output;
  std::vector<std::string> rows;
  for (const std::string_view line : Split(parsed.output, '\n')) {
    if (!line.empty()) rows.emplace_back(line);
  }
  return rows;
}

std::vector<std::string> Columns(const std::string& row) {
  std::vector<std::string> columns;
  for (const std::string_view column : Split(row, '|')) columns.emplace_back(column);
  return columns;
}

struct Xml {
  int status;
  std::string text;
};

Xml XPath(const std::string& xml, const std::string& path) {
  WriteFile("/tmp/readback.xml", xml);
  const Outcome out = RunProgram({"xmllint", "--noout", "/tmp/readback.xml"});
  if (out.status != 0) return {out.status, out.output};
  std::string text = RunProgram({"xmllint", "--xpath", "string(" + path + ")", "/tmp/readback.xml"}).output;
  if (text.ends_with('\n')) text.pop_back();
  return {0, text};
}

class UserExport : public testing::Test {
 protected:
  std::string Delivered(std::string_view name) const {
    const TransferredFile* file = run_.File(name);
    EXPECT_TRUE(file) << name;
    return file ? Unix(file->content) : "";
  }

  void RunToEnd() {
    run_.StartSystemLogs();
    ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{300}))
        << run_.Progress();
  }

  ScriptedRun run_;
};

TEST_F(UserExport, TableAndBackupReadBackWithEveryTextAsItWas) {
  ScriptSystem(run_);
  ScriptUsers(run_);
  ASSERT_NO_FATAL_FAILURE(RunToEnd());

  const std::vector<std::string> rows = ParsedRows(Delivered("user_data.csv"));
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> sip = Columns(rows[0]);
  const std::vector<std::string> analog = Columns(rows[1]);
  const std::vector<std::string> dect = Columns(rows[2]);
  for (const auto& row : {sip, analog, dect}) EXPECT_EQ(row[0], "37") << row[1];
  // Column n of the table is n + 1 here, behind the count.
  EXPECT_EQ(sip[3], kName);
  EXPECT_EQ(sip[6], "1234");
  EXPECT_EQ(sip[15], kAuthPassword);
  EXPECT_EQ(sip[25], "1");
  EXPECT_EQ(std::vector<std::string>(analog.begin() + 9, analog.begin() + 13),
            (std::vector<std::string>{"1", "2", "B", "2"}));
  EXPECT_EQ(std::vector<std::string>(sip.begin() + 9, sip.begin() + 13), (std::vector<std::string>(4, "")));
  // A product name too short for a name, and the model, come from the table; so does the absence in chargers.
  EXPECT_EQ(std::vector<std::string>(dect.begin() + 29, dect.begin() + 31),
            (std::vector<std::string>{"H200", "Corvanix"}));
  EXPECT_EQ(std::vector<std::string>(dect.end() - 2, dect.end()),
            (std::vector<std::string>{"2 Absent in multi charger", "Yes"}));
  EXPECT_EQ(std::vector<std::string>(sip.end() - 2, sip.end()), (std::vector<std::string>{"", ""}));

  const std::string xml = Delivered("users.xml");
  EXPECT_EQ(XPath(xml, "/users/user[1]/name").text, kNameInUtf8);
  EXPECT_EQ(XPath(xml, "/users/user[1]/accesscode").text, "1234");
  EXPECT_EQ(XPath(xml, "/users/user[1]/authpassword").text, kAuthPassword);
  EXPECT_EQ(XPath(xml, "/users/user[1]/tx_gain").text, "0") << "a SIP user's";
  EXPECT_EQ(XPath(xml, "/users/user[1]/rx_gain").text, "-2");
  EXPECT_EQ(XPath(xml, "/users/user[2]/lid").text, "01020005");
  EXPECT_EQ(XPath(xml, "/users/user[2]/disabled").text, "true");
  EXPECT_EQ(XPath(xml, "/users/user[2]/tx_gain").text, "2");
  EXPECT_EQ(XPath(xml, "/users/user[3]/productname").text, "\xC3\xA5s") << "as the handset named itself";
  EXPECT_EQ(XPath(xml, "/users/user[3]/masterpprights").text, "0");
  EXPECT_EQ(XPath(xml, "/users/user[3]/sharing").text, "true");
  EXPECT_EQ(XPath(xml, "count(/users/user[3]/lid)").text, "0") << "a DECT user has no line";
  EXPECT_EQ(XPath(xml, "count(/users/user)").text, "3");

  const std::string warnings = Delivered("Warnings.txt");
  EXPECT_THAT(warnings,
              HasSubstr("Please be aware: PP [G1 Generic] with IPEI 00077 0000001 (DN=101, Name: " +
                        std::string{kName} + ") may cause problems on a standard corvanix DECT server!"));
  EXPECT_THAT(warnings,
              HasSubstr("PP [G1 Generic][firmware PN: 14101901] with DN=101 does NOT fully support SIP "
                        "functionality! "));
  EXPECT_THAT(warnings, HasSubstr("Please be aware: PP [H200 Corvanix] with IPEI  (DN=103, Name: Third) has "
                                  "firmware PN: 14100601 PCS: 13Z and it must be upgraded !"));
  // Collecting broadcast groups is off by default; every user that answered gets its statistics asked for.
  EXPECT_EQ(run_.Count(MsfEvent, 0xA0), 0u);
  EXPECT_EQ(run_.Count(StatisticEvent, 0x22), 3u);
}

// Four ports to a connector: port 17 is the second pair of the fifth.
TEST_F(UserExport, APortPastTheSixteenthStillNamesItsConnectorAndPair) {
  ScriptSystem(run_);
  ScriptUsers(run_, 4);
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const std::vector<std::string> rows = ParsedRows(Delivered("user_data.csv"));
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> far = Columns(rows[3]);
  EXPECT_EQ(std::vector<std::string>(far.begin() + 9, far.begin() + 13),
            (std::vector<std::string>{"2", "3", "E", "2"}));
}

TEST_F(UserExport, WithoutUsersTheBackupIsStillWellFormed) {
  ScriptSystem(run_);
  ScriptUsers(run_, 0);
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const Xml users = XPath(Delivered("users.xml"), "count(/users/user)");
  EXPECT_EQ(users.status, 0) << users.text;
  EXPECT_EQ(users.text, "0");
  EXPECT_TRUE(ParsedRows(Delivered("user_data.csv")).empty());
}

constexpr uint16_t kSmtpPort = 2526;
constexpr char kMailFolder[] = "/tmp/smtp";

TEST(UserExportByMail, HidesTheAccessCodeAndThePassword) {
  Program smtp{{"python3", SourcePath("tests/filegen/smtp_server.py"), std::to_string(kSmtpPort), "reporter",
                "pass", kMailFolder}};
  ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kSmtpPort); })) << smtp.Output();
  ScriptedRun run;
  ScriptSystem(run, "Firm", "Road 1");
  ScriptUsers(run);
  run.responders[InstallationInfoEvent << 8 | 0x23] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(0).le16(kSmtpPort);
    for (const char* text :
         {"127.0.0.1", "reporter", "gen@example.com", "ops@example.com", "", "", "", "pass"})
      out.text(text);
    return std::vector<ScriptedAnswer>{{0x25, out.ToBytes()}};
  };
  run.StartEmail();
  ASSERT_TRUE(run.RunUntil([&] { return run.admin_reply.has_value(); }, std::chrono::seconds{300}))
      << run.Progress();
  ASSERT_EQ(*run.admin_reply, std::pair(0u, 0u));

  const std::string folder = Format("%s/attachments/", kMailFolder);
  const std::vector<std::string> rows = ParsedRows(Unix(ReadFile(folder + "user_data.csv")));
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> sip = Columns(rows[0]);
  EXPECT_EQ(sip[6], "**");
  EXPECT_EQ(sip[15], "**");
  const std::string xml = Unix(ReadFile(folder + "users.xml"));
  EXPECT_EQ(XPath(xml, "/users/user[1]/name").text, kNameInUtf8);
  EXPECT_THAT(xml, HasSubstr("    <accesscode></accesscode>\n"));
  EXPECT_THAT(xml, HasSubstr("    <authpassword></authpassword>\n"));
  for (const std::string& path : ListFolder(folder)) {
    EXPECT_THAT(ReadFile(path), Not(HasSubstr(kAuthPassword))) << path;
    EXPECT_THAT(ReadFile(path), Not(HasSubstr("1234;"))) << path;
  }
}

}  // namespace
}  // namespace test
