// Messaging requests of applications over EMD, and how each dialogue ends.
#include "tests/server/messaging/messaging_system.h"

#include <algorithm>

#include "lib/qsf/config.h"
#include "proto/emd/trace.h"
#include "proto/signal/iwu.h"
#include "proto/signal/phonebook.h"
#include "server/admin/options/settings.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/instance.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/switches.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace test {
namespace {

constexpr uint8_t kFirst = 1;
constexpr uint8_t kSecond = 2;
constexpr uint8_t kAll = kUnset;

class Applications : public MessagingSystem {
 protected:
  void Message(uint8_t client, std::string_view number, uint8_t flags = 0) {
    Octets<8> setup = kPlainMessage;
    setup[3] = flags;
    Request(client, MSF_SETUP_req, Setup(setup, number, "Hi", "12"));
  }
  void Prompt(uint8_t client, std::string_view number) {
    Request(client, MSF_ASCII_STR_req, wire::Writer{}.text(number).u8(0).u8(0).u8(10).text("PIN?").view());
  }
  void Release(uint8_t client, std::string_view number, uint8_t reason) {
    Request(client, MSF_RELEASE_req, wire::Writer{}.text(number).u8(reason).view());
  }
};

TEST_F(Applications, EachFailureIsReportedWithItsCode) {
  Message(kFirst, "999");
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);

  Message(kFirst, "");
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);

  anna_->MoveTo(nullptr);
  Message(kFirst, "101");
  Advance(10s);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOutOfRange);
  EXPECT_FALSE(InDialogue(*anna_));

  anna_->MoveTo(base_);
  ASSERT_TRUE(RunUntil([&] { return anna_->is_registered(); }));
  anna_->SwitchOff();
  Settle();
  Message(kFirst, "101");
  Advance(10s);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfDetached);
  EXPECT_FALSE(InDialogue(*anna_));
}

TEST_F(Applications, AVoiceCallComesFirstOrMakesWay) {
  radio::Handset& bob = AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  radio::Handset& cara = AddHandset({.local_no = "103", .line_type = kLineDect}, *base_);
  ASSERT_TRUE(ConnectCall(bob, cara));
  Message(kFirst, "103", kMsfNotInVoiceCall);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfInVoiceCall);
  EXPECT_FALSE(InDialogue(cara));
  EXPECT_TRUE(cara.messaging().received().empty());

  Message(kFirst, "103", kMsfReleaseVoiceCall);
  EXPECT_TRUE(AwaitState(cara, radio::Phone::State::kIdle));
  Advance(1400ms);
  EXPECT_TRUE(cara.messaging().received().empty());
  Advance(100ms);
  ASSERT_TRUE(RunUntil([&] { return !cara.messaging().received().empty(); }));
  EXPECT_EQ(LastElement(cara, MsfElement::kDisplay).substr(0, 10), "0102486902");
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);
}

TEST_F(Applications, ASecondClientIsRefusedUntilItForcesTheRelease) {
  anna_->messaging().silent = true;
  Prompt(kFirst, "101");
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Request(kSecond, MSF_DISP_req, wire::Writer{}.u8(0).text("101").text("mine").text("").view());
  EXPECT_EQ(ReleaseReason(kSecond), kMsfBusy);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  EXPECT_TRUE(InDialogue(*anna_));

  anna_->messaging().Send(MsfElement::kTextEntered, Octets<3>{0, '4', '2'});
  const auto entered = Answer(kFirst, MSF_ASCII_STR_cfm);
  ASSERT_TRUE(entered);
  EXPECT_EQ(wire::ToHex(*entered), "3130310000343200");

  Release(kSecond, "101", kMsfForcedRelease);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfForcedRelease);
  EXPECT_EQ(ReleaseReason(kSecond), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));
  ASSERT_TRUE(RunUntil([&] { return !anna_->messaging().in_dialogue(); }));
}

// A display for a handset that has not taken up the dialogue is refused, and the handset is released too.
TEST_F(Applications, ADisplayBeforeTheHandsetAnsweredEndsBothSides) {
  anna_->messaging().silent = true;
  Message(kFirst, "101");
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Request(kFirst, MSF_DISP_req, wire::Writer{}.u8(0).text("101").text("more").text("").view());
  EXPECT_EQ(ReleaseReason(kFirst), kMsfUnknownReason);
  EXPECT_FALSE(InDialogue(*anna_));
  EXPECT_TRUE(RunUntil([&] { return !anna_->messaging().in_dialogue(); }));
}

TEST_F(Applications, AHandsetThatOpensAtTheSameTimeWinsAndTheApplicationHearsOnce) {
  anna_->messaging().silent = true;
  Message(kFirst, "101");
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  {
    // The handset's own set-up crossed the message on the air.
    const ProcessScope scope{IWU_PROCESS_ID};
    Signal setup = NewSignal();
    SetPpAddress(setup.header(), PpidToPmid(anna_->ppid()));
    SendSignal(std::move(setup), APP_SS_PROCESS_ID, IWU_PRIMITIVE, SS_SETUP_prim);
  }
  EXPECT_EQ(ReleaseReason(kFirst), kMsfBusy);
  EXPECT_TRUE(InDialogue(*anna_));
  anna_->messaging().Release(0);
  Settle();
  EXPECT_FALSE(InDialogue(*anna_));
  // What every client hears next is the end of the handset's own dialogue.
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
}

