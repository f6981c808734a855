// Shared handsets: logging on to a shared line by the prompts on the display, and the ways out again.
#include "tests/server/messaging/messaging_system.h"

#include "lib/qsf/config.h"
#include "server/db/db.h"

namespace test {
namespace {

constexpr auto kPromptDelay = 8s;

class SharedHandsets : public MessagingSystem {
 protected:
  void SetUp() override {
    MessagingSystem::SetUp();
    line_ = AddUser({.local_no = "500",
                     .standby_text = "Ward 5",
                     .access_code = "4711",
                     .line_type = kLineDect,
                     .sharing_flag = 1,
                     .sharing_group = "0007"});
    bob_ = &AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  }

  radio::Handset& AddShared(std::string_view number) {
    return AddHandset(
        {.local_no = std::string{number}, .line_type = kLineSharedHandset, .sharing_group = "00071"}, *base_);
  }

  // The text of the last prompt, behind its three options.
  std::string Prompt(radio::Handset& handset) {
    const std::string element = LastElement(handset, MsfElement::kPrompt);
    if (element == "none") return element;
    const Bytes text = wire::FromHex(element.substr(6)).value_or(Bytes{});
    return element.substr(0, 6) + " " + std::string(text.begin(), text.end());
  }

  void Type(radio::Handset& handset, std::string_view text) {
    handset.messaging().Send(MsfElement::kTextEntered, wire::Writer{}.u8(0).chars(text).view());
    Settle();
  }

  // Through both prompts, 8 s after the handset registered.
  void LogOn(radio::Handset& handset) {
    Advance(kPromptDelay);
    Type(handset, "500");
    Type(handset, "4711");
  }

  Ppid line_ = kNoPpid;
  radio::Handset* bob_ = nullptr;
};

TEST_F(SharedHandsets, AHandsetIsLoggedOnByItsPromptsAndThenRingsAsTheLine) {
  radio::Handset& shared = AddShared("601");
  Advance(kPromptDelay - 1ms);
  EXPECT_EQ(Prompt(shared), "none");
  Advance(1ms);
  EXPECT_EQ(Prompt(shared), "01010c Enter extension");
  EXPECT_NE(LastElement(shared, MsfElement::kDisplay).find(wire::ToHex(wire::AsBytes("please wait."))),
            std::string::npos);

  Type(shared, "102");  // not a shared line
  EXPECT_EQ(Prompt(shared), "01010c Failed: re-enter extension");
  Type(shared, "500");
  EXPECT_EQ(Prompt(shared), "010008 Enter password");
  Type(shared, "1234");
  EXPECT_EQ(Prompt(shared), "010008 Failed: re-enter password");
  EXPECT_FALSE(Told(MSF_ASCII_STR_cfm, "1234"));
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), shared.ppid());

  Type(shared, "4711");
  EXPECT_FALSE(Told(MSF_ASCII_STR_cfm, "4711"));
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), line_);
  EXPECT_EQ(shared.messaging().standby_text().substr(0, 7), " Ward 5");
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(shared); }));

  bob_->phone().Dial("500");
  EXPECT_TRUE(AwaitState(shared, radio::Phone::State::kRinging));
}

TEST_F(SharedHandsets, ASecondHandsetTakesTheLineAndTheFirstIsToldAfterFiveSeconds) {
  radio::Handset& first = AddShared("601");
  LogOn(first);
  ASSERT_EQ(db_get_line_PPID(first.ppid()), line_);
  radio::Handset& second = AddShared("602");
  LogOn(second);
  EXPECT_EQ(db_get_line_PPID(second.ppid()), line_);
  EXPECT_EQ(db_get_line_PPID(first.ppid()), first.ppid());
  const std::string told = wire::ToHex(wire::AsBytes("Logged out by another user"));
  Advance(4999ms);
  EXPECT_EQ(LastElement(first, MsfElement::kDisplay).find(told), std::string::npos);
  Advance(1ms);
  EXPECT_NE(LastElement(first, MsfElement::kDisplay).find(told), std::string::npos);
  // Once it has been shown, the display is cleared.
  ASSERT_TRUE(RunUntil([&] { return LastElement(first, MsfElement::kPartialClear) != "none"; }));
  EXPECT_EQ(LastElement(first, MsfElement::kPartialClear), "7f00");
}

