// Text messages from SIP, with SIPp as the sender, to a simulated handset.
#include <algorithm>

#include "lib/qsf/config.h"
#include "server/db/db.h"
#include "server/sip/basics.h"
#include "server/sipcall/sipcall.h"
#include "tests/server/messaging/messaging_system.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"
#include "tests/support/sip_text.h"

namespace test {
namespace {

constexpr uint16_t kProxyPort = 5070;
constexpr char kShownHi[] = "7715c081004d7f0fc3010248690231320100000a000000";

class SipMessages : public MessagingSystem {
 protected:
  void SetUp() override {
    ConfigSetString("sip.proxy.domain", kLoopback);
    ConfigSetInt("sip.proxy.port", kProxyPort);
    RegisterServerProcesses({APP_SS_PROCESS_ID, PROTOCOL_HANDLER_PROCESS_ID, RESOLVER_PROCESS_ID});
    emd_ = &Script(APP_EMD_PROCESS_ID);
    StartSystem();
    base_ = &AddIpBase();
    anna_ = &AddHandset({.local_no = "101", .standby_text = "Lunch", .line_type = kLineSip}, *base_);
    // The proxy takes the registration.
    std::optional<Datagram> request;
    // The condition itself takes the datagram off the socket without waiting, so the request is
    // kept for the answer below.
    ASSERT_TRUE(RunUntil([&] { return (request = proxy_.Receive(kNoWait)).has_value(); }));
    proxy_.Send(SipResponse(request->bytes, "200 OK"), sip::kSipPort);
    Settle();
  }

  static Program Sipp(const char* scenario) {
    // With -m 1 SIPp ends after one call, so its exit status is the verdict on this single
    // message.
    return Program{{"sipp", "-sf", SourcePath(std::string{"tests/server/messaging/"} + scenario), "-i",
                    kLoopback, "-p", "5072", "-m", "1", "-nostdin", "127.0.0.1:5060"}};
  }

  UdpPeer proxy_{kProxyPort};
};

TEST_F(SipMessages, AMessageReachesTheHandsetAndItsEndReachesTheSender) {
  Program sipp = Sipp("message_delivered.xml");
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  EXPECT_EQ(wire::ToHex(anna_->messaging().envelope()), kShownHi);
  EXPECT_FALSE(InDialogue(*anna_));
}

// An application that asks for the handset meanwhile is refused, and that is no answer to the MESSAGE: SIPp
// takes a 480 before the 200 as a failure.
TEST_F(SipMessages, ARefusedApplicationLeavesTheMessageToTheHandsetsAnswer) {
  constexpr uint8_t kClient = 1;
  anna_->messaging().silent = true;
  Program sipp = Sipp("message_delivered.xml");
  // The message must hold the dialogue before the application asks, or the application would find
  // the handset free.
  ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); }));
  Request(kClient, MSF_SETUP_req, Setup(kPlainMessage, "101", "Mine"));
  EXPECT_EQ(ReleaseReason(kClient), kMsfBusy);
  // A release by this client is refused too, and must not end the dialogue that the message holds.
  Request(kClient, MSF_RELEASE_req, wire::Writer{}.text("101").u8(0).view());
  EXPECT_EQ(ReleaseReason(kClient), kMsfBusy);
  EXPECT_TRUE(InDialogue(*anna_));
  anna_->messaging().Release(0);
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
  EXPECT_FALSE(InDialogue(*anna_));
}

TEST_F(SipMessages, UnansweredMessagesAreRefusedAndLeaveTheWayFree) {
  const auto standby_texts = [&] {
    return std::ranges::count(anna_->messaging().received(), MsfElement::kStandbyText,
                              &radio::Messaging::Element::code);
  };
  const auto shown_before = standby_texts();
  anna_->messaging().silent = true;
  // Twenty rounds in a row, so that anything a refused message leaves behind has a chance to add
  // up.
  for (int i = 0; i < 20; ++i) {
    Program sipp = Sipp("message_refused.xml");
    ASSERT_TRUE(RunUntil([&] { return anna_->messaging().in_dialogue(); })) << "at " << i;
    // The refusal is due at 13400 + 100 = 13500 ms: just before that SIPp must still be waiting.
    Advance(13400ms);
    Settle();
    EXPECT_TRUE(sipp.Running()) << "at " << i;
    Advance(100ms);
    ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); })) << "at " << i;
    EXPECT_EQ(sipp.Wait(), 0) << "at " << i << sipp.Output();
    EXPECT_FALSE(InDialogue(*anna_)) << "at " << i;
  }
  anna_->messaging().silent = false;
  SipUserUpdateStandbyText(db_get_UserId_PPID(anna_->ppid()));
  // One standby text more than before the rounds shows that the handset can be reached again.
  EXPECT_TRUE(RunUntil([&] { return standby_texts() == shown_before + 1; }));
  EXPECT_EQ(anna_->messaging().standby_text(), "Lunch");
  Program sipp = Sipp("message_delivered.xml");
  ASSERT_TRUE(RunUntil([&] { return !sipp.Running(); }));
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Output();
}

}  // namespace
}  // namespace test