TEST_F(Applications, AHandsetThatOpensAndSaysNothingIsReleasedByTheMessageTimer) {
  {
    const ProcessScope scope{IWU_PROCESS_ID};
    Signal setup = NewSignal();
    SetPpAddress(setup.header(), PpidToPmid(anna_->ppid()));
    SendSignal(std::move(setup), APP_SS_PROCESS_ID, IWU_PRIMITIVE, SS_SETUP_prim);
  }
  Advance(app_ss::kMsgTime - 100ms);
  EXPECT_TRUE(InDialogue(*anna_));
  Advance(100ms);
  EXPECT_FALSE(InDialogue(*anna_));
  Message(kFirst, "101");
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);
}

TEST_F(Applications, AHandsetsRequestIsTakenUpAndShownALongText) {
  anna_->messaging().silent = true;
  anna_->messaging().Send(MsfElement::kFunction, Octets<4>{'A', 'B', 0, 0});
  const auto setup = Answer(kAll, MSF_SETUP_ind);
  ASSERT_TRUE(setup);
  EXPECT_EQ(wire::ToHex(*setup),
            "313031004142"
            "00");
  Request(kFirst, MSF_CONNECT_res, wire::Writer{}.text("101").view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay), "000000");

  Request(kFirst, MSF_DISP_req,
          wire::Writer{}.u8(1).text("101").text(std::string(300, 'a')).text(std::string(64, 'b')).view());
  const std::string element = LastElement(*anna_, MsfElement::kDisplay);
  ASSERT_EQ(element.size(), (3u + 172 + 64) * 2);
  EXPECT_EQ(element.substr(0, 4), "01ac");
  EXPECT_EQ(element.substr(4 + 168 * 2, 8), "2e2e2e00");
  EXPECT_EQ(element.substr(4 + 172 * 2, 2), "40");

  anna_->messaging().Release(0);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);
  EXPECT_FALSE(InDialogue(*anna_));
}

// The handset's phonebook key opens the phonebook: what the phonebook process answers is shown, with the
// NULs of its texts, and the keys go back to it with its notes.
TEST_F(Applications, ThePhonebookKeyShowsTheEntriesAndPassesTheKeys) {
  ConfigSetString("phonebook.source", "local");
  Neighbour& phonebook = Script(PHONEBOOK_PROCESS_ID);
  anna_->messaging().keeps_dialogue = true;  // the user reads the entry and browses on
  anna_->messaging().Send(MsfElement::kFunction, Octets<4>{'T', 0, 0, 0});
  auto opened = phonebook.Await<PhonebookReq>();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, 0);
  auto cfm = NewSignal<PhonebookCfm>(4);
  cfm->header.Address = opened->header.Address;
  cfm->context[0] = 7;
  cfm->text = "Anna";
  wire::Writer{cfm.tail()}.text("101");
  phonebook.Send(std::move(cfm), APP_SS_PROCESS_ID);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay), "0005416e6e61000431303100");

  anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{'2'});
  auto next = phonebook.Await<PhonebookReq>();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, '2');
  EXPECT_EQ(next->context[0], 7);
  anna_->messaging().Release(0);
  Settle();
  EXPECT_FALSE(InDialogue(*anna_));
}

TEST_F(Applications, MenusAndStandbyTextsAreAnswered) {
  Request(kFirst, TEMP_STAND_BY_TXT_REQ, wire::Writer{}.text("101").text("Lunch").view());
  EXPECT_EQ(anna_->messaging().standby_text(), "Lunch     ");
  EXPECT_EQ(Answer(kFirst, TEMP_STAND_BY_TXT_CFM), (Bytes{'1', '0', '1', 0, 0}));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);

  anna_->messaging().silent = true;
  Request(kFirst, MSF_MENU_SELECT_SETUP_req, wire::Writer{}.text("101").u8(2).u8(3).chars("abcdef").view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kMenu), "0203616263646566");
  anna_->messaging().Send(MsfElement::kMenuChoice, Octets<2>{2, 1});
  EXPECT_EQ(Answer(kFirst, MSF_MENU_SELECT_SETUP_cfm), (Bytes{'1', '0', '1', 0, 2, 1}));
  Release(kFirst, "101", 0);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));
}

TEST_F(Applications, TheOwnerHearsOfAnUnansweredPromptOnce) {
  anna_->messaging().silent = true;
  Prompt(kFirst, "101");
  Advance(119s);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  Advance(1s);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfNoAnswer);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));
}

// Each W of a call-back number pauses three times while the number stays within 63 octets, and once after;
// no digit is lost to them.
TEST_F(Applications, PausesInACallBackNumberKeepEveryDigit) {
  anna_->messaging().silent = true;
  Request(kFirst, MSF_SETUP_req, Setup(kPlainMessage, "101", "Hi", std::string(20, 'W') + "0123456789"));
  std::string sender = "3e";  // 16 W's of three pauses, 4 of one, and the ten digits
  for (int i = 0; i < 16 * 3 + 4; ++i) sender += "05";
  sender += "30313233343536373839";
  EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay).substr(8, sender.size()), sender);
}

