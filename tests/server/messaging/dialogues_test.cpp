// The messaging service between a scripted SIP process and a simulated handset.
#include <gmock/gmock.h>

#include "lib/wire/bytes.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "tests/support/dect_system.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using radio::Messaging;

// Checks the life of a messaging dialogue from both sides: the SIP process that asks for it and
// owns it, and the handset that shows it. Requests go out under the SIP process's identity, the
// service turns them into elements that the simulated handset records, and the outcome returns as
// a release or confirmation signal. Tests that need a dialogue to stay open make the handset
// silent, then move the clock, send elements from the handset or end the dialogue themselves.
constexpr Octets<8> kPlainMessage{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00};

class Dialogues : public DectSystem {
 protected:
  // The messaging service is the process under test, while the SIP process is replaced by a script
  // whose mailbox the tests read. Both are set up before the system starts; the handset joins the
  // running system.
  void SetUp() override {
    RegisterServerProcesses({APP_SS_PROCESS_ID});
    sip_ = &Script(PROTOCOL_HANDLER_PROCESS_ID);
    StartSystem();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineSip}, AddIpBase());
  }

  // As the SIP process asks it.
  template <typename Call>
  void FromSip(Call call) {
    // The scope makes the call run as the SIP process, which is how the service's releases and
    // confirmations find their way to sip_.
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    call();
  }

  uint8_t AwaitReleaseReason() {
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // missing signal is recorded as a failure and yields 0xFF.
    auto ind = sip_->Await<MsfReleaseInd>();
    EXPECT_TRUE(ind);
    return ind ? ind->reason : 0xFF;
  }

  std::string LastElement(MsfElement code) {
    const auto& received = anna_->messaging().received();
    // Searched from the newest element back, because a code can occur more than once. "none"
    // cannot be mistaken for an element, as it is not hex.
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (it->code == code) return wire::ToHex(it->data);
    }
    return "none";
  }

  // The server's view of the dialogue; messaging().in_dialogue() is the handset's, and the two are
  // checked separately.
  bool InDialogue() { return is_phone_in_ss_call(PpidToPmid(anna_->ppid())); }

  radio::Handset* anna_ = nullptr;
  Neighbour* sip_ = nullptr;
};

