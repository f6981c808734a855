// Hold, call waiting and transfer, and that nothing outlives a call whatever state it is cut off in.
#include "tests/server/sip_calls/sip_call_test.h"

namespace test {
namespace {

using TwoCalls = SipCallTest;

// Gives the second number of the SDP origin line: from "o=- 12 13 IN IP4" it cuts out "12 13" and
// returns 13. A changed offer must raise it by one.
long long OriginVersion(const std::string& message) {
  return LeadingNumber(Split(Between(message, "\r\no=- ", " IN"), ' ').at(1));
}

TEST_F(TwoCalls, HoldThenDigitsThenHangUpTransfersBlind) {
  ConfigSetBool("sip.music_on_hold", true);
  Boot();
  const std::string invite = Dial();
  Accept(invite);
  Keys(kRecall);
  const std::string hold = AcceptReInvite();
  EXPECT_THAT(hold, HasSubstr("a=sendonly"));
  EXPECT_EQ(OriginVersion(hold), OriginVersion(invite) + 1);
  auto config = LastConfig();
  // On hold the handset neither sends nor receives the call's audio and plays the music instead.
  EXPECT_TRUE(!config->enable_in && !config->enable_out && config->play_moh);
  EXPECT_EQ(Display(), "0 Hold/Transfer");

  Keys("400");
  // Hanging up before the digits are dialled turns them into the target of a REFER. After a wait
  // they would start a second call, as in the steps of CutOff.
  HangUp();
  const std::string refer = Expect("REFER");
  EXPECT_EQ(HeaderOf(refer, "Refer-To"), "<sip:400@example.com;user=phone>");
  Reply(refer, "202 Accepted");
  // The BYE follows the 202 at once; a blind transfer does not wait for a NOTIFY about its
  // outcome.
  Expect("BYE");
  ExpectNothingLeft();
}

TEST_F(TwoCalls, HangUpWithTwoCallsTransfersAttended) {
  Boot();
  Leg first = PlaceCall();
  Leg second = Accept(DialSecond());
  HangUp();
  // Hanging up first brings a re-INVITE; the REFER is awaited once that has been accepted.
  AcceptReInvite();
  const std::string refer = Expect("REFER");
  EXPECT_EQ(HeaderOf(refer, "Call-ID"), first.call_id);
  // The REFER goes out in the first dialog and names the second. Decoded, the text is
  // ";to-tag=peer;from-tag=" and our own tag, as the far end of the second call sees the two
  // sides.
  EXPECT_THAT(HeaderOf(refer, "Refer-To"),
              HasSubstr("%3Bto-tag%3Dpeer%3Bfrom-tag%3D" + Between(second.to, "tag=", ";")));
  Reply(refer, "202 Accepted");
  // The 200 in this body reports that the transfer worked, and then the first call is released.
  // The second is ended by its far end.
  Request(first, "NOTIFY", "Event: refer\r\n", "SIP/2.0 200 OK\r\n", "message/sipfrag");
  EXPECT_EQ(HeaderOf(Expect("BYE"), "Call-ID"), first.call_id);
  Request(second, "BYE");
  ExpectNothingLeft();
}

TEST_F(TwoCalls, TransfereeReturnsOnFailureAndMovesOnSuccess) {
  Boot();
  Leg leg = PlaceCall();
  // Each accepted REFER is followed by a 202, a NOTIFY with 100 and an INVITE to the new target,
  // whose outcome is reported by a second NOTIFY.
  const auto refer = [&] {
    Request(leg, "REFER", "Refer-To: <sip:400@example.com>\r\nReferred-By: <sip:200@example.com>\r\n");
    Expect("SIP/2.0 202");
    EXPECT_THAT(Expect("NOTIFY"), HasSubstr("SIP/2.0 100"));
    return Expect("INVITE sip:400@");
  };
  Reply(refer(), "404 Not Found");
  Expect("ACK");
  EXPECT_THAT(Expect("NOTIFY"), HasSubstr("SIP/2.0 404"));

  // The failed attempt has left the old call usable, so a second REFER can be sent in the same
  // dialog.
  const std::string invite = refer();
  EXPECT_EQ(HeaderOf(invite, "Referred-By"), "<sip:200@example.com>");
  Accept(invite);
  EXPECT_THAT(Expect("NOTIFY"), HasSubstr("SIP/2.0 200"));
  EXPECT_EQ(HeaderOf(Expect("BYE"), "Call-ID"), leg.call_id);
  EXPECT_EQ(CallCount(), 1U);
}

TEST_F(TwoCalls, InviteWithReplacesTakesTheCallOverWithoutRinging) {
  Boot();
  const Leg old = PlaceCall();
  // The tags are seen from the receiver of the INVITE: to-tag is our own, taken from the old
  // dialog, and from-tag is the peer's.
  Leg leg = Invite(
      Sdp(), "Replaces: " + old.call_id + ";to-tag=" + Between(old.to, "tag=", ";") + ";from-tag=peer\r\n");
  EXPECT_EQ(HeaderOf(Expect("BYE"), "Call-ID"), old.call_id);
  ExpectOk(leg);
  EXPECT_EQ(Display(), "63 Bo\r\n300");
  // The call that takes over causes no second media session.
  EXPECT_EQ(sessions_, 1);
}

TEST_F(TwoCalls, WaitingCallIsAnnouncedAndAnsweredAfterTheHold) {
  Boot();
  const Leg first = PlaceCall();
  Leg waiting = Invite();
  EXPECT_EQ(Display(), "7 => Bo\r\n300");
  Keys(kRecall);
  // The waiting call may be answered only after the first one's hold is accepted, so no 200 is out
  // yet.
  EXPECT_EQ(Sent("SIP/2.0 200"), "");
  AcceptReInvite();
  ExpectOk(waiting);

  // This key ends the active call and takes the held one back, which needs a re-INVITE in the
  // first dialog.
  Keys("\x14");
  EXPECT_EQ(HeaderOf(Expect("BYE"), "Call-ID"), waiting.call_id);
  EXPECT_EQ(HeaderOf(AcceptReInvite(), "Call-ID"), first.call_id);
  ConfigSetBool("sip.callwaiting", false);
  Settle();
  Invite();
  Expect("SIP/2.0 486");
}

TEST_F(TwoCalls, WaitingCallCancelledBeforeItsSessionIsReadyIsForgotten) {
  Boot();
  PlaceCall();
  // This handler counts the request but does not answer it, so the waiting call's session is still
  // not ready when the CANCEL arrives.
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_NEW_req, [this](Signal) { ++sessions_; });
  Cancel(Invite());
  EXPECT_EQ(CallCount(), 1U);
  HangUp();
  Expect("BYE");
  ExpectNothingLeft();
}

TEST_F(TwoCalls, NgHandsetHoldsSwapsAndConfirmsARelease) {
  caps_ = kNgHandset;
  Boot();
  const Leg first = PlaceCall();
  // The second request comes while the first still waits for its re-INVITE to be answered. It is
  // turned down at once with 0; the first gets its 1 after the acceptance.
  Up(PBX_NG_HOLD_ind, 1);
  Up(PBX_NG_HOLD_ind, 1);
  EXPECT_EQ(Down(PBX_NG_HOLD_res).As<PbxNgValue>()->value, 0);
  AcceptReInvite();
  EXPECT_EQ(Down(PBX_NG_HOLD_res).As<PbxNgValue>()->value, 1);
  NgNumber(PBX_NG_NEW_ind, "400");
  Leg second = Accept(Expect("INVITE sip:400@"));

  Up(PBX_NG_SWAP_ind);
  // The order matters: the active call is put on hold before the other is resumed.
  EXPECT_EQ(HeaderOf(AcceptReInvite(), "Call-ID"), second.call_id);
  EXPECT_EQ(HeaderOf(AcceptReInvite(), "Call-ID"), first.call_id);
  Request(second, "BYE");
  // A call ended by the far end still counts until the handset has confirmed its release, hence 2
  // calls here and 1 afterwards.
  EXPECT_EQ(Down(PBX_NG_RELEASE_req).As<PbxNgReleaseReq>()->other_call, 1U);
  EXPECT_EQ(CallCount(), 2U);
  Up(PBX_NG_RELEASE_cfm);
  EXPECT_EQ(CallCount(), 1U);
  Up(PBX_NG_END_ind);
  Up(PBX_CC_RELEASE_COM_prim);
  ExpectNothingLeft();
}

// The ways to end a round: PBX_CC_RELEASE_prim from the handset, PBX_CC_RELEASE_COM_prim for a
// lost link, or deletion of the SIP endpoint.
enum class Cut { kHangUp, kLinkLost, kUserDeleted };

// The states lie along one long call, which each round leaves one step later.
class CutOff : public SipCallTest, public testing::WithParamInterface<Cut> {
 protected:
  std::string invite_;
  Leg leg_;
  // The steps share invite_, the INVITE to be answered next, and leg_, the dialog last set up.
  // Each builds on the state left by those before it, so a step can't be moved or removed by
  // itself.
  const std::vector<std::function<void()>> steps_{
      [this] { leg_ = Invite(); },
      [this] { PickUp(), ExpectOk(leg_); },
      [this] { Keys(kRecall), invite_ = Expect("INVITE"); },
      [this] { Accept(invite_), Keys("400"); },
      [this] { Advance(4s), invite_ = Expect("INVITE"), Reply(invite_, "180 Ringing"); },
      [this] { leg_ = Accept(invite_); },
      [this] { Keys("\x14"), AcceptReInvite(); },
      [this] { leg_ = Invite(); },
      [this] { Keys(kRecall), invite_ = Expect("INVITE"); },
      [this] { Accept(invite_), ExpectOk(leg_); },
      [this] { Up(PBX_NG_END_ind, 1); },
      [this] { Request(leg_, "REFER", "Refer-To: <sip:400@example.com>\r\n"), invite_ = Expect("INVITE"); },
      [this] { leg_ = Accept(invite_); },
      [this] { Request(leg_, "BYE"); },
      [this] { Up(PBX_CC_RELEASE_COM_prim), OffHook(); },
  };
};

TEST_P(CutOff, LeavesNothingBehind) {
  Boot();
  // Round n runs the first n steps and then cuts, 120 steps for the 15 rounds. There is one Boot
  // for them all, so anything left over would also disturb the next round.
  for (size_t reached = 1; reached <= steps_.size(); ++reached) {
    SCOPED_TRACE(reached);
    for (const auto& step : std::span{steps_}.first(reached)) step();
    if (GetParam() == Cut::kUserDeleted) {
      const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
      SipEndpointDelete(endpoint(), {});
      ASSERT_FALSE(sip::SipEndpointFind(ppid_));
      Settle();
      // The next round needs the user again, so the endpoint is created anew once its deletion has
      // been checked.
      sip::SipEndpointCreate(ppid_);
    } else {
      channel_status_ = kMrNoChannels;  // for the handset that is paged again
      Up(GetParam() == Cut::kHangUp ? PBX_CC_RELEASE_prim : PBX_CC_RELEASE_COM_prim);
      channel_status_ = kMrSuccess;
    }
    Advance(2min);
    ExpectNothingLeft();
    // An empty prefix matches any message. What the cut has sent is drained here, or the next
    // round would take it for its own.
    while (!Sent("").empty()) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryState, CutOff,
                         testing::Values(Cut::kHangUp, Cut::kLinkLost, Cut::kUserDeleted));

}  // namespace
}  // namespace test