// A prompt and a menu too long for the handset are cut to what it takes, however long the request.
TEST_F(Applications, ALongPromptOrMenuIsCutToWhatTheHandsetTakes) {
  const struct {
    EmdSubEvent code;
    Bytes payload;
    MsfElement element;
    size_t size;
  } cases[] = {
      {MSF_ASCII_STR_req, wire::Writer{}.text("101").u8(0).u8(0).u8(10).text(std::string(300, 'p')).ToBytes(),
       MsfElement::kPrompt, 230},
      {MSF_MENU_SELECT_SETUP_req,
       wire::Writer{}.text("101").u8(20).u8(15).text(std::string(300, 'm')).ToBytes(), MsfElement::kMenu,
       231},
  };
  anna_->messaging().silent = true;
  for (const auto& c : cases) {
    Request(kFirst, c.code, c.payload);
    EXPECT_EQ(LastElement(*anna_, c.element).size(), 2 * c.size) << int{c.code};
    Release(kFirst, "101", 0);
  }
}

// An element that would not fit its one-octet length is not sent at all.
TEST_F(Applications, AHardwareRequestTooLongForItsElementIsNotSent) {
  anna_->messaging().silent = true;
  wire::Writer request;
  request.u8(kMsfToHandset).text("101").text("").u8(0).u8(7).u8(3).bytes(Bytes(250, 0xAA));
  Request(kFirst, MSF_EXTEN_HW_req, request.view());
  EXPECT_TRUE(anna_->messaging().envelope().empty());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kExtenHwReq), "none");
}

// An alert block is taken only when it has at most six options, and all of them.
TEST_F(Applications, AnAlertBlockOfMoreThanSixOptionsIsLeftOut) {
  anna_->messaging().silent = true;
  for (const uint8_t count : {uint8_t{7}, uint8_t{255}}) {
    wire::Writer request;
    request.bytes(Setup(kPlainMessage, "101", "Hi", "12")).u8(count).bytes(Bytes(count, 0x11));
    Request(kFirst, MSF_SETUP_req, request.view());
    EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay), "010248690231320100000a000000") << int{count};
    Release(kFirst, "101", 0);
  }
}

TEST_F(Applications, ThePauseSwitchIsReportedAndTurned) {
  Request(kFirst, MSF_CHG_PAUSE_DIGIT_REQ, {});
  EXPECT_EQ(Answer(kFirst, MSF_CHG_PAUSE_DIGIT_CFM), Bytes{1});
  Request(kFirst, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{0});
  EXPECT_EQ(Answer(kFirst, MSF_CHG_PAUSE_DIGIT_CFM), Bytes{0});
  Request(kFirst, MSF_CHG_PAUSE_DIGIT_REQ, Bytes{7});
  EXPECT_EQ(Answer(kFirst, MSF_CHG_PAUSE_DIGIT_CFM), Bytes{1});
}

TEST_F(Applications, ATooShortRequestIsDroppedWithoutAnswer) {
  Request(kFirst, MSF_SETUP_req, Bytes(10, 0x31));
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));
}

TEST_F(Applications, ASharedLinesMessageGoesToItsHandsetAndIsReportedForTheLine) {
  AddUser({.local_no = "500", .line_type = kLineSip, .sharing_flag = 1, .sharing_group = "0007"});
  Message(kFirst, "500");
  EXPECT_EQ(Answer(kFirst, MSF_RELEASE_ind), (Bytes{'5', '0', '0', 0, kMsfNoPpOnLine}));

  radio::Handset& shared =
      AddHandset({.local_no = "601", .line_type = kLineSharedHandset, .sharing_group = "00071"}, *base_);
  ASSERT_TRUE(db_shared_line_add_handset(shared.ppid(), "500"));
  Message(kFirst, "500");
  EXPECT_EQ(LastElement(shared, MsfElement::kDisplay).substr(0, 10), "0102486902");
  EXPECT_EQ(Answer(kFirst, MSF_RELEASE_ind), (Bytes{'5', '0', '0', 0, kMsfOk}));
  EXPECT_TRUE(anna_->messaging().received().empty());
}

TEST_F(Applications, AHandsetsMessageReachesAnotherHandsetAndTheApplications) {
  admin::system_option_settings().msf_between_pp = true;
  radio::Handset& bob = AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  bob.messaging().silent = true;
  wire::Writer element;
  element.bytes(Octets<6>{1, 2, 3, 4, 5, 6}).u8(3).chars("102").u8(5).chars("Hello").u8(0);
  anna_->messaging().Send(MsfElement::kOutgoingMessage, element.view());
  const auto indication = Answer(kAll, MSF_OUTG_MESSAGE_ind);
  ASSERT_TRUE(indication);
  EXPECT_EQ(*indication, (wire::Writer{}
                              .bytes(Octets<6>{1, 2, 3, 4, 5, 6})
                              .text("101")
                              .text("102")
                              .text("Hello")
                              .u8(0)
                              .ToBytes()));
  EXPECT_EQ(ReleaseReason(kAll), kMsfOk);
  EXPECT_FALSE(InDialogue(*anna_));
  ASSERT_TRUE(RunUntil([&] { return !bob.messaging().received().empty(); }));
  EXPECT_EQ(LastElement(bob, MsfElement::kDisplay),
            "010548656c6c6f03313031010203040506"
            "00");
}

