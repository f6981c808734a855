// Handsets: their subscription, what they report, their administration, and sharing.
#include "tests/server/db/fixture.h"

namespace test {
namespace {

using enum UserField;
using testing::ElementsAre;

// Both helpers send as the administration and take the answer at once, so a missing answer shows
// up at the call that caused it.
class Handsets : public DbTest {
 protected:
  // PPID 0 with `kWrite` asks for a new handset, another PPID changes that one. `user` is the
  // local number of the user who is to have it.
  DbStatus Change(DeviceChangeReq::Action action, uint32_t ppid, std::string_view ipei = "",
                  std::string_view user = "") {
    auto request = NewSignal<DeviceChangeReq>();
    request->action = action;
    request->ppid = ppid;
    request->ipei = ipei;
    request->user = user;
    admin_.Send(std::move(request), APP_DB_PROCESS_ID);
    return admin_.Take<DeviceChangeCfm>()->status;
  }

  // Answers with the first handset whose PPID is `ppid` or higher, so a list can be walked by
  // asking for the last PPID plus one until `kNoPpid` comes back.
  DeviceReadCfm ReadFrom(Ppid ppid) {
    auto request = NewSignal<DeviceReadReq>();
    request->from = ppid;
    admin_.Send(std::move(request), APP_DB_PROCESS_ID);
    return *admin_.Take<DeviceReadCfm>();
  }
};

TEST_F(Handsets, SubscribeAsFarAsTheListAndTheAccessCodesAllow) {
  ConfigSetString("system_event.system_access_code", "5555");
  Add({{kIpei, "00077 0000001"}, {kLocalNo, "1"}, {kAccessCode, "1234"}, {kLineType, "D"}});
  // A user with an access code of its own is not open to the system code.
  EXPECT_EQ(db_subscribe_handset(IpeiNumber(1), "5555", true), kNoPpid);
  EXPECT_EQ(db_subscribe_handset(IpeiNumber(1), "1234", false), 1);
  // The last argument admits handsets that are not on the list. Without it even the right system
  // code does not help, while the listed handset above got in.
  EXPECT_EQ(db_subscribe_handset(IpeiNumber(2), "5555", false), kNoPpid);
  // The beginning of the code must not pass for the whole.
  EXPECT_EQ(db_subscribe_handset(IpeiNumber(2), "555", true), kNoPpid);
  EXPECT_EQ(db_subscribe_handset(IpeiNumber(2), "5555", true), 2);

  Restart();
  EXPECT_EQ(Read(1, BitOf(kSpecialBehaviour))[kSpecialBehaviour], "4");
  EXPECT_TRUE(db_is_subscribed(2));
  // Subscriptions have a file of their own. Losing it costs the subscriptions but not the
  // handsets, so PPID 2 is still found by its IPEI.
  RemoveFile("/bp_data/db/subscriptions.dat");
  Restart();
  EXPECT_FALSE(db_is_subscribed(1));
  EXPECT_EQ(db_get_PPID_by_IPEI(IpeiNumber(2)), 2);
}

TEST_F(Handsets, AreKnownByTheirMakerAndByWhatTheyReport) {
  const Ppid own = AddUser({.local_no = "1", .line_type = kLineDect});
  // The first five digits of an IPEI name the maker. The serial number is 2^20 - 1, the highest
  // that its 20 bits can hold.
  const Ppid foreign =
      AddUser({.local_no = "2", .line_type = kLineDect, .ipei = *StringToIpei("00905 1048575")});
  EXPECT_TRUE(db_is_native_device(own));
  EXPECT_FALSE(db_is_native_device(foreign));
  EXPECT_TRUE(db_is_EMC905_device(foreign));
  EXPECT_FALSE(db_is_native_device(kNoPpid));
  // No version has been reported yet, and an unknown one must not count as late enough.
  EXPECT_FALSE(db_device_pcs_12A_or_later(own));

  auto report = NewSignal<HandsetIdentityInd>();
  report->ppid = own;
  // The four bytes read back as their hexadecimal digits, "10023456". The restart below shows that
  // the report was stored.
  report->sw_part_no = {0x10, 0x02, 0x34, 0x56};
  report->sw_pcs.Fill("14H");
  report->hw_pcs = "03";
  admin_.Send(std::move(report), APP_DB_PROCESS_ID);
  Restart();
  const Fields reported{{kSwPartNo, "10023456"}, {kSwPcs, "14H"}, {kHwPcs, "03"}};
  EXPECT_EQ(Read(1, reported), reported);
  EXPECT_TRUE(db_is_handset_series_2(own));
  EXPECT_FALSE(db_is_handset_series_1(own));
  EXPECT_TRUE(db_device_pcs_12A_or_later(own));
  EXPECT_TRUE(db_is_not_listed_handset(own));
}

TEST_F(Handsets, AdministrationListsMovesAndDeletesThem) {
  AddUser({.local_no = "101", .line_type = kLineSip});
  // A second user without a handset, to whom the handset of the first can move.
  Add({{kLocalNo, "102"}, {kLineType, "S"}});
  SipHeard();
  EXPECT_EQ(Change(DeviceChangeReq::kWrite, 0, "00077 0000001"), DbStatus::kIpeiInUse);
  EXPECT_EQ(Change(DeviceChangeReq::kWrite, 1, "00077 0000001", "999"), DbStatus::kInvalidNumber);
  // The move changes the IPEI of both users, since one loses the handset and the other gets it, so
  // the SIP process hears of both with flag 0x4000.
  EXPECT_EQ(Change(DeviceChangeReq::kWrite, 1, "00077 0000001", "102"), DbStatus::kOk);
  EXPECT_THAT(SipHeard(), ElementsAre("64 1 3 4000", "64 2 3 4000"));
  // A handset may be listed without a user. It counts as a device below but not as subscribed.
  EXPECT_EQ(Change(DeviceChangeReq::kWrite, 0, "00077 0000002"), DbStatus::kOk);

  const DeviceReadCfm first = ReadFrom(0);
  EXPECT_EQ(first.device_count, 2);
  EXPECT_EQ(first.subscribed_count, 1);
  EXPECT_EQ(first.local_no.view(), "102");
  EXPECT_EQ(ReadFrom(2).ipei.view(), "00077 0000002");
  EXPECT_EQ(ReadFrom(3).ppid, kNoPpid);

  // Unsubscribing leaves the handset on the list, so the first deletion still finds it and the
  // second does not. User 2 then stays behind without a handset.
  EXPECT_EQ(Change(DeviceChangeReq::kUnsubscribe, 1), DbStatus::kOk);
  EXPECT_FALSE(db_is_subscribed(1));
  EXPECT_EQ(Change(DeviceChangeReq::kDelete, 1), DbStatus::kOk);
  EXPECT_EQ(Change(DeviceChangeReq::kDelete, 1), DbStatus::kInvalidEntry);
  EXPECT_EQ(db_get_PPID(2), kNoPpid);
}

// The group "0007" of the line is the beginning of the group "00071" of the handsets, and that is
// enough for them to belong together. The members are created in the order of their declaration,
// the line first.
class HandsetSharing : public DbTest {
 protected:
  static Ppid AddHandset(const char* number) {
    return AddUser({.local_no = number, .line_type = kLineSharedHandset, .sharing_group = "00071"});
  }

