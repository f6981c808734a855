// SMS-type messages and hardware requests for one handset, and what the handset answers to them.
#include "tests/server/messaging/messaging_system.h"

namespace test {
namespace {

constexpr uint8_t kClient = 1;

class Sms : public MessagingSystem {
 protected:
  // A full SMS body: action 1, setup spec 1 as given, the texts and a time stamp of two octets.
  static Bytes FullSms(std::string_view number, uint8_t setup_spec) {
    wire::Writer data;
    data.u8(kMsfToHandset).text(number).text("").u8(0);
    data.le16(0x0102).u8(1).u8(1).u8(2).u8(3).u8(0x45).u8(setup_spec);
    data.u8(6).u8(7).u8(8).u8(9).u8(10).text("Hi").text("12").u8(2).u8(0x11).u8(0x22);
    return data.ToBytes();
  }
};

TEST_F(Sms, AnSmsReachesItsHandsetAndTheResponseItsApplication) {
  anna_->messaging().sms_response = {0x02, 0x01, 0x01, 0x80, 0x20, 1, 50, 2,   40, 3,
                                     30,   4,    20,   0xA,  0xB,  1, 2,  'O', 'K'};
  Request(kClient, MSF_SMS_SETUP_req, FullSms("101", 0));
  EXPECT_EQ(LastElement(*anna_, MsfElement::kSms), "0201010102034500060708090a024869023132021122");
  const auto response = Answer(kClient, MSF_SMS_RESPONSE_ind);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->size(), 4u + 18 + 3);
  EXPECT_EQ(wire::ToHex(ByteView{*response}.subspan(6)), "020101802001320228031e04140a0b01024f4b");
  EXPECT_EQ(ReleaseReason(kClient), kMsfOk);

  // A short action keeps its own length, whatever follows it.
  anna_->messaging().sms_response.clear();
  Request(kClient, MSF_SMS_SETUP_req,
          wire::Writer{}
              .u8(kMsfToHandset)
              .text("101")
              .text("")
              .u8(0)
              .le16(0x1234)
              .u8(4)
              .u8(0)
              .u8(9)
              .u8(9)
              .view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kSms), "3412040000");
  EXPECT_EQ(ReleaseReason(kClient), kMsfOk);
}

TEST_F(Sms, AnSmsThatMayNotDisturbACallIsRefusedAndOneDuringAnEditIsDropped) {
  radio::Handset& bob = AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  radio::Handset& cara = AddHandset({.local_no = "103", .line_type = kLineDect}, *base_);
  ASSERT_TRUE(ConnectCall(bob, cara));
  Request(kClient, MSF_SMS_SETUP_req, FullSms("103", 0x10));
  EXPECT_EQ(ReleaseReason(kClient), kMsfInVoiceCall);
  EXPECT_EQ(LastElement(cara, MsfElement::kSms), "none");
  EXPECT_FALSE(InDialogue(cara));

  Request(kClient, PPNVMEditSetupReq, wire::Writer{}.text("101").view());
  Request(kClient, MSF_SMS_SETUP_req, FullSms("101", 0));
  EXPECT_EQ(LastElement(*anna_, MsfElement::kSms), "none");
  EXPECT_EQ(ReleaseReason(kClient), 0xFF);
  EXPECT_TRUE(InDialogue(*anna_));
}

TEST_F(Sms, AHardwareRequestIsAnsweredUnlessTheAnswerIsInconsistent) {
  anna_->messaging().exten_hw_answer = {7, 0x10, 2, 0xAA, 0xBB};
  const Bytes request =
      wire::Writer{}.u8(kMsfToHandset).text("101").text("").u8(0).u8(7).u8(3).u8(0xAA).u8(0xBB).ToBytes();
  Request(kClient, MSF_EXTEN_HW_req, request);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kExtenHwReq), "070302aabb");
  EXPECT_EQ(Answer(kClient, MSF_EXTEN_HW_cfm), (Bytes{'1', '0', '1', 0, 7, 0x10, 2, 0xAA, 0xBB}));
  EXPECT_EQ(ReleaseReason(kClient), kMsfOk);

  // Ten octets of contents hold six of data, not seven.
  anna_->messaging().exten_hw_answer = {1, 2, 6, 1, 2, 3, 4, 5, 6};
  Request(kClient, MSF_EXTEN_HW_req, request);
  EXPECT_EQ(Answer(kClient, MSF_EXTEN_HW_cfm), (Bytes{'1', '0', '1', 0, 1, 2, 6, 1, 2, 3, 4, 5, 6}));
  anna_->messaging().exten_hw_answer = {1, 2, 7, 1, 2, 3, 4, 5, 6};
  Request(kClient, MSF_EXTEN_HW_req, request);
  EXPECT_FALSE(Answer(kClient, MSF_EXTEN_HW_cfm));
}

// As the paging interface sends it: action 1, a text and a call-back number of two characters, no time stamp.
TEST_F(Sms, APageFillsItsFacilityExactly) {
  wire::Writer page;
  page.u8(kMsfToHandset).text("101").text("").u8(0).le16(7).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0);
  page.u8(0).u8(0).u8(0).u8(0).u8(0).text("ab").text("12");
  Request(kClient, MSF_SMS_SETUP_req, page.view());
  ASSERT_NE(LastElement(*anna_, MsfElement::kSms), "none");
  const Bytes& envelope = anna_->messaging().envelope();
  ASSERT_EQ(envelope.size(), 64u - 36);
  EXPECT_EQ(envelope[1], 26);  // signal octets 37 and 43
  EXPECT_EQ(envelope[7], 20);
}

}  // namespace
}  // namespace test