TEST_F(Dialogues, AMessageIsShownAndItsReleaseReported) {
  FromSip([&] { SendMsfSetupReq(anna_->ppid(), kPlainMessage, "Hi", "12"); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfOk);
  // After the leading 01 come the text and the sender, each behind its length: 02 4869 is "Hi", 02
  // 3132 is "12".
  EXPECT_EQ(LastElement(MsfElement::kDisplay), "010248690231320100000a000000");
  Settle();
  EXPECT_FALSE(InDialogue());
}

TEST_F(Dialogues, ASilentHandsetIsReleasedAfterTheMessageTimer) {
  anna_->messaging().silent = true;
  // The answer timer runs 13.5 s: nothing at 13.4 s, a release 100 ms later. Repeating it twenty
  // times, and then sending a normal request, shows that timeouts leave nothing behind that blocks
  // later dialogues.
  for (int i = 0; i < 20; ++i) {
    FromSip([&] { SendMsfSetupReq(anna_->ppid(), kPlainMessage, "Hi", "12"); });
    // Lets the request reach the handset before the clock moves; otherwise the wait would not be
    // measured from the start of the dialogue.
    Settle();
    Advance(13400ms);
    Settle();
    EXPECT_FALSE(sip_->Take<MsfReleaseInd>()) << "at " << i;
    Advance(100ms);
    EXPECT_EQ(AwaitReleaseReason(), kMsfNoAnswer);
    EXPECT_FALSE(InDialogue());
  }
  anna_->messaging().silent = false;
  FromSip([&] { SendMsfStandbyTxtReq(anna_->ppid(), "Lunch"); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfOk);
  EXPECT_EQ(anna_->messaging().standby_text(), "Lunch");
}

TEST_F(Dialogues, AKeyThatAnswersNothingLeavesTheMessageWaiting) {
  anna_->messaging().silent = true;
  FromSip([&] { SendMsfSetupReq(anna_->ppid(), kPlainMessage, "Hi", "12"); });
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Advance(10s);
  // The key restarts the answer timer. It comes 10 s in, so the message is still waiting at 23.4 s
  // and is released at 23.5 s, not at 13.5 s.
  anna_->messaging().Send(MsfElement::kKeypad, Octets<1>{'5'});
  Settle();
  Advance(13400ms);
  Settle();
  EXPECT_FALSE(sip_->Take<MsfReleaseInd>());
  Advance(100ms);
  EXPECT_EQ(AwaitReleaseReason(), kMsfNoAnswer);
  Settle();
  // The release must be reported once; a timer left over from before the key would bring a second
  // one.
  EXPECT_FALSE(sip_->Take<MsfReleaseInd>());
  EXPECT_FALSE(InDialogue());
}

TEST_F(Dialogues, ALongDisplayTextIsCutToLeaveRoomForTheSender) {
  anna_->messaging().silent = true;
  // The prompt opens the dialogue that the display request needs; without one that request is
  // refused.
  FromSip([&] { SendMsfAsciiStrReq(anna_->ppid(), {0, 0, 10}, "PIN?"); });
  Settle();
  EXPECT_EQ(LastElement(MsfElement::kPrompt), "00000a50494e3f");
  FromSip([&] { SendMsfDispReq(anna_->ppid(), 1, std::string(180, 'a'), std::string(64, 'b')); });
  Settle();
  const std::string element = LastElement(MsfElement::kDisplay);
  // substr() throws when its start lies past the end, so a short element has to stop the test
  // here. The head takes 4 hex digits and each octet of text 2.
  ASSERT_GE(element.size(), 4u + 172 * 2);
  EXPECT_EQ(element.substr(0, 4), "01ac");                // 172 octets of text
  EXPECT_EQ(element.substr(4 + 168 * 2, 8), "2e2e2e00");  // ending in dots and a NUL
  EXPECT_EQ(element.substr(4 + 172 * 2, 2), "40");        // the whole sender
}

TEST_F(Dialogues, RequestsThatDoNotFitTheStateAreRefused) {
  Octets<8> not_in_call = kPlainMessage;
  // Octet 3 is 0 in the plain message; with this value the setup is refused as busy although the
  // handset is idle.
  not_in_call[3] = kMsfNotInVoiceCall;
  FromSip([&] { SendMsfSetupReq(anna_->ppid(), not_in_call, "Hi"); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfBusy);
  FromSip([&] { SendMsfConnectRes(anna_->ppid()); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfException2);
  FromSip([&] { SendMsfDispReq(anna_->ppid(), 0, "x"); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfUnknownReason);
  Settle();
  EXPECT_FALSE(InDialogue());
  // None of the three refusals sent the handset anything.
  EXPECT_TRUE(anna_->messaging().received().empty());
}

TEST_F(Dialogues, TheTextThatTheUserEntersGoesToTheOwner) {
  anna_->messaging().silent = true;
  FromSip([&] { SendMsfAsciiStrReq(anna_->ppid(), {0, 0, 10}, "PIN?"); });
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  // The leading 0 comes back as the status and the rest as the text, "42".
  anna_->messaging().Send(MsfElement::kTextEntered, Octets<3>{0, '4', '2'});
  auto cfm = sip_->Await<MsfAsciiStrCfm>();
  ASSERT_TRUE(cfm);
  EXPECT_EQ(cfm->status, 0);
  EXPECT_EQ(wire::TextUpToNul(cfm.tail()), "42");
  // Connected now: the answer timer no longer runs.
  Advance(120s);
  Settle();
  EXPECT_TRUE(InDialogue());
  // This time the handset hangs up, and the owner still hears of it.
  anna_->messaging().Release(0);
  EXPECT_EQ(AwaitReleaseReason(), kMsfOk);
  Settle();
  EXPECT_FALSE(InDialogue());
}

TEST_F(Dialogues, APresenceChosenOnTheHandsetGoesToTheSipProcess) {
  anna_->messaging().silent = true;
  FromSip([&] {
    auto request = NewSignal<MsfNgPresenceReq>();
    SetPpAddress(request.header(), PpidToPmid(anna_->ppid()));
    request->mode = MsfNgPresenceReq::kManual;
    request->presence = 4;
    SendSignal(std::move(request), APP_SS_PROCESS_ID);
  });
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  EXPECT_EQ(LastElement(MsfElement::kPresence), "03140104");
  // The last two octets are the mode and the presence, which reach the SIP process as 2 and 7
  // along with the handset's number.
  anna_->messaging().Send(MsfElement::kPresence, Octets<4>{3, kPresenceChosen, 2, 7});
  auto ind = sip_->Await<MsfNgPresenceInd>();
  ASSERT_TRUE(ind);
  EXPECT_EQ(ind->mode.value(), 2u);
  EXPECT_EQ(ind->presence.value(), 7u);
  EXPECT_EQ(ind->party.name.view(), "101");
  Settle();
  // The service acknowledges the choice with a further presence element to the handset.
  EXPECT_EQ(LastElement(MsfElement::kPresence), "021780");
}

TEST_F(Dialogues, AMessageForASharedLineGoesToTheHandsetSignedInToIt) {
  const Ppid line =
      AddUser({.local_no = "500", .line_type = kLineSip, .sharing_flag = 1, .sharing_group = "0007"});
  // The line exists but no handset is signed in to it yet, so the message has nowhere to go.
  FromSip([&] { SendMsfSetupReq(line, kPlainMessage, "Hi"); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfNoPpOnLine);

  radio::Handset& shared =
      AddHandset({.local_no = "601", .line_type = kLineSharedHandset, .sharing_group = "00071"}, AddIpBase());
  ASSERT_TRUE(db_shared_line_add_handset(shared.ppid(), "500"));
  FromSip([&] { SendMsfSetupReq(line, kPlainMessage, "Hi"); });
  auto ind = sip_->Await<MsfReleaseInd>();
  ASSERT_TRUE(ind);
  EXPECT_EQ(ind->reason, kMsfOk);
  EXPECT_EQ(GetPpAddress(ind.header()), PpidToPmid(line));  // the line speaks for its handset
  ASSERT_EQ(shared.messaging().received().size(), 1u);
  EXPECT_TRUE(anna_->messaging().received().empty());
}

TEST_F(Dialogues, TheMessageWaitingCountComesAsAnEtsiInvoke) {
  FromSip([&] {
    auto request = NewSignal<MsfMwiReq>();
    SetPpAddress(request.header(), PpidToPmid(anna_->ppid()));
    request->count = 0x105;  // only the low octet counts
    SendSignal(std::move(request), APP_SS_PROCESS_ID);
  });
  EXPECT_EQ(AwaitReleaseReason(), kMsfOk);
  const Bytes& facility = anna_->messaging().facility();
  // Lengths nest: 1a counts the 26 octets after it and 17 the 23 of the invoke. The count is the
  // final octet, 05 out of 0x105.
  EXPECT_EQ(wire::ToHex(facility),
            "1c1a91a117020137060604008569010330"
            "0aa2030a0101a303020105");
  // The invoke itself, behind the element's head and the protocol octet, is plain BER.
  ASSERT_GT(facility.size(), 3u);
  // Skips 1c, 1a and 91, so the file starts at the invoke's a1. The openssl command then serves as
  // an independent parser, and must be installed where the test runs.
  ASSERT_TRUE(WriteFile("/tmp/mwi.der", wire::AsText(ByteView{facility}.subspan(3))));
  const Outcome parsed = RunShell("openssl asn1parse -inform DER -in /tmp/mwi.der");
  EXPECT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_THAT(parsed.output, testing::HasSubstr("OBJECT            :0.4.0.745.1.3"));
  EXPECT_THAT(parsed.output, testing::HasSubstr("INTEGER           :05"));
}

TEST_F(Dialogues, TheOwnerEndsADialogue) {
  anna_->messaging().silent = true;
  FromSip([&] { SendMsfAsciiStrReq(anna_->ppid(), {0, 0, 10}, "PIN?"); });
  Settle();
  EXPECT_TRUE(InDialogue());
  FromSip([&] { SendMsfReleaseReq(anna_->ppid(), 0); });
  EXPECT_EQ(AwaitReleaseReason(), kMsfOk);
  Settle();
  EXPECT_FALSE(InDialogue());
  // The owner's release has to clear the handset's side as well as the server's.
  EXPECT_FALSE(anna_->messaging().in_dialogue());
}

}  // namespace
}  // namespace test
