// The handsets for a client, against the real subscriber database.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>

#include <vector>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/handset_firmware.h"
#include "proto/emd/system_options.h"
#include "proto/emd/user_data.h"
#include "proto/signal/suota.h"
#include "server/db/db.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

constexpr uint32_t Bit(int n) { return uint32_t{1} << n; }

class EmdDevices : public ProcessTest {
 protected:
  EmdDevices() {
    Host(APP_DB_PROCESS_ID, AppDbSignalHandler, Reach::kExternal);
    Start();
  }

  Program service_{{"emdd"}};
  EmdConnection client_;
};

TEST_F(EmdDevices, ADeviceReadShowsTheHandsetAndItsUserAsTheDatabaseHoldsThem) {
  wire::Writer user;
  WriteInfoSpec(user, BitOf(UserField::kIpei) | BitOf(UserField::kLocalNo) | BitOf(UserField::kName) |
                          BitOf(UserField::kAccessCode) | BitOf(UserField::kLineType));
  user.text("00077 0000001").text("100").text("Ann").text("1234").text("D");
  const Bytes added = client_.Ask(UserDataEvent, EMD_USER_ADD_req, user.view());
  ASSERT_EQ(added.size(), 3U);
  const uint16_t user_id = wire::Reader{added}.le16();
  const Ppid ppid = db_subscribe_handset(StringToIpei("000770000001").value(), "1234", false);
  ASSERT_NE(ppid, kNoPpid);

  const uint32_t device_mask = Bit(16) | Bit(21) | Bit(25);  // IPEI, hardware PCS, and one the database lacks
  const uint32_t user_mask = Bit(14) | Bit(27) | Bit(28);    // one it lacks, local number, name
  const Bytes read = client_.Ask(AdminOptionsEvent, DEVICE_READ_REQ,
                                 wire::Writer{}.le16(ppid).le32(device_mask).le32(user_mask).view());
  wire::Reader in{read};
  EXPECT_EQ(in.u8(), 0);
  EXPECT_EQ(in.le16(), ppid);
  EXPECT_EQ(in.le32(), Bit(16) | Bit(21));
  EXPECT_EQ(in.le16(), user_id);
  EXPECT_EQ(in.le32(), Bit(27) | Bit(28));
  for (const std::string_view text : {"00077 0000001", "", "100", "Ann"}) EXPECT_EQ(in.text(), text);
  EXPECT_TRUE(in.ok() && in.empty());

  const Bytes unknown = client_.Ask(AdminOptionsEvent, DEVICE_READ_REQ,
                                    wire::Writer{}.le16(99).le32(device_mask).le32(0).view());
  ASSERT_FALSE(unknown.empty());
  EXPECT_NE(unknown[0], 0);
}

TEST_F(EmdDevices, HandsetsAreWrittenListedAndDeletedInTheDatabase) {
  const auto write = [&](std::string_view ipei) {
    wire::Writer out;
    out.le32(0).fixed_text(ipei, 14).fixed_text("", 16).fixed_text("", 64);
    return client_.Ask(AdminOptionsEvent, DEVICE_WRITE_REQ, out.view());
  };
  EXPECT_EQ(write("00077 0000001"), Bytes{0});
  EXPECT_EQ(write("00077 0000002"), Bytes{0});
  EXPECT_NE(write("00077 0000001"), Bytes{0}) << "the IPEI is taken";

  const auto list = [&] {
    client_.Send(AdminOptionsEvent, DEVICE_LIST_REQ, wire::Writer{}.u8(0).le16(1).le32(Bit(16)).view());
    std::vector<std::string> ipeis;
    for (bool last = false; !last;) {
      const Bytes part = client_.Await(AdminOptionsEvent, DEVICE_LIST_CFM);
      wire::Reader in{part};
      EXPECT_EQ(in.le32(), Bit(16));
      in.skip(6);
      const uint16_t records = in.le16();
      in.skip(1);
      last = in.u8() != 0 || !in.ok();
      in.skip(2);
      for (uint16_t i = 0; i < records; ++i) {
        wire::Reader record{in.bytes(204)};
        record.skip(4);
        ipeis.emplace_back(record.text());
      }
    }
    return ipeis;
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"00077 0000001", "00077 0000002"}));

  Bytes bitmap(512);
  bitmap[3] = 1 << 1;  // PPID 1
  const Bytes done =
      client_.Ask(AdminOptionsEvent, DEVICE_ACTION_REQ, wire::Writer{}.u8(1).bytes(bitmap).view());
  EXPECT_EQ(wire::ToHex(done), "0100010001000000");
  EXPECT_EQ(list(), (std::vector<std::string>{"00077 0000002"}));
}