TEST_F(SharedHandsets, ARackLogsAHandsetOffAndAPlainChargerDoesNot) {
  radio::Handset& shared = AddShared("601");
  LogOn(shared);
  ASSERT_EQ(db_get_line_PPID(shared.ppid()), line_);
  shared.messaging().Send(MsfElement::kPpStatus, Bytes{0x0B, 1});
  Advance(6s);
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), line_);

  shared.messaging().Send(MsfElement::kPpStatus, Bytes{0x0B, 1, 1});
  Settle();
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), shared.ppid());
  Advance(5s);
  EXPECT_NE(
      LastElement(shared, MsfElement::kDisplay).find(wire::ToHex(wire::AsBytes("Logged out by charger"))),
      std::string::npos);

  // Out of the rack, it asks again.
  shared.messaging().Send(MsfElement::kPpStatus, Bytes{0x0B, 2, 1});
  Advance(800ms);
  EXPECT_EQ(Prompt(shared), "01010c Enter extension");
}

TEST_F(SharedHandsets, ALongPressLogsOffOrAsksForTheExtension) {
  radio::Handset& shared = AddShared("601");
  LogOn(shared);
  ASSERT_EQ(db_get_line_PPID(shared.ppid()), line_);
  shared.messaging().Send(MsfElement::kFunction, Octets<1>{0xD8});
  Settle();
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), shared.ppid());
  EXPECT_EQ(shared.messaging().standby_text().find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(LastElement(shared, MsfElement::kPartialClear), "7f00");
  Advance(14s);
  EXPECT_FALSE(InDialogue(shared));

  shared.messaging().Send(MsfElement::kFunction, Octets<1>{0xD8});
  Settle();
  EXPECT_EQ(Prompt(shared), "01010c Enter extension");
}

// With room for two, the earlier handset makes way when the later one has been on for the coexist time.
TEST_F(SharedHandsets, TheEarlierHandsetMakesWayAfterTheCoexistTime) {
  ConfigSetInt("Handset_sharing.max_simul_users", 2);
  ConfigSetInt("Handset_sharing.timeout_simul_users", 1);
  radio::Handset& first = AddShared("601");
  LogOn(first);
  radio::Handset& second = AddShared("602");
  LogOn(second);
  ASSERT_EQ(db_get_line_PPID(first.ppid()), line_);
  ASSERT_EQ(db_get_line_PPID(second.ppid()), line_);
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(second); }));

  Advance(59s);
  EXPECT_EQ(db_get_line_PPID(first.ppid()), line_);
  Advance(1s);
  EXPECT_EQ(db_get_line_PPID(first.ppid()), first.ppid());
  EXPECT_EQ(db_get_line_PPID(second.ppid()), line_);
  Advance(5s);
  EXPECT_NE(LastElement(first, MsfElement::kDisplay)
                .find(wire::ToHex(wire::AsBytes("Logged out by coexist timer"))),
            std::string::npos);
}

// The assignment time is kept in eight bits: 300 hours are 44.
TEST_F(SharedHandsets, AHandsetIsLoggedOffWhenItsTimeIsUp) {
  ConfigSetInt("Handset_sharing.timeout_assigned", 300);
  radio::Handset& shared = AddShared("601");
  LogOn(shared);
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(shared); }));
  Advance(44h - 1s);
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), line_);
  Advance(1s);
  EXPECT_EQ(db_get_line_PPID(shared.ppid()), shared.ppid());
  // Nothing else logged it off before: it is told that it has no line.
  Advance(5s);
  EXPECT_NE(LastElement(shared, MsfElement::kDisplay).find(wire::ToHex(wire::AsBytes("unassigned"))),
            std::string::npos);
}

// Switched off, it leaves its line; switched on again, it registers and asks for an extension 8 s later.
TEST_F(SharedHandsets, ASwitchOffEndsTheLogOnAndTheNextRegistrationAsksAgain) {
  radio::Handset& shared = AddShared("601");
  LogOn(shared);
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(shared); }));
  ASSERT_EQ(db_get_line_PPID(shared.ppid()), line_);
  shared.SwitchOff();
  ASSERT_TRUE(RunUntil([&] { return db_get_line_PPID(shared.ppid()) == shared.ppid(); }));
  EXPECT_TRUE(Logged("is logged off shared line 500: By Detach (power down)"));

  EXPECT_EQ(Prompt(shared), "010008 Enter password");
  shared.SwitchOn();
  ASSERT_TRUE(RunUntil([&] { return shared.is_registered() && !shared.connected(); }));
  Advance(kPromptDelay - 1ms);
  EXPECT_EQ(Prompt(shared), "010008 Enter password");
  Advance(1ms);
  EXPECT_EQ(Prompt(shared), "01010c Enter extension");
}