// An SMS head for action 4, which has no texts, and 36 octets more.
Bytes SmsTo(uint8_t type, std::string_view receiver) {
  wire::Writer data;
  data.u8(type).text(receiver).text("").u8(1).le16(0x1234).u8(4).u8(0);
  for (int i = 0; i < 36; ++i) data.u8(static_cast<uint8_t>(i));
  return data.ToBytes();
}

TEST_F(Applications, AnSmsForAllGoesOutInSegments) {
  Request(kFirst, MSF_SMS_SETUP_req, SmsTo(kMsfToAll, ""));
  const auto& broadcasts = anna_->messaging().broadcasts();
  ASSERT_EQ(broadcasts.size(), 3u);
  const uint8_t headers[] = {0x31, 0x32, 0x33};
  const uint8_t discriminators[] = {222, 223, 223};
  const size_t sizes[] = {19, 19, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(broadcasts[i].address, ClmsReq::kAllHandsets);
    EXPECT_EQ(broadcasts[i].discriminator, discriminators[i]);
    ASSERT_EQ(broadcasts[i].data.size(), sizes[i]);
    EXPECT_EQ(broadcasts[i].data[0], headers[i]);
  }
  EXPECT_EQ(wire::ToHex(broadcasts[0].data).substr(2, 8), "34120400");
  EXPECT_EQ(Answer(kFirst, MSF_CLMSFIXED_cfm), (Bytes{kClmsSent, 0}));

  // A second while the first is under way.
  {
    const ProcessScope scope{APP_EMD_PROCESS_ID};
    for (const uint8_t client : {kFirst, kSecond}) {
      Signal request = NewEmdSignal(MsfEvent, MSF_SMS_SETUP_req, SmsTo(kMsfToAll, ""));
      SetOrigin(request, {APP_EMD_PROCESS_ID, 1, 0, 0, client, 0});
      SendSignal(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
    }
  }
  EXPECT_EQ(Answer(kSecond, MSF_CLMSFIXED_cfm), (Bytes{kClmsBusy, 0}));
  EXPECT_EQ(Answer(kFirst, MSF_CLMSFIXED_cfm), (Bytes{kClmsSent, 0}));
  EXPECT_EQ(broadcasts.size(), 6u);

  Request(kFirst, MSF_SMS_SETUP_req, SmsTo(kMsfToGroup, "12"));
  EXPECT_EQ(broadcasts.back().address, 0xCC0C);
  EXPECT_EQ(Answer(kFirst, MSF_CLMSFIXED_cfm), (Bytes{kClmsSent, '1', '2', 0}));
  Request(kFirst, MSF_SMS_SETUP_req, SmsTo(kMsfToGroup, "300"));
  EXPECT_EQ(Answer(kFirst, MSF_CLMSFIXED_cfm), (Bytes{kClmsGroupOutOfRange, '3', '0', '0', 0}));
  EXPECT_EQ(broadcasts.size(), 9u);
}

// Every alarm test is answered once to the applications: with the handset's result, or with its failure.
TEST_F(Applications, AnAlarmTestIsAnsweredWithItsResultOrItsFailure) {
  const Bytes result = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  anna_->messaging().alarm_test_result = result;
  Request(kFirst, PPAlarmTestReq, wire::Writer{}.text("101").u8(0x42).view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "3642");
  Bytes answer{'1', '0', '1', 0, 0};
  answer.insert(answer.end(), result.begin(), result.end());
  EXPECT_EQ(Answer(kAll, PPAlarmTestCfm), answer);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfOk);
  Advance(20s);
  EXPECT_FALSE(Answer(kAll, PPAlarmTestCfm));
  EXPECT_FALSE(InDialogue(*anna_));

  anna_->messaging().alarm_test_result.clear();
  anna_->messaging().silent = true;
  Request(kFirst, PPAlarmTestReq, wire::Writer{}.text("101").u8(0x42).view());
  Advance(14s);
  Bytes failed{'1', '0', '1', 0, 2};
  failed.resize(failed.size() + 18, 0xFF);
  EXPECT_EQ(Answer(kAll, PPAlarmTestCfm), failed);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfNoAnswer);
  EXPECT_FALSE(Answer(kAll, PPAlarmTestCfm));
  EXPECT_FALSE(InDialogue(*anna_));

  // A handset that says where it is charging and then nothing more has not passed the test either.
  Request(kFirst, PPAlarmTestReq, wire::Writer{}.text("101").u8(0x42).view());
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  anna_->messaging().Send(MsfElement::kPpStatus, Octets<3>{0x0B, 1, 0});
  Advance(14s);
  EXPECT_EQ(Answer(kAll, PPAlarmTestCfm), failed);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfNoAnswer);
  EXPECT_FALSE(Answer(kAll, PPAlarmTestCfm));
  EXPECT_FALSE(InDialogue(*anna_));
}