TEST_F(EmdDevices, AHandsetsUpdateProgressNamesItsUser) {
  wire::Writer user;
  WriteInfoSpec(user, BitOf(UserField::kIpei) | BitOf(UserField::kLocalNo) | BitOf(UserField::kLineType));
  user.text("00077 0000001").text("100").text("D");
  client_.Ask(UserDataEvent, EMD_USER_ADD_req, user.view());
  const Ppid ppid = db_subscribe_handset(StringToIpei("000770000001").value(), "", false);
  ASSERT_NE(ppid, kNoPpid);

  Neighbour& line = Script(APP_CC_SUOTA_PROCESS_ID, Reach::kExternal);
  for (const Ppid each : {ppid, Ppid{9}}) {
    auto status = NewSignal<SuotaJobStatusInd>();
    status->ppid = each;
    status->status = 3;
    status->text = "Sending";
    line.Send(std::move(status), SUOTA_MANAGER_PROCESS_ID);
  }
  EXPECT_EQ(client_.Await(SystemOptionsEvent, FUOTA_PROGRESS_IND),
            wire::Writer{}.u8(0).u8(3).le16(ppid).text("100").text("Sending").ToBytes());
  EXPECT_EQ(client_.Await(SystemOptionsEvent, FUOTA_PROGRESS_IND),
            wire::Writer{}.u8(0).u8(3).le16(9).text("None").text("Sending").ToBytes())
      << "a handset without a user";
}

TEST_F(EmdDevices, MarkedUsersAreDeletedOneAfterTheOther) {
  Bytes bitmap(512);
  for (const std::string_view number : {"100", "101"}) {
    wire::Writer user;
    WriteInfoSpec(user, BitOf(UserField::kLocalNo) | BitOf(UserField::kLineType));
    user.text(number).text("D");
    const uint16_t id = wire::Reader{client_.Ask(UserDataEvent, EMD_USER_ADD_req, user.view())}.le16();
    bitmap[id / 32 * 4 + 3 - id % 32 / 8] |= 1 << (id % 8);
  }
  EXPECT_EQ(
      wire::ToHex(client_.Ask(AdminOptionsEvent, USER_ACTION_REQ, wire::Writer{}.u8(1).bytes(bitmap).view())),
      "0100020002000000");
  EXPECT_EQ(
      wire::ToHex(client_.Ask(AdminOptionsEvent, USER_ACTION_REQ, wire::Writer{}.u8(1).bytes(bitmap).view())),
      "0100020000000200")
      << "they are gone";
  EXPECT_EQ(
      wire::ToHex(client_.Ask(AdminOptionsEvent, USER_ACTION_REQ, wire::Writer{}.u8(9).bytes(bitmap).view())),
      "0901020000000200");
}

TEST_F(EmdDevices, UsersAreImportedRowByRowAndTheExportIsWhatTheDatabaseHolds) {
  wire::Writer ann;
  WriteInfoSpec(ann, BitOf(UserField::kLocalNo) | BitOf(UserField::kName) | BitOf(UserField::kLineType));
  ann.text("100").text("Ann").text("D");
  const uint16_t ann_id = wire::Reader{client_.Ask(UserDataEvent, EMD_USER_ADD_req, ann.view())}.le16();
  const auto read = [&](std::string_view number) {
    wire::Writer ask;
    ask.le32(kReadKeyLocalNo);
    WriteInfoSpec(ask, BitOf(UserField::kName) | BitOf(UserField::kAccessCode));
    ask.text(number);
    const Bytes answer = client_.Ask(UserDataEvent, EMD_USER_READ_req, ask.view());
    wire::Reader in{answer};
    const auto status = in.record<EmdUserStatus>();
    if (status.status != DbStatus::kOk) return std::string{"none"};
    in.le32();
    const std::string name{in.text()};
    const std::string access_code{in.text()};
    return Format("%u %s %s", status.user_id.value(), name.c_str(), access_code.c_str());
  };
  const auto file = [&](uint8_t what) {
    const Bytes answer = client_.Ask(SystemOptionsEvent, USER_FILE_REQ, wire::Writer{}.u8(what).u8(0).view());
    wire::Reader in{answer};
    const uint8_t error = in.u8();
    return Format("%u %s", error, std::string{in.text()}.c_str());
  };

  ASSERT_TRUE(WriteFile("/tmp/user_import.csv",
                        "# a comment\r\n"
                        "#IPEI;DN;Name;LineType;AC\r\n"
                        ";100;\"Ann Lee\";D;**\r\n"
                        ";101; \" Bo; \"\"B\"\" \" ;D;1234\r\n"
                        ";;\"No number\";D\r\n"
                        "12345;102;\"Bad IPEI\";D\r\n"
                        ";103;\"Cy\"\n"));
  EXPECT_EQ(file(1), "2 3 of 5 rows refused, line 5: no DN");
  EXPECT_EQ(read("100"), Format("%u Ann Lee ", ann_id)) << "changed, its access code kept";
  EXPECT_THAT(read("101"), testing::EndsWith("  Bo; \"B\"  1234")) << "the blanks inside the quotes stay";
  EXPECT_EQ(read("102"), "none") << "refused by the database";
  EXPECT_EQ(read("103"), "none") << "too few columns";

  EXPECT_EQ(file(2), "0 2 users exported");
  const std::string exported = ReadFile("/tmp/user_export.csv");
  EXPECT_THAT(exported, testing::StartsWith("# Columns mark with X"));
  EXPECT_THAT(exported, testing::HasSubstr("\n;100;\"Ann Lee\";\"\";\"\";;D;0;;;;;allow;"));
  EXPECT_THAT(exported, testing::HasSubstr("\n;101;\" Bo; \"\"B\"\" \";\"\";\"\";1234;D;"));
  EXPECT_THAT(exported, testing::HasSubstr(";0 Not absent in charger;No\n"));

  // The export is itself an import file, and importing it changes nothing.
  ASSERT_TRUE(WriteFile("/tmp/user_import.csv", exported));
  EXPECT_EQ(file(1), "0 2 users imported");
  EXPECT_EQ(file(2), "0 2 users exported");
  EXPECT_EQ(ReadFile("/tmp/user_export.csv"), exported);

  // An analog line's port is given by its connector and pair.
  ASSERT_TRUE(WriteFile("/tmp/user_import.csv",
                        "#IPEI;DN;Name;LineType;Shelf no;Card No;Connector;Pair\n"
                        ";104;\"Dee\";A;1;2;B;3\n"
                        ";105;\"Eve\";A;1;2;E;1\n"));
  EXPECT_EQ(file(1), "2 1 of 2 rows refused, line 3: connector or pair not A1 to D4");
  EXPECT_EQ(read("105"), "none");
  EXPECT_EQ(file(2), "0 3 users exported");
  EXPECT_THAT(ReadFile("/tmp/user_export.csv"), testing::HasSubstr("\n;104;\"Dee\";\"\";\"\";;A;0;1;2;B;3;"));

  EXPECT_EQ(file(3), "5 neither import nor export");
}

