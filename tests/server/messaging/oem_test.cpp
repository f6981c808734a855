// The partner handsets' own messages, from an application and back.
#include "tests/server/messaging/messaging_system.h"

#include "server/apps/messaging/oem.h"
#include "server/db/db.h"

namespace test {
namespace {

constexpr uint8_t kClient = 1;

class Oem : public MessagingSystem {
 protected:
  void SetUp() override {
    MessagingSystem::SetUp();
    ProductData product;
    product.sw_part_no = kOemSwPartNos[0];
    db_set_device_ProductData(anna_->ppid(), product);
  }
  void Mes(EmdSubEvent code, ByteView message = {}) {
    Request(kClient, code, wire::Writer{}.text("101").bytes(message).view());
  }
};

TEST_F(Oem, MessagesGoBothWaysUnchangedAndTheReleaseIsToldInTheirForm) {
  anna_->messaging().css_answer = {0, 3, 0xC0, 'x'};
  Mes(MesSetupReq);
  EXPECT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Mes(MesFacilityReq, Bytes{2, 0xFF, 'a', 0});
  EXPECT_EQ(LastElement(*anna_, MsfElement::kCss), "0002ff6100");
  EXPECT_EQ(Answer(kClient, MesFacilityInd), (Bytes{'1', '0', '1', 0, 3, 0xC0, 'x'}));
  anna_->messaging().Release(0);
  EXPECT_EQ(Answer(kClient, MesReleaseInd), (Bytes{'1', '0', '1', 0, kMsfOk}));
  EXPECT_EQ(ReleaseReason(kClient), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));

  // Another group's messages are not passed on.
  anna_->messaging().css_answer = {1, 3};
  Mes(MesSetupReq);
  Mes(MesFacilityReq, Bytes{2});
  EXPECT_FALSE(Answer(kClient, MesFacilityInd));
  Mes(MesReleaseReq, Bytes{1});
  EXPECT_FALSE(InDialogue(*anna_));

  // Without a dialogue there is nothing to carry the message.
  Mes(MesFacilityReq, Bytes{2});
  EXPECT_EQ(Answer(kClient, MesReleaseInd), (Bytes{'1', '0', '1', 0, kMsfException2}));
  EXPECT_FALSE(InDialogue(*anna_));
  EXPECT_STREQ(app_ss::CssMsgName(11), "CSSListenIndPpCfm");
  EXPECT_STREQ(app_ss::CssMsgName(12), "Unknown");
}

// A plain message that a partner handset ignores is released as any other's.
TEST_F(Oem, APlainMessageEndsInAnOrdinaryRelease) {
  anna_->messaging().silent = true;
  Request(kClient, MSF_SETUP_req, Setup(kPlainMessage, "101", "Hi"));
  Advance(13500ms);
  EXPECT_EQ(ReleaseReason(kClient), kMsfNoAnswer);
  EXPECT_FALSE(Answer(kClient, MesReleaseInd));
  EXPECT_FALSE(InDialogue(*anna_));
}

}  // namespace
}  // namespace test