// A messaging port's request takes the handset from an application's dialogue, which its owner hears of once,
// as a busy handset; what the handset then answers is the port's.
TEST_F(Applications, APortTakesTheHandsetAndTheApplicationHearsOnce) {
  Octets<8> text_call = kPlainMessage;
  text_call[0] |= kMsfTextCall;
  const struct {
    EmdSubEvent code;
    Bytes payload;
  } requests[] = {
      {MSF_SETUP_req, Setup(text_call, "101", "Alarm", "12")},
      {PPAlarmTestReq, wire::Writer{}.text("101").u8(0x42).ToBytes()},
  };
  anna_->messaging().silent = true;
  for (const auto& [code, payload] : requests) {
    Request(kFirst, code, payload);
    ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
    {
      const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
      SendMsfSetupReq(anna_->ppid(), kPlainMessage, "Hi", "12");
    }
    EXPECT_EQ(ReleaseReason(kFirst), kMsfBusy) << int{code};
    if (code == PPAlarmTestReq) {
      const auto failed = Answer(kAll, PPAlarmTestCfm);
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->at(4), 2);
    }
    ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
    EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay), "010248690231320100000a000000");
    anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{kMsfKeyOk});
    anna_->messaging().Release(0);
    auto ind = sip_->Await<MsfReleaseInd>();
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->reason, kMsfOk);
    EXPECT_FALSE(Answer(kFirst, MSF_CONNECT_cfm)) << int{code};
    EXPECT_EQ(ReleaseReason(kFirst), 0xFF) << int{code};
    EXPECT_FALSE(Answer(kAll, PPAlarmTestCfm));
    EXPECT_FALSE(InDialogue(*anna_));
  }
}

// Each lone-worker request reaches the handset with its data, and the worker's answer reaches the
// application; an alarm that the handset raises is acknowledged to it.
TEST_F(Applications, LoneWorkerRequestsAndTheirAnswers) {
  radio::Messaging& handset = anna_->messaging();
  handset.silent = true;
  const struct {
    EmdSubEvent request;
    uint8_t sub_code;
    uint8_t answer;
    EmdSubEvent reported;
  } cases[] = {
      {LONE_WORKER_1_req, 1, 2, LONE_WORKER_2_cfm},
      {LONE_WORKER_3_req, 3, 4, LONE_WORKER_4_cfm},
      {LONE_WORKER_5_req, 5, 6, LONE_WORKER_6_cfm},
  };
  for (const auto& c : cases) {
    Request(kFirst, c.request, wire::Writer{}.text("101").u8(0x21).u8(0x22).view());
    EXPECT_EQ(LastElement(*anna_, MsfElement::kLoneWorker), wire::ToHex(Octets<3>{c.sub_code, 0x21, 0x22}));
    handset.Send(MsfElement::kLoneWorker, Octets<2>{c.answer, 0x33});
    EXPECT_EQ(Answer(kFirst, c.reported), (Bytes{'1', '0', '1', 0, 0x33, 0, 0})) << int{c.request};
    EXPECT_TRUE(InDialogue(*anna_));
    Release(kFirst, "101", 0);
    ASSERT_TRUE(RunUntil([&] { return !handset.in_dialogue(); }));
  }

  Request(kFirst, LONE_WORKER_8_req, wire::Writer{}.text("101").u8(0x21).view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kLoneWorker), "0821");
  handset.Send(MsfElement::kLoneWorker, Octets<2>{9, 0x44});
  EXPECT_EQ(Answer(kFirst, LONE_WORKER_9_ind), (Bytes{'1', '0', '1', 0, 0x44, 0, 0}));
  EXPECT_EQ(LastElement(*anna_, MsfElement::kLoneWorker), "0a0044");
  Release(kFirst, "101", 0);
  EXPECT_FALSE(InDialogue(*anna_));

  // A worker who does not answer in time is released, and the application hears why.
  Request(kFirst, LONE_WORKER_1_req, wire::Writer{}.text("101").u8(0x21).view());
  Advance(app_ss::kGuardTime - 100ms);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  Advance(100ms);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfUnknownReason);
  EXPECT_FALSE(InDialogue(*anna_));
}

// A handset may answer and leave the end of the dialogue to the server: the message timer then ends it, its
// owner hears of it once, and the next client finds the handset free.
TEST_F(Applications, ADialogueThatTheHandsetAnswersAndKeepsEndsByItsTimer) {
  radio::Messaging& handset = anna_->messaging();
  const struct {
    const char* what;
    EmdSubEvent code;
    Bytes payload;
    EmdSubEvent answer;  // what the owner is told of the handset's answer, 0: nothing
    uint8_t reason;
  } cases[] = {
      {"SMS", MSF_SMS_SETUP_req, SmsTo(kMsfToHandset, "101"), MSF_SMS_RESPONSE_ind, kMsfOk},
      {"alarm test", PPAlarmTestReq, wire::Writer{}.text("101").u8(0x42).ToBytes(), PPAlarmTestCfm, kMsfOk},
      {"lone worker", LONE_WORKER_1_req, wire::Writer{}.text("101").u8(1).ToBytes(), LONE_WORKER_2_cfm,
       kMsfOk},
      {"last lone worker", LONE_WORKER_8_req, wire::Writer{}.text("101").u8(1).ToBytes(), 0, kMsfNoAnswer},
  };
  handset.keeps_dialogue = true;
  handset.sms_response = {0x02, 0x01, 0x01, 0x80, 0x20, 1, 50, 2, 40, 3, 30, 4, 20, 0xA, 0xB, 1, 2, 'O', 'K'};
  handset.alarm_test_result = Bytes(18, 1);
  for (const auto& c : cases) {
    Request(kFirst, c.code, c.payload);
    ASSERT_TRUE(RunUntil([&] { return handset.in_dialogue(); })) << c.what;
    if (c.code == LONE_WORKER_1_req) handset.Send(MsfElement::kLoneWorker, Octets<2>{2, 1});
    EXPECT_TRUE(c.answer == 0 || Answer(kAll, c.answer)) << c.what;
    Advance(app_ss::kMsgTime - 100ms);
    EXPECT_EQ(ReleaseReason(kFirst), 0xFF) << c.what;
    Advance(100ms);
    EXPECT_EQ(ReleaseReason(kFirst), c.reason) << c.what;
    EXPECT_EQ(ReleaseReason(kFirst), 0xFF) << c.what;
    EXPECT_FALSE(InDialogue(*anna_)) << c.what;

    Message(kSecond, "101");
    ASSERT_TRUE(RunUntil([&] { return handset.in_dialogue(); })) << c.what;
    EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay).substr(0, 10), "0102486902") << c.what;
    Advance(app_ss::kMsgTime);
    EXPECT_EQ(ReleaseReason(kSecond), kMsfNoAnswer) << c.what;
    ASSERT_TRUE(RunUntil([&] { return !handset.in_dialogue(); })) << c.what;
  }
}