// A user that the flash has no room for is refused with what tells the operator so.
TEST_F(EmdDevices, AnImportThatTheFlashHasNoRoomForSaysThatItIsFull) {
  wire::Writer ann;
  WriteInfoSpec(ann, BitOf(UserField::kLocalNo) | BitOf(UserField::kLineType));
  ann.text("100").text("D");
  ASSERT_EQ(client_.Ask(UserDataEvent, EMD_USER_ADD_req, ann.view()).size(), 3U);
  ASSERT_TRUE(WriteFile("/tmp/user_import.csv", "#IPEI;DN;Name;LineType\n;101;\"Bo\";D\n"));

  // No file of the database can grow: it lives in this process.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit full{*FileSize("/bp_data/db/users.dat"), RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  const Bytes answer = client_.Ask(SystemOptionsEvent, USER_FILE_REQ, wire::Writer{}.u8(1).u8(0).view());
  const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &room);
  wire::Reader in{answer};
  EXPECT_EQ(in.u8(), 2);
  EXPECT_EQ(in.text(), "1 of 1 rows refused, line 2: The flash is full: the change was not stored.");
}

// The database is scripted here, so that it can answer late.
class EmdUserFileLate : public ProcessTest {
 protected:
  EmdUserFileLate() { Start(); }

  Program service_{{"emdd"}};
  EmdConnection client_;
  Neighbour& database_ = Script(APP_DB_PROCESS_ID, Reach::kExternal);
};

TEST_F(EmdUserFileLate, AnAnswerForAnImportThatGaveUpIsNotTakenForTheNextImport) {
  const auto import = [&](std::string_view row) {
    EXPECT_TRUE(WriteFile("/tmp/user_import.csv", "#IPEI;DN;Name;LineType\n" + std::string{row} + "\n"));
    client_.Send(SystemOptionsEvent, USER_FILE_REQ, wire::Writer{}.u8(1).u8(0).view());
    return database_.Await(APP_EMD_PRIMITIVE, EMD_TO_APP_DB);
  };
  const auto answer = [](const Signal& request, DbStatus status) {
    SendEmdAnswer(ReadEmdSignal(request).value(), EMD_FROM_APP_DB,
                  wire::Writer{}.le16(7).u8(static_cast<uint8_t>(status)).view());
  };

  const Signal first = import(";100;Ann;D");
  ASSERT_TRUE(first);
  JumpClock(11s);
  EXPECT_EQ(client_.Await(SystemOptionsEvent, USER_FILE_CFM).at(0),
            static_cast<uint8_t>(UserFileError::kNoAnswer));

  const Signal second = import(";101;Bo;D");
  ASSERT_TRUE(second);
  answer(first, DbStatus::kOk);  // user 7 has number 100
  answer(second, DbStatus::kInvalidNumber);
  const Signal write = database_.Await(APP_EMD_PRIMITIVE, EMD_TO_APP_DB);
  ASSERT_TRUE(write);
  EXPECT_EQ(ReadEmdSignal(write)->sub_event, EMD_USER_ADD_req)
      << "number 101 is in no one's use, so its user is added, and user 7 is left as it was";
}

}  // namespace
}  // namespace test
