// Users through the EMD requests, as the web interface and the reports send them.
#include "lib/qsf/system.h"
#include "tests/server/db/fixture.h"

namespace test {
namespace {

using enum UserField;
using testing::ElementsAre;
using testing::IsEmpty;

using Users = DbTest;

// One bit asks for one field, as BitOf gives it, and the mask goes out as eight bytes, low word
// first. Bit 31 stands for no field but says that a second mask word follows, so the 35 bits set
// here ask for 34 fields.
constexpr InfoSpec kReportSpec = 0xFF'FE73F7FF;

// The three numbers go as separate decimal texts but are indexed as one key: shelf 1, card 2, port
// 5 is found under 0x01020005. No IPEI is among the fields, so writing them to a user leaves its
// handset in place.
Fields AnalogUser(const char* number, int shelf, int card, int port) {
  return {{kLocalNo, number},
          {kLineType, "A"},
          {kAnalogPort, std::to_string(port)},
          {kAnalogCard, std::to_string(card)},
          {kAnalogShelf, std::to_string(shelf)}};
}

TEST_F(Users, TheWebInterfacesAddGivesAUserWithAHandset) {
  wire::Writer add;
  // Besides bit 31 the first word has 14 bits set and the second has 4, one for each of the 18
  // texts below. The texts carry no tags and follow the bits in rising order, so leaving one out
  // would shift the rest into wrong fields.
  add.le32(0x8003F0FF).le32(0x93);
  for (const char* text : {"00077 0123456", "101", "Ren\xE9", "Desk", "Rene", "1234", "S", "1", "allow",
                           "auth", "secret", "ren\xE9", "", "example.org", "0", "", "", "0"}) {
    add.text(text);
  }
  EXPECT_THAT(Ask(0x2C, add), ElementsAre(1, 0, 0));

  EXPECT_EQ(db_get_PPID_by_IPEI(*StringToIpei("00077 0123456")), 1);
  // The 0xE9 of the request is Latin-1. The SIP names are kept in UTF-8, where it becomes C3 A9,
  // while the plain name keeps its single byte.
  EXPECT_EQ(db_get_UserId_by_SipUserName("ren\xC3\xA9"), 1);
  EXPECT_EQ(db_get_Name_PPID(1), "Ren\xE9");
  EXPECT_EQ(db_get_SipDisplayNameUtf8(1), "Ren\xC3\xA9");
  EXPECT_EQ(db_get_LID_PPID(1), kLidMasterHandset);
  EXPECT_THAT(db_get_CucmDeviceName(1), testing::MatchesRegex("SEP[0-9A-F]{12}"));
  EXPECT_TRUE(db_get_CfuNumber(1));
  EXPECT_FALSE(db_get_CfuNumber(2));
  EXPECT_EQ(Read(1, kReportSpec).size(), 34U);
  for (const UserId id : {0, 2, 4097}) EXPECT_THAT(Read(id, kReportSpec), IsEmpty());
}

TEST_F(Users, ABadWriteIsRefusedWithItsStatusAndChangesNothing) {
  Add(SipUser(1));
  Add(SipUser(2));
  Add(AnalogUser("300", 1, 2, 5));
  // Users 2 and 3 hold the IPEI, numbers and analog port that the clashing cases try to take. The
  // case with a good name and a bad access code shows that one bad field refuses the whole
  // request.
  const std::pair<Fields, DbStatus> cases[] = {
      {{{kIpei, SipUser(2)[kIpei]}}, DbStatus::kIpeiInUse},
      {{{kIpei, "00077 12"}}, DbStatus::kInvalidIpei},
      {{{kLocalNo, SipUser(2)[kLocalNo]}}, DbStatus::kNumberInUse},
      {{{kSipUserName, SipUser(2)[kSipUserName]}}, DbStatus::kNumberInUse},
      {{{kLocalNo, std::string(25, '1')}}, DbStatus::kInvalidNumber},
      {{{kLocalNo, ""}}, DbStatus::kParameterMissing},
      {{{kName, "New"}, {kAccessCode, "12a"}}, DbStatus::kInvalidAccessCode},
      {{{kLid, "xyz"}}, DbStatus::kInvalidLid},
      {{{kLineType, "Q"}}, DbStatus::kInvalidInput},
      {{{kServiceStatus, "maybe"}}, DbStatus::kInvalidInput},
      {{{kSipDomain, "a\r\nVia: b"}}, DbStatus::kInvalidInput},
      {{{kUuid, "../../etc"}}, DbStatus::kInvalidInput},
      {AnalogUser("301", 1, 2, 5), DbStatus::kConflict},
      {AnalogUser("301", 9, 2, 5), DbStatus::kInvalidLid},
  };
  for (const auto& [fields, status] : cases) {
    // The last field's value names the case in a failure, so a case needs at least one field.
    EXPECT_EQ(Write(1, fields), status) << fields.rbegin()->second;
    EXPECT_EQ(Read(1, SipUser(1)), SipUser(1));
  }
  EXPECT_EQ(Write(4, SipUser(4)), DbStatus::kInvalidEntry);
  EXPECT_EQ(Write(0, SipUser(4)), DbStatus::kInvalidEntry);
}

TEST_F(Users, NoRequestThatIsCutShortChangesAnything) {
  Add(SipUser(1));
  // The final text of a request is a bare letter without its NUL, so that even the longest cut
  // loses part of a value and not just a terminator.
  const std::pair<EmdSubEvent, wire::Writer> requests[] = {
      {EMD_USER_WRITE_req, wire::Writer{}.le16(1).le32(0x80000006).le32(2).text("7").text("n").u8('g')},
      {EMD_USER_ADD_req, wire::Writer{}.le32(0x42).text("7").u8('D')},
      {EMD_USER_DELETE_req, wire::Writer{}.le32(kReadKeyUserId).le16(1)},
      {EMD_USER_READ_req, wire::Writer{}.le32(kReadKeyUserId).le64(kReportSpec).le16(1)},
      {EMD_USER_READ_MORE_req, wire::Writer{}.le32(kReadKeyUserId).le64(kReportSpec).le16(1)},
  };
  for (const auto& [request, whole] : requests) {
    for (size_t size = 0; size < whole.size(); ++size) {
      ClearLog();
      Ask(request, wire::Writer{}.bytes(whole.view().first(size)));
      EXPECT_TRUE(Logged("alformed")) << int{request} << " cut to " << size;
    }
  }
  EXPECT_EQ(Read(1, SipUser(1)), SipUser(1));
  EXPECT_EQ(db_get_highest_UserId(), 1);
}

TEST_F(Users, TheIndexesFollowChangesAndDeletions) {
  Add({{kIpei, "00077 0000001"}, {kLocalNo, "123"}, {kLineType, "D"}});
  Write(1, AnalogUser("456", 1, 2, 5));
  Ppid ppid = kNoPpid;
  // The old number 123 must no longer match as a prefix. With 456 stored, "45" is a prefix, and
  // "4567" matches nothing because it runs past the number.
  EXPECT_EQ(db_match_LocalNo("12", &ppid), NumberMatch::kNone);
  EXPECT_EQ(db_match_LocalNo("45", &ppid), NumberMatch::kPrefix);
  EXPECT_EQ(db_match_LocalNo("4567", &ppid), NumberMatch::kNone);
  EXPECT_EQ(db_match_LocalNo("456", &ppid), NumberMatch::kExact);
  EXPECT_EQ(ppid, 1);
  EXPECT_EQ(db_get_PPID_by_AnalogPort(0x01020005), 1);

  EXPECT_THAT(Ask(EMD_USER_DELETE_req, wire::Writer{}.le32(kReadKeyIpei).text("00077 0000001")),
              ElementsAre(1, 0, 0, 0, 0));
  EXPECT_EQ(db_get_UserId_by_LocalNo("456"), kNoUser);
  EXPECT_EQ(db_get_UserId_by_AnalogPort(0x01020005), kNoUser);
  EXPECT_EQ(db_get_highest_PPID(), 0);
  EXPECT_EQ(Delete(1), DbStatus::kInvalidEntry);
}

TEST_F(Users, AnOddReadKeyIsNotedAndTheReadGoesOn) {
  Add(SipUser(1));
  const Bytes answer =
      Ask(EMD_USER_READ_req, wire::Writer{}.le32(kReadKeyPpid | 1 << 5).le32(BitOf(kLineType)).le16(1));
  // User id 1 in 16 bits, status 0, the mask 0x40 of the one field returned, then its text with
  // the NUL.
  EXPECT_THAT(answer, ElementsAre(1, 0, 0, 0x40, 0, 0, 0, 'S', 0));
  EXPECT_THAT(::ReadFile(kRestartReasonsPath).value_or(""), testing::HasSubstr("Note:'User data request"));
}

TEST_F(Users, ReadMoreListsEachIdOnceUpToTheHighest) {
  for (int n = 1; n <= 6; ++n) Add(SipUser(n));
  Delete(3);
  std::vector<int> statuses;
  for (uint8_t count = 1; count > 0;) {
    // An id that has no user still gets a record with a status, so the number of statuses so far
    // gives the next id to ask for. Asking for 7 brings a count of 0, which ends the loop.
    const auto next = static_cast<uint16_t>(statuses.size() + 1);
    const Bytes answer = Ask(0x3E, wire::Writer{}.le32(0x00880000).le32(0xCA73F7FF).le32(0xFB).le16(next));
    EXPECT_LE(answer.size(), 984U);
    wire::Reader in{answer};
    count = in.u8();
    for (int i = 0; i < count; ++i) {
      const auto head = in.record<EmdUserRecordHead>();
      wire::Reader data{in.bytes(head.data_length)};
      statuses.push_back(static_cast<int>(head.status));
      EXPECT_EQ(head.user_id, statuses.size());
      if (head.status != DbStatus::kOk) continue;
      EXPECT_EQ(data.le32(), 0xFBU);
      EXPECT_EQ(data.text(), SipUser(head.user_id)[kIpei]);
    }
    EXPECT_TRUE(in.ok() && in.empty());
  }
  EXPECT_THAT(statuses, ElementsAre(0, 0, 1, 0, 0, 0));
}

TEST_F(Users, GainsAreLimitedAndAnsweredForAnyId) {
  Add(SipUser(1));
  const auto ask = [&](EmdSubEvent request, const Bytes& payload) {
    emd_.Send(APP_DB_PROCESS_ID, EMD_TO_APP_DB, GainSettingEvent, request, payload);
    return emd_.Take(GainSettingEvent, 0x2A).value_or(Bytes{});
  };
  // The gains are signed bytes: 20 is limited to 12, and 0x80, which is -128, to 0xF4, which is
  // -12.
  EXPECT_THAT(ask(0x29, {1, 0, 20, 0x80}), ElementsAre(1, 0, 12, 0xF4));
  Restart();
  EXPECT_THAT(ask(0x28, {1, 0}), ElementsAre(1, 0, 12, 0xF4));
  EXPECT_THAT(ask(0x28, {0, 0}), ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(ask(0x29, {9, 0, 1, 1}), ElementsAre(9, 0, 0, 0));
}

TEST_F(Users, AFreeAnalogLineIsOneThatIsFittedAndNobodys) {
  auto table = NewSignal<AnalogLineTableInd>();
  table->lines[0][1] = 8;
  table->lines[2][0] = 16;
  admin_.Send(std::move(table), APP_DB_PROCESS_ID);
  Add(AnalogUser("1", 1, 2, 0));
  Add(AnalogUser("2", 1, 2, 7));
  const auto from = [&](const Bytes& line) {
    return Ask(EMD_FREE_ANALOG_LINE_req, wire::Writer{}.bytes(line));
  };
  // The search goes upwards from the given line and does not wrap. Port 0 is taken, so the first
  // answer is port 1. From port 7, the last of its card, it moves on to shelf 3, card 1, and past
  // that card it gives 255 throughout, although port 1 is still free.
  EXPECT_THAT(from({0, 9, 99}), ElementsAre(1, 2, 1));
  EXPECT_THAT(from({1, 2, 7}), ElementsAre(3, 1, 0));
  EXPECT_THAT(from({3, 2, 0}), ElementsAre(255, 255, 255));
}

}  // namespace
}  // namespace test