// A handset that cannot take a status request now gets it twice more, a second apart; then its sender hears.
TEST_F(Applications, AStatusRequestIsResentTwiceToABusyHandset) {
  anna_->messaging().silent = true;
  const auto requests = [&] {
    const auto& received = anna_->messaging().received();
    return std::count_if(received.begin(), received.end(),
                         [](const auto& e) { return e.code == MsfElement::kPpStatus; });
  };
  Request(kFirst, PP_STATUS_req, wire::Writer{}.text("101").u8(0x25).u8(7).view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "2507");
  for (int sent = 1; sent <= 3; ++sent) {
    ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
    ASSERT_EQ(requests(), sent);
    anna_->messaging().Release(2);
    Advance(900ms);
    EXPECT_EQ(requests(), sent);
    if (sent < 3) {
      EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
      Advance(200ms);
    }
  }
  Advance(2s);
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfUnknownReason);
  EXPECT_EQ(ReleaseReason(kFirst), 0xFF);
  EXPECT_FALSE(InDialogue(*anna_));
}

// A status type that has its own request is refused, and leaves the handset free for others.
TEST_F(Applications, AStatusRequestOfAConfigurationTypeIsRefused) {
  Request(kFirst, PP_STATUS_req, wire::Writer{}.text("101").u8(0x2B).view());
  EXPECT_EQ(ReleaseReason(kFirst), kMsfUnknownReason);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "none");
  EXPECT_FALSE(InDialogue(*anna_));
  Message(kSecond, "101");
  EXPECT_EQ(ReleaseReason(kSecond), kMsfOk);
  EXPECT_NE(LastElement(*anna_, MsfElement::kDisplay), "none");
}

// What a handset reports of itself reaches the applications, each kind with its own code.
TEST_F(Applications, AHandsetsStatusReachesTheApplications) {
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x0C, 1, 5, 60, 6, 50, 7, 40});
  EXPECT_EQ(Answer(kAll, PP_STATUS_ind), (Bytes{'1', '0', '1', 0, 0x0C, 1, 5, 60, 6, 50, 7, 40}));
  const uint16_t rfp = app_ss::LastRfpOf(db_get_PPID_by_LocalNo("101")) & 0x7FFF;
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x2D, 9, 8});
  EXPECT_EQ(Answer(kAll, PP_HEARTBEAT_ind),
            (Bytes{'1', '0', '1', 0, static_cast<uint8_t>(rfp), static_cast<uint8_t>(rfp >> 8), 9, 8}));
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 3, 'a', 'b', 'c'});
  EXPECT_EQ(Answer(kAll, PP_RETRY_CONFIG_cfm),
            (Bytes{'1', '0', '1', 0, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', 'c', 0}));
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x1C});
  EXPECT_EQ(Answer(kAll, PP_STATUS_ind), (Bytes{'1', '0', '1', 0, 0x1C}));
  EXPECT_EQ(Answer(kAll, TRACE_PP_SWITCHED_OFF_ind), (Bytes{'1', '0', '1', 0}));
  EXPECT_FALSE(Answer(kAll, PP_STATUS_ind));
}

// The configuration requests go to the handset with their own status types; a retry text goes counted.
TEST_F(Applications, ConfigurationRequestsReachTheHandset) {
  anna_->messaging().silent = true;
  Request(kFirst, PP_HEARTBEAT_CONFIG_req, wire::Writer{}.text("101").u8(5).view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "2b05");
  Request(kFirst, PP_HEARTBEAT_res, wire::Writer{}.text("101").u8(6).view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "2e06");
  Request(kFirst, PP_RETRY_CONFIG_req,
          wire::Writer{}.text("101").bytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8}).text("abc").view());
  EXPECT_EQ(LastElement(*anna_, MsfElement::kPpStatus), "29010203040506070803616263");
  Advance(14s);
  EXPECT_EQ(ReleaseReason(kFirst), kMsfNoAnswer);
  EXPECT_FALSE(InDialogue(*anna_));
}