// A full line whose handset is in a call takes nobody else: the newcomer is told so half a second later.
TEST_F(SharedHandsets, AFullLineInACallRefusesTheNextHandset) {
  radio::Handset& first = AddShared("601");
  LogOn(first);
  ASSERT_TRUE(RunUntil([&] { return !InDialogue(first); }));
  radio::Handset& second = AddShared("602");
  Advance(kPromptDelay);
  ASSERT_TRUE(ConnectCall(first, *bob_));
  Type(second, "500");
  Type(second, "4711");
  EXPECT_EQ(db_get_line_PPID(first.ppid()), line_);
  EXPECT_EQ(db_get_line_PPID(second.ppid()), second.ppid());
  const std::string busy = wire::ToHex(wire::AsBytes("Extension busy"));
  Advance(499ms);
  EXPECT_EQ(LastElement(second, MsfElement::kDisplay).find(busy), std::string::npos);
  Advance(1ms);
  EXPECT_NE(LastElement(second, MsfElement::kDisplay).find(busy), std::string::npos);
}

// A call through an IP base station needs a media channel, and no media resource answers here: after 3 s the
// call ends for want of a voice path. A wired base station needs none, so there a call lasts as long as a
// test likes: the time-outs that find a handset in a call wait for the call's end.
class SharedHandsetsInCalls : public DectSystem {
 protected:
  void SetUp() override {
    RegisterServerProcesses({APP_SS_PROCESS_ID, BIF_PROCESS_ID});
    Script(PROTOCOL_HANDLER_PROCESS_ID);
    Script(APP_EMD_PROCESS_ID);
    StartSystem();
    base_ = &AddWiredBase({.index = 9});
    AddUser({.local_no = "500", .line_type = kLineDect, .sharing_flag = 1, .sharing_group = "0007"});
    bob_ = &AddHandset({.local_no = "102", .line_type = kLineDect}, *base_);
  }
  void TearDown() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  radio::Handset& LoggedOn(std::string_view number) {
    radio::Handset& handset = AddHandset(
        {.local_no = std::string{number}, .line_type = kLineSharedHandset, .sharing_group = "00071"}, *base_);
    Advance(kPromptDelay);
    handset.messaging().Send(MsfElement::kTextEntered, wire::Writer{}.u8(0).chars("500").view());
    EXPECT_TRUE(RunUntil([&] { return db_is_signed_in_shared_handset_PPID(handset.ppid()); }));
    EXPECT_TRUE(RunUntil([&] { return !is_phone_in_ss_call(PpidToPmid(handset.ppid())); }));
    return handset;
  }

  radio::WiredBaseStation* base_ = nullptr;
  radio::Handset* bob_ = nullptr;
};

TEST_F(SharedHandsetsInCalls, TheCoexistTimeOutWaitsForTheEarlierHandsetsCall) {
  ConfigSetInt("Handset_sharing.max_simul_users", 2);
  ConfigSetInt("Handset_sharing.timeout_simul_users", 1);
  radio::Handset& first = LoggedOn("601");
  ASSERT_TRUE(ConnectCall(first, *bob_));
  radio::Handset& second = LoggedOn("602");
  Advance(1min);
  EXPECT_TRUE(db_is_signed_in_shared_handset_PPID(first.ppid()));
  ASSERT_EQ(first.phone().state(), radio::Phone::State::kConnected);

  first.phone().HangUp();
  ASSERT_TRUE(AwaitState(first, radio::Phone::State::kIdle));
  Advance(499ms);
  EXPECT_TRUE(db_is_signed_in_shared_handset_PPID(first.ppid()));
  Advance(1ms);
  EXPECT_FALSE(db_is_signed_in_shared_handset_PPID(first.ppid()));
  EXPECT_TRUE(db_is_signed_in_shared_handset_PPID(second.ppid()));
}

TEST_F(SharedHandsetsInCalls, TheAssignmentTimeOutWaitsForTheHandsetsOwnCall) {
  ConfigSetInt("Handset_sharing.timeout_assigned", 1);
  radio::Handset& shared = LoggedOn("601");
  ASSERT_TRUE(ConnectCall(shared, *bob_));
  Advance(1h);
  EXPECT_TRUE(db_is_signed_in_shared_handset_PPID(shared.ppid()));
  shared.phone().HangUp();
  ASSERT_TRUE(AwaitState(shared, radio::Phone::State::kIdle));
  Advance(500ms);
  EXPECT_FALSE(db_is_signed_in_shared_handset_PPID(shared.ppid()));
}

}  // namespace
}  // namespace test
