// The master handset moves a user to a new handset.
#include "tests/server/messaging/messaging_system.h"

#include "lib/qsf/config.h"
#include "proto/emd/system_options.h"
#include "server/dect/iwu/services.h"

namespace test {
namespace {

// Drives the handset replacement dialogue key by key from a simulated handset with lid 1 and
// compares its display with the expected prompts. Keys and long presses go in as messaging
// elements and the system settles after them, so Shown() reads the reply to the latest one. The
// scripted system option process collects the subscription requests, and anna_ (101) from the base
// class is the user who is moved.
class MasterHandset : public MessagingSystem {
 protected:
  void SetUp() override {
    MessagingSystem::SetUp();
    master_ = &AddHandset({.local_no = "200", .line_type = kLineDect, .lid = 1}, *base_);
    master_->messaging().silent = true;
  }

  void Key(char key) {
    master_->messaging().Send(MsfElement::kKeypad, Octets<1>{static_cast<uint8_t>(key)});
    Settle();
  }
  static void LongPress(radio::Handset& handset, int digit) {
    handset.messaging().Send(MsfElement::kFunction,
                             Octets<4>{static_cast<uint8_t>(kMsfLongPress + digit), 0, 0, 0});
    Settle();
  }
  void Keys(std::string_view keys) {
    for (const char key : keys) Key(key);
  }
  // The text of the last display element, from its counted text.
  std::string Shown() {
    // Searches from the newest element back. Octet 1 holds the text length and the text starts at
    // octet 2, so shorter elements are passed over.
    const auto& received = master_->messaging().received();
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (it->code != MsfElement::kDisplay || it->data.size() < 2) continue;
      return std::string(it->data.begin() + 2, it->data.begin() + 2 + it->data[1]);
    }
    return "none";
  }
  // The letters of the subscription requests so far.
  std::string SubscriptionRequests() {
    std::string letters;
    // Reads without removing anything, so the letters add up over a test: "A" first, "AD" later.
    for (Signal& request : options_->received()) {
      const auto message = request ? ReadEmdSignal(request) : std::nullopt;
      if (message && message->sub_event == SUBSCRIPTION_WRITE_REQ && message->payload.size() == 1)
        letters += static_cast<char>(message->payload[0]);
    }
    return letters;
  }

  radio::Handset* master_ = nullptr;
};

TEST_F(MasterHandset, MovesAUserToANewHandset) {
  dect::SetSubscriptionAllowed(false);
  // Taken before the move, to compare the user behind the new IPEI with it afterwards.
  const Ppid anna = anna_->ppid();
  const Ipei fresh = IpeiNumber(4000);
  LongPress(*master_, 7);
  EXPECT_EQ(Shown(), "Replace Handset?");
  Key('1');
  EXPECT_EQ(Shown(), "Enter DN:");
  Keys("1");
  EXPECT_EQ(Shown(), "Enter DN: 1 ");
  // '<' deletes the last digit typed.
  Key('<');
  EXPECT_EQ(Shown(), "Enter DN:  ");
  Keys("101");
  EXPECT_EQ(Shown(), "Enter new IPEI:");
  const std::string ipei = IpeiToString(fresh);
  std::string digits;
  // The keypad sends digits only, so other characters in the IPEI text are dropped.
  for (const char c : ipei) {
    if (c >= '0' && c <= '9') digits += c;
  }
  Keys(digits.substr(0, 6));
  // The prompt sets a space after the fifth digit: six digits show as five, a space and one.
  EXPECT_EQ(Shown(), "Enter new IPEI: " + digits.substr(0, 5) + " " + digits.substr(5, 1) + " ");
  Keys(digits.substr(6));
  EXPECT_EQ(Shown(), "Replace 101 with " + digits.substr(0, 5) + " " + digits.substr(5) + "?");
  Key('1');
  EXPECT_EQ(Shown(), "Updating data Please wait");
  EXPECT_EQ(SubscriptionRequests(), "A");
  Advance(10s);
  EXPECT_EQ(Shown(), "You can now subscribe new handset");
  Advance(15s);
  EXPECT_FALSE(InDialogue(*master_));

  // The database process ends and starts again, reading its files anew.
  Neighbour& scm = Script(SCM_PROCESS_ID);
  scm.Send(NewSignal(), APP_DB_PROCESS_ID, TERMINATE_EVENT, 0);
  scm.Send(NewSignal(), APP_DB_PROCESS_ID, INITIALIZE_EVENT, 0);
  EXPECT_EQ(db_get_UserId_PPID(db_get_PPID_by_IPEI(fresh)), db_get_UserId_PPID(anna));
  // 10 s and 15 s have passed since the confirming key, so this stops 1 ms short of 900 s.
  Advance(900s - 25s - 1ms);
  EXPECT_EQ(SubscriptionRequests(), "A");
  Advance(1ms);
  EXPECT_EQ(SubscriptionRequests(), "AD");
}

TEST_F(MasterHandset, AMessageMeanwhileIsRefusedAndTheDialogueGoesOn) {
  LongPress(*master_, 7);
  {
    // Sends as the SIP process, which is why the refusal arrives at sip_.
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    SendMsfSetupReq(master_->ppid(), kPlainMessage, "Hi", "12");
  }
  auto refused = sip_->Await<MsfReleaseInd>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, kMsfBusy);
  EXPECT_EQ(Shown(), "Replace Handset?");
  Key('1');
  EXPECT_EQ(Shown(), "Enter DN:");
}

TEST_F(MasterHandset, EndsOnAWrongNumber) {
  LongPress(*master_, 7);
  // The '1' accepts the question and 200 is the DN, the master's own. The third digit completes it
  // without an end key.
  Keys("1200");
  EXPECT_EQ(Shown(), "DN 200 is this phone. Can NOT replaced itself!");
  Advance(15s);
  EXPECT_FALSE(InDialogue(*master_));
}

TEST_F(MasterHandset, TheLongPressFollowsItsKeyButTheCodeAlwaysWorks) {
  ConfigSetBool("msf.local_longpress_7", false);
  Settle();
  LongPress(*master_, 7);
  EXPECT_TRUE(Answer(kUnset, MSF_SETUP_ind));
  EXPECT_EQ(Shown(), "none");
  // Ends the dialogue that the long press opened, so the code starts from none.
  master_->messaging().Release(0);
  Settle();
  master_->messaging().Send(MsfElement::kFunction, Octets<4>{'1', '2', '3', '4'});
  Settle();
  EXPECT_EQ(Shown(), "Replace Handset?");
}

TEST_F(MasterHandset, AnotherHandsetsPressGoesToTheApplications) {
  anna_->messaging().silent = true;
  LongPress(*anna_, 7);
  EXPECT_EQ(LastElement(*anna_, MsfElement::kDisplay), "none");
  EXPECT_TRUE(Answer(kUnset, MSF_SETUP_ind));
  // The silent handset's dialogue has ended by itself after this time.
  Advance(13500ms);
  EXPECT_FALSE(InDialogue(*anna_));
}

}  // namespace
}  // namespace test