// What a handset reports changes what the server knows of it: its base station, its charger, its identity.
TEST_F(Applications, AHandsetsReportsReachTheDatabase) {
  radio::Handset& cara = AddHandset({.local_no = "103", .line_type = kLineDect}, AddIpBase());
  cara.messaging().Send(MsfElement::kPpStatus, Bytes{0x2D, 9, 8});
  EXPECT_EQ(Answer(kAll, PP_HEARTBEAT_ind), (Bytes{'1', '0', '3', 0, 0x01, 0x02, 9, 8}));

  const std::pair<Bytes, PpActivity> chargers[] = {
      {{1}, PpActivity::kInCharger},
      {{1, 1}, PpActivity::kInChargerRack},
      {{2, 1}, PpActivity::kOutOfChargerRack},
      {{2, 0}, PpActivity::kOutOfCharger},
  };
  for (const auto& [data, activity] : chargers) {
    Bytes status{0x0B};
    status.insert(status.end(), data.begin(), data.end());
    cara.messaging().Send(MsfElement::kPpStatus, status);
    Settle();
    EXPECT_EQ(db_get_device_activity(cara.ppid()).activity, activity) << wire::ToHex(data);
  }

  wire::Writer identity;
  identity.chars("0007700000017").chars("1234 5678 v 01A2B3").chars("7C");
  cara.messaging().Send(MsfElement::kPpStatus, wire::Writer{}.u8(0x16).bytes(identity.view()).view());
  ASSERT_TRUE(RunUntil([&] { return db_get_device_SwPcs(cara.ppid()) == "A2B"; }));
  EXPECT_EQ(db_get_device_SwPartNo(cara.ppid()), (SwPartNo{0x12, 0x34, 0x56, 0x78}));

  cara.messaging().Send(MsfElement::kPpStatus, Bytes{0x1C});
  Settle();
  EXPECT_EQ(db_get_device_activity(cara.ppid()).activity, PpActivity::kSwitchedOff);
  EXPECT_TRUE(Answer(kAll, TRACE_PP_SWITCHED_OFF_ind));
}

// With the location switch on, the base stations that a handset hears are traced.
TEST_F(Applications, TheBaseStationsAHandsetHearsAreTracedOnRequest) {
  SetTraceLevel(3);
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x26, 1, 50, 2, 40, 3, 30});
  Settle();
  EXPECT_FALSE(Logged("RTLS info"));
  app_ss::Switches().location = true;
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x26, 1, 50, 2, 40, 3, 30});
  anna_->messaging().Send(MsfElement::kPpStatus, Bytes{0x0C, 2, 4, 60, 5, 50, 6, 40});
  Settle();
  EXPECT_TRUE(
      Logged("RTLS info in PPRfpCfm  Current RPN 0x01, RSSI 50; 1st alt. RPN 0x02, RSSI 40; 2nd alt. RPN "
             "0x03, RSSI 30"));
  EXPECT_TRUE(Logged("RTLS info in AlarmKey  doubled pressed; Current RPN 0x04, RSSI 60;"));
}