  const Ppid line_ =
      AddUser({.local_no = "500", .line_type = kLineSip, .sharing_flag = 1, .sharing_group = "0007"});
  const Ppid first_ = AddHandset("601");
  const Ppid second_ = AddHandset("602");
};

TEST_F(HandsetSharing, AHandsetTakesALineAndMakesRoomForTheNext) {
  EXPECT_EQ(db_get_Sharing_PPID(line_), Sharing::kLine);
  EXPECT_TRUE(db_is_native_device(line_));
  EXPECT_EQ(db_get_Sharing_PPID(first_), Sharing::kHandset);
  // As long as it has taken no line, a handset is its own line.
  EXPECT_EQ(db_get_line_PPID(first_), first_);
  EXPECT_TRUE(db_same_SharingGroup_PPID(line_, first_));

  EXPECT_TRUE(db_shared_line_add_handset(first_, "500"));
  EXPECT_FALSE(db_shared_line_add_handset(first_, "500"));
  EXPECT_TRUE(Logged("Shared handset 601 already exist in list of shared line 500"));
  // The line is occupied by the first handset, so the second has to wait until that one is
  // released.
  EXPECT_FALSE(db_shared_line_add_handset(second_, "500"));
  Restart();
  EXPECT_EQ(db_get_line_PPID(first_), line_);

  EXPECT_TRUE(db_release_first_shared_handset(line_));
  EXPECT_FALSE(db_is_signed_in_shared_handset_PPID(first_));
  // Nobody is left to release, which is reported as false.
  EXPECT_FALSE(db_release_first_shared_handset(line_));
  EXPECT_TRUE(db_shared_line_add_handset(second_, "500"));
}

TEST_F(HandsetSharing, TheListClosesUpAndNoLinkOutlivesAUser) {
  const Ppid third = AddHandset("603");
  // Sets the link in both directions, from the handset to the line and from the line to the number
  // of the handset.
  for (const Ppid handset : {first_, second_, third}) {
    db_set_LinkedUser(handset, line_);
    db_add_SharedNumber(line_, db_get_LocalNo(handset).str());
  }
  // The list has three places and all are taken. Below, 4097 belongs to no user.
  EXPECT_FALSE(db_add_SharedNumber(line_, "604"));
  EXPECT_FALSE(db_set_LinkedUser(first_, 4097));

  // Takes 601 off the list and moves the others up. After that `first_` is no longer on it, so the
  // next call returns `kNoPpid` and changes nothing.
  EXPECT_EQ(db_release_earlier_shared_handsets_PPID(second_), 0);
  EXPECT_EQ(db_release_earlier_shared_handsets_PPID(first_), kNoPpid);
  EXPECT_THAT(db_get_SharedNumbers_PPID(line_), ElementsAre("602", "603", ""));
  // User and handset were created together here, so the PPID also serves as the id of the user.
  Delete(second_);
  EXPECT_THAT(db_get_SharedNumbers_PPID(line_), ElementsAre("603", "", ""));
  Delete(line_);
  // With the line gone, the handset must not go on pointing at it.
  EXPECT_EQ(db_count_line_SharedNumbers_PPID(third), 0);
}

}  // namespace
}  // namespace test
