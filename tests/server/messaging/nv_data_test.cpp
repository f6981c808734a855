// The handsets' NV data: items in an ordinary dialogue, and the dialogue that edits a handset's memory.
#include "tests/server/messaging/messaging_system.h"

#include "server/db/db.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

constexpr uint8_t kClient = 1;

class NvData : public MessagingSystem {
 protected:
  void Edit(EmdSubEvent code, ByteView data = {}) {
    Request(kClient, code, wire::Writer{}.text("101").bytes(data).view());
  }
};

TEST_F(NvData, AnEditShowsItsTextAndCarriesDataBothWays) {
  Edit(PPNVMEditSetupReq);
  EXPECT_NE(LastElement(*anna_, MsfElement::kDisplay)
                .find(wire::ToHex(wire::AsBytes("Please wait updating EEPROM data"))),
            std::string::npos);
  EXPECT_FALSE(Answer(kClient, PPNVMEditSetupCfm));
  // Only the OK key takes the edit up.
  for (const uint8_t key : {kMsfKeyTechnicalOk, uint8_t{'5'}, uint8_t{'R'}})
    anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{key});
  EXPECT_FALSE(Answer(kClient, PPNVMEditSetupCfm));
  anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{kMsfKeyOk});
  EXPECT_EQ(Answer(kClient, PPNVMEditSetupCfm), (Bytes{'1', '0', '1', 0, 0}));

  Edit(PPNVMEditDataReq, Bytes{7, 5, 2, 0, 0x42});
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "0705020042");
  Edit(PPNVMEditDataReq, Bytes{8, 5, 2, 0});
  EXPECT_EQ(Answer(kClient, PPNVMEditReadCfm), (Bytes{'1', '0', '1', 0, 9, 5, 2, 0, 0x42}));
  Edit(PPNVMEditDataReq, Bytes{8, 5, 2});
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "08050200");

  Edit(PPNVMEditRelReq);
  Settle();
  EXPECT_FALSE(InDialogue(*anna_));
  EXPECT_TRUE(RunUntil([&] { return !anna_->messaging().in_dialogue(); }));

  // The handset's release ends the edit too, and its owner hears.
  Edit(PPNVMEditSetupReq, wire::Writer{}.text("Wait").view());
  anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{kMsfKeyOk});
  EXPECT_TRUE(Answer(kClient, PPNVMEditSetupCfm));
  anna_->messaging().Release(0);
  EXPECT_EQ(Answer(kClient, PPNVMEditRelInd), (Bytes{'1', '0', '1', 0, kMsfNoReason}));
  EXPECT_FALSE(InDialogue(*anna_));
}

// A release that the owner asks for in the middle of an edit ends the handset's side as well.
TEST_F(NvData, TheOwnersReleaseEndsAnEditOnTheHandsetToo) {
  Edit(PPNVMEditSetupReq);
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Request(kClient, MSF_RELEASE_req, wire::Writer{}.text("101").u8(0).view());
  Settle();
  EXPECT_FALSE(InDialogue(*anna_));
  EXPECT_TRUE(RunUntil([&] { return !anna_->messaging().in_dialogue(); }));
}

TEST_F(NvData, AnEditIsRefusedDuringACallAndAnUnconfirmedOneEnds) {
  radio::Handset& bob = AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  radio::Handset& cara = AddHandset({.local_no = "103", .line_type = kLineDect}, *base_);
  ASSERT_TRUE(ConnectCall(bob, cara));
  Request(kClient, PPNVMEditSetupReq, wire::Writer{}.text("103").view());
  EXPECT_EQ(Answer(kClient, PPNVMEditSetupCfm), (Bytes{'1', '0', '3', 0, 20}));
  EXPECT_FALSE(InDialogue(cara));

  anna_->messaging().silent = true;
  Edit(PPNVMEditDataReq, Bytes{8, 5, 2, 0});
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "08050200");
  Advance(13500ms);
  EXPECT_FALSE(InDialogue(*anna_));
  Request(kClient, MSF_SETUP_req, Setup(kPlainMessage, "101", "Hi"));
  EXPECT_NE(LastElement(*anna_, MsfElement::kDisplay), "none");
}

// A minute after the restart, and then every 6 s, the next handset that takes it is sent the handsets' TX
// power; each step looks at 25 PPIDs.
TEST_F(NvData, TheTxPowerGoesToEachHandsetThatTakesItInSteps) {
  for (int user = 2; user < 51; ++user)
    AddUser({.local_no = std::to_string(200 + user), .line_type = kLineDect});
  radio::Handset& late = AddHandset({.local_no = "251", .line_type = kLineDect}, *base_);
  ASSERT_EQ(late.ppid(), 51);
  ProductData product;
  product.sw_part_no = {0x10, 0x01, 0x00, 0x07};
  product.sw_pcs = "12A";
  for (radio::Handset* handset : {anna_, &late}) db_set_device_ProductData(handset->ppid(), product);
  {
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    SendSignal(NewSignal(), APP_SS_PROCESS_ID, APP_SS_PRIMITIVE, MSF_TX_POWER_RESTART_req);
  }
  Advance(59900ms);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "none");
  Advance(100ms);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kNvData), "070a020001fa");
  // PPIDs 2 to 26, then 27 to 51.
  Advance(6s);
  EXPECT_EQ(LastElement(late, MsfElement::kNvData), "none");
  Advance(6s);
  EXPECT_EQ(LastElement(late, MsfElement::kNvData), "070a020001fa");
}

TEST_F(NvData, AnItemTooShortEndsItsDialogue) {
  Request(kClient, MSF_NV_DATA_req, wire::Writer{}.text("101").bytes(Bytes{8, 6, 0}).view());
  EXPECT_EQ(ReleaseReason(kClient), kMsfUnknownReason);
  EXPECT_FALSE(InDialogue(*anna_));
}

}  // namespace
}  // namespace test