// A handset that can take no dialogue still has its location told, from what the server knows of it.
TEST_F(Applications, AHandsetWithoutDialoguesIsLocatedFromTheServersKnowledge) {
  radio::Handset& other =
      AddHandset({.local_no = "105", .line_type = kLineDect, .ipei = *StringToIpei("00123 0000005")}, *base_);
  radio::Handset& bob = AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  ASSERT_TRUE(ConnectCall(other, bob));
  const RfpNo rfp_no = GetCallRfpNo(PpidToPmid(other.ppid()));
  ASSERT_GE(rfp_no, 512);
  const auto rfp = static_cast<uint8_t>(rfp_no);

  Request(kFirst, PP_STATUS_req, wire::Writer{}.text("105").u8(0x25).view());
  EXPECT_EQ(Answer(kFirst, PP_STATUS_ind),
            (Bytes{'1', '0', '5', 0, 0x26, rfp, 10, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);
  Request(kFirst, PP_STATUS_req, wire::Writer{}.text("105").u8(0x0B).view());
  EXPECT_FALSE(Answer(kFirst, PP_STATUS_ind));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);

  Request(kFirst, MSF_SMS_SETUP_req, SmsTo(kMsfToHandset, "105"));
  EXPECT_EQ(Answer(kFirst, MSF_SMS_RESPONSE_ind),
            (Bytes{'1',  '0',  '5',  0,    rfp, static_cast<uint8_t>(rfp_no >> 8),
                   0x34, 0x12, 0x80, 0,    0,   rfp,
                   11,   0xFF, 0,    0xFF, 0,   0xFF,
                   0,    0xFF, 0,    0}));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);

  Request(kFirst, MSF_EXTEN_HW_req,
          wire::Writer{}.u8(kMsfToHandset).text("105").text("").u8(0).u8(7).u8(3).view());
  EXPECT_EQ(Answer(kFirst, MSF_EXTEN_HW_cfm),
            (Bytes{'1', '0', '5', 0, 7, 3, 12, 0, 0, 0xFF, 10, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfPpUnknown);
}

TEST_F(Applications, ABroadcastOfMoreThanFifteenSegmentsIsRefused) {
  wire::Writer data;
  data.u8(kMsfToAll).text("").text("").u8(1).le16(1).u8(4).u8(0);
  for (int i = 0; i < 15 * 18; ++i) data.u8(1);
  Request(kFirst, MSF_SMS_SETUP_req, data.view());
  EXPECT_EQ(Answer(kFirst, MSF_CLMSFIXED_cfm), (Bytes{kClmsInvalid, 0}));
  EXPECT_TRUE(anna_->messaging().broadcasts().empty());
}

TEST_F(Applications, EveryHandsetIsAskedForItsStatusInWindows) {
  {
    const ProcessScope scope{APP_SS_PROCESS_ID};
    app_ss::StartPpStatusBroadcast(false);
  }
  const auto& broadcasts = anna_->messaging().broadcasts();
  for (uint8_t window = 0; window <= 3; ++window) {
    Advance(34999ms);
    EXPECT_EQ(broadcasts.size(), window);
    Advance(1ms);
    ASSERT_EQ(broadcasts.size(), window + 1u);
    EXPECT_EQ(broadcasts.back().discriminator, 218);
    EXPECT_EQ(wire::ToHex(broadcasts.back().data), "11030300" + wire::ToHex(Octets<1>{window}) + "00");
  }
  Advance(10min);
  EXPECT_EQ(broadcasts.size(), 4u);
}

// Every request and every element, cut short or stretched, ends with no dialogue left.
TEST_F(Applications, CutAndStretchedInputLeavesNothingBehind) {
  const Bytes valid = Setup(kPlainMessage, "101", "Hello there", "12");
  for (const EmdSubEvent code :
       {MSFSetupReq_old1100,   MSF_SETUP_req,           MSF_DISP_req,        MSF_CONNECT_res,
        MSF_RELEASE_req,       PPNVMEditSetupReq,       PPNVMEditDataReq,    PPNVMEditRelReq,
        MSF_CLMSFIXED_req,     PP_STATUS_req,           MSF_ASCII_STR_req,   MSF_MENU_SELECT_SETUP_req,
        TEMP_STAND_BY_TXT_REQ, MSF_CHG_PAUSE_DIGIT_REQ, MSF_SMS_SETUP_req,   MSF_EXTEN_HW_req,
        MSF_NV_DATA_req,       MSF_PARTIAL_CLEAR_req,   PP_RETRY_CONFIG_req, PP_HEARTBEAT_CONFIG_req,
        PP_HEARTBEAT_res,      PPAlarmTestReq,          LONE_WORKER_1_req,   LONE_WORKER_3_req,
        LONE_WORKER_5_req,     LONE_WORKER_8_req,       MesSetupReq,         MesFacilityReq,
        MesReleaseReq,         INTERN_NV_PP_DATA_req,   MSF_RELEASE_ind,     TEMP_STAND_BY_TXT_CFM,
        EmdSubEvent{0x77}}) {
    for (size_t length = 0; length <= valid.size() + 1; ++length) {
      Bytes payload = valid;
      payload.resize(length, 0xFF);
      Request(kFirst, code, payload);
      Bytes numbered{0x31, 0x30, 0x31, 0x00};
      numbered.resize(std::max<size_t>(length, 4), 0xEE);
      Request(kFirst, code, numbered);
    }
    Bytes stretched{'1', '0', '1', 0};
    stretched.resize(kMaxEmdPayload, 0xFF);
    Request(kFirst, code, stretched);
    Advance(130s);
  }
  for (uint8_t code = 0xC0; code != 0; ++code) {
    for (size_t length = 0; length < 12; ++length) {
      anna_->messaging().Send(static_cast<MsfElement>(code), Bytes(length, 0x11));
    }
    anna_->messaging().Send(static_cast<MsfElement>(code), Bytes(240, 0xD7));
    anna_->messaging().Release(0);
    Advance(20s);
  }
  Advance(130s);
  anna_->messaging().Release(0);
  Advance(20s);
  EXPECT_EQ(app_ss::ActiveSsCount(), 0u);
  EXPECT_FALSE(InDialogue(*anna_));
}

// The sign-in's dialogue with a handset, between the real sign-in and the messaging service.
class HandsetSignIn : public MessagingSystem {
 protected:
  void SetUp() override {
    ConfigSetBool("dect.handset_login", true);
    RegisterServerProcesses({APP_SS_PROCESS_ID, USER_DEVICE_BINDING_PROCESS_ID});
    emd_ = &Script(APP_EMD_PROCESS_ID);
    Script(PROTOCOL_HANDLER_PROCESS_ID);
    StartSystem();
    base_ = &AddIpBase();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineSip}, *base_);
  }
};

// An application that asks for the handset while it signs in is refused, and the sign-in goes on.
TEST_F(HandsetSignIn, ARefusedApplicationLeavesTheSignInGoingOn) {
  radio::Messaging& handset = anna_->messaging();
  handset.Send(MsfElement::kFunction, Octets<1>{0xE9});
  // The user has signed in before, and is asked whether to sign out.
  ASSERT_TRUE(RunUntil([&] { return LastElement(*anna_, MsfElement::kPrompt) != "none"; }));
  Request(kFirst, MSF_SETUP_req, Setup(kPlainMessage, "101", "Hi"));
  EXPECT_EQ(ReleaseReason(kFirst), kMsfBusy);
  handset.Send(MsfElement::kTextEntered, Octets<2>{0, '1'});
  const std::string signed_out = wire::ToHex(wire::AsBytes("Signed out"));
  EXPECT_TRUE(RunUntil(
      [&] { return LastElement(*anna_, MsfElement::kDisplay).find(signed_out) != std::string::npos; }));
}

}  // namespace
}  // namespace test
