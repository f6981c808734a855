// Calls of SIP users, and through them call control's timers, elements and shared lines.
#include "lib/platform/clock.h"
#include "proto/signal/suota.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

using SipLine = CallTest;

// Leaves the other fields at their defaults, so that a test can add an alert before sending.
SignalOf<PbxCcSetup> SetupFrom(std::string_view number) {
  auto setup = NewSignal<PbxCcSetup>();
  setup->calling_number = number;
  return setup;
}

TEST_F(SipLine, AnOutgoingCallThatTheHandsetEnds) {
  Start();
  FromHandset(sam, CC_SETUP_prim, Hex("77 0a c0 81 00 4d 7f 04 e4 02 0d e0"));
  const Signal setup = sip.Take(PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_SETUP_prim);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup.As<PbxCcSetup>()->up_ppid, sam);
  EXPECT_EQ(setup.As<PbxCcSetup>()->ng_capability, 0xE0);

  auto ack = NewSignal<PbxCcSetupAck>();
  ack->ng_capability = 0xE4;
  FromSip(sam, std::move(ack));
  // The acknowledgement carries the line's capability, e4, as its last byte, and a second message
  // tells the user that there is no SIP registration.
  EXPECT_THAT(Heard(sam),
              ElementsAre("81 7f 05 83 ff ff ff ff 77 0a c0 81 00 4d 7f 04 e4 02 01 e4",
                          testing::HasSubstr(wire::ToHex(wire::AsBytes("No SIP registration"), " "))));
  auto alerting = NewSignal<PbxCcAlerting>();
  alerting->number = "a@b";
  alerting->name = "N";
  FromSip(sam, std::move(alerting));
  EXPECT_THAT(Heard(sam), ElementsAre("84 77 13 c0 81 00 4d 7f 0d e4 0b 0e 00 01 4e 0a 03 61 40 62 00 40"));
  FromSip<PbxCcConnect>(sam);
  EXPECT_THAT(Heard(sam), ElementsAre("85 7f 05 83 ff ff ff ff"));

  // In a connected call each digit leaves in a signal of its own. Before the answer, digits
  // dialled together can leave together, as 12 does in DigitsBehindAPauseWaitForTheAnswer.
  Dial(sam, "123");
  EXPECT_THAT(SipKeys(), ElementsAre("1", "2", "3"));
  FromHandset(sam, CC_RELEASE_prim);
  EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_RELEASE_prim));
  FromSip<PbxCcReleaseCom>(sam);
  EXPECT_THAT(Heard(sam), ElementsAre("88"));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SipLine, AnIncomingCallThatTheLineEnds) {
  ConfigSetInt("system_event.acustic_feedback_on_release", 1);
  Start();
  // The line has the link reserved before it sends its setup. The request is passed on to the
  // link's side, and the handset's answer comes back to the line as the RESERVE_cfm checked at the
  // end.
  LinkRequest(sam, LCE_RESOURCE_RESERVE_req);
  EXPECT_TRUE(iwu.Take(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req));
  LinkAnswer(sam, kLinkReserved);
  auto setup = SetupFrom("a@b");
  setup->alert_kind = PbxCcSetup::kAlertKindDistinctive;
  // Both values reach the handset unchanged, as the 81 07 at the end of its setup.
  setup->alert_param = {0x81, 7};
  FromSip(sam, std::move(setup));
  EXPECT_THAT(
      Heard(sam),
      ElementsAre("80 6c 05 0a 80 61 40 62 7f 05 83 ff ff ff ff e4 46 77 09 c0 81 00 4d 7f 03 d5 81 07"));

  // A number that comes before the handset has alerted is held back. The 7 goes out, as 37, once
  // the handset's ALERTING is in.
  auto info = NewSignal<PbxCcInfo>();
  info->calling_number = "7";
  FromSip(sam, std::move(info));
  EXPECT_THAT(Heard(sam), IsEmpty());
  FromHandset(sam, CC_ALERTING_prim);
  EXPECT_THAT(Heard(sam), ElementsAre("82 28 01 0c 6c 03 00 80 37"));

  FromHandset(sam, CC_CONNECT_prim);
  // The request to drop the link comes ahead of the line's release, yet the handset hears a single
  // release for the two.
  LinkRequest(sam, LCE_LINK_RELEASE_req);
  FromSip<PbxCcRelease>(sam);
  EXPECT_THAT(Heard(sam), ElementsAre(kRelease));
  Advance(300s);  // the handset never confirms
  // The line has its RELEASE_COM and the call is gone although the handset stayed silent, so a
  // lost confirmation can't keep a handset busy for good.
  EXPECT_THAT(SipGot(), ElementsAre(LCE_RESOURCE_RESERVE_cfm, PBX_CC_ALERTING_prim, PBX_CC_CONNECT_prim,
                                    PBX_CC_RELEASE_COM_prim));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SipLine, APagingThatComesToNothingLeavesTheHandsetFree) {
  Start();
  // The line withdraws its request, the handset turns out to be detached, or the link itself goes
  // down.
  const std::function<void()> endings[] = {
      [&] { LinkRequest(sam, LCE_LINK_RELEASE_req); },
      [&] { LinkAnswer(sam, kLinkRefusedDetached); },
      [&] { iwu.Send(At(sam), APP_CC_PROCESS_ID, LCE_PRIMITIVE, LCE_LINK_RELEASE_ind); },
  };
  for (const auto& end : endings) {
    LinkRequest(sam, LCE_RESOURCE_RESERVE_req);
    // The handset counts as in a call from the request on, before its link has answered.
    EXPECT_TRUE(is_phone_in_call(PpidToPmid(sam)));
    end();
    EXPECT_FALSE(is_phone_in_call(PpidToPmid(sam)));
  }
  // The refusal gives the cfm and the lost link the release ind. The line's own withdrawal gives
  // it nothing, since it asked for that itself.
  EXPECT_THAT(SipGot(), ElementsAre(LCE_RESOURCE_RESERVE_cfm, LCE_LINK_RELEASE_ind));
}

TEST_F(SipLine, DigitsBehindAPauseWaitForTheAnswer) {
  Start();
  FromHandset(sam, CC_SETUP_prim);
  FromSip<PbxCcSetupAck>(sam);
  // Reads as 12, pause, 34, pause, 5. What stands before the first pause leaves at once; the
  // pauses begin to run with the answer and last a second each, so 3 and 4 leave one second after
  // the connect and 5 after two.
  Dial(sam, "12\00534\0055");
  Advance(3s);
  EXPECT_THAT(SipKeys(), ElementsAre("12"));
  FromSip<PbxCcConnect>(sam);
  Advance(1s);
  EXPECT_THAT(SipKeys(), ElementsAre("3", "4"));
  Advance(1s);
  EXPECT_THAT(SipKeys(), ElementsAre("5"));
}

TEST_F(SipLine, APauseInOverlapDiallingRepeatsNoDigit) {
  Start();
  FromHandset(sam, CC_SETUP_prim);
  Dial(sam, "1");
  // The 1 has already gone when the pause arrives. Sending must go on behind it, or the line would
  // get the 1 again together with the 2. Here the 3 needs no answer, just the second of the pause.
  Dial(sam, "2\0053");
  Advance(1s);
  EXPECT_THAT(SipKeys(), ElementsAre("1", "2", "3"));
}

TEST_F(SipLine, ASilentLineIsGivenFourSeconds) {
  Start();
  FromHandset(sam, CC_SETUP_prim);
  Advance(3999ms);
  EXPECT_THAT(Heard(sam), IsEmpty());
  Advance(1ms);
  EXPECT_THAT(Heard(sam), ElementsAre(kRelease));
  // Ends the first call from the handset's side, so that the next one starts with the handset
  // free.
  FromHandset(sam, CC_RELEASE_COM_prim);

  CallOut(sam);
  FromHandset(sam, CC_RELEASE_prim);
  // This time the line leaves a release unanswered, and within the same four seconds the handset
  // gets its 88 without it.
  Advance(4s);
  EXPECT_THAT(Heard(sam), ElementsAre("88"));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SipLine, AQuickRedialWaitsForTheRelease) {
  Start();
  CallOut(sam);
  FromHandset(sam, CC_RELEASE_prim);
  // The new setup arrives while the old call still waits for the line. It is neither lost nor
  // passed on early: the line sees it after its own RELEASE_COM.
  FromHandset(sam, CC_SETUP_prim);
  EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_RELEASE_prim));
  FromSip<PbxCcReleaseCom>(sam);
  EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_SETUP_prim));
}

TEST_F(SipLine, TheSecurityElementFollowsTheSettings) {
  Start();
  // ack and connect are the bytes that follow the fixed part of each message; an empty text means
  // that the element is absent.
  struct Case {
    int auth_call, encryption;
    std::string ack, connect;
  };
  for (const Case& each : {Case{8, 0, " 7f 03 84 01 44", ""}, Case{23, 0, "", " 7f 03 84 01 44"},
                           Case{0, 1, " 7f 04 84 02 44 03", " 7f 03 84 01 44"},
                           Case{16, 2, " 7f 04 84 02 44 43", " 7f 04 84 02 44 43"}}) {
    ConfigSetInt("system_event.auth_call", each.auth_call);
    ConfigSetInt("system_event.encrypt_voice_data", each.encryption);
    // Drops what earlier cases left in the queues, so that the list below holds this call's
    // messages alone.
    Forget();
    FromHandset(sam, CC_SETUP_prim);
    FromSip<PbxCcSetupAck>(sam);
    FromSip<PbxCcConnect>(sam);
    // The message in the middle is the text about the missing registration, which the first test
    // checks.
    EXPECT_THAT(Heard(sam), ElementsAre("81 7f 05 83 ff ff ff ff" + each.ack, testing::_,
                                        "85 7f 05 83 ff ff ff ff" + each.connect));
    // With encrypt_voice_data at 2 the handset's report brings one message back; with 0 or 1 it
    // brings none.
    FromHandset(sam, CC_CHIPERING_STATUS_prim);
    EXPECT_EQ(Heard(sam).size(), each.encryption == 2 ? 1U : 0U);
    FromHandset(sam, CC_RELEASE_COM_prim);
  }
}

TEST_F(SipLine, TheEndOfACallTellsTheDateAndTimeWhenAsked) {
  // The library reads TZ again at tzset. With UTC, the clock set below and the time told to the
  // handset are the same.
  setenv("TZ", "UTC", 1);
  tzset();
  ConfigSetBool("system_event.send_date_time", true);
  ConfigSetInt("system_event.acustic_feedback_on_release", 1);
  Start();
  ASSERT_TRUE(platform::SetWallClock(std::chrono::sys_days{2026y / 12 / 28}.time_since_epoch() + 20h + 7min));
  // The text stops after the first digit of the seconds, so it fits from 00 to 09.
  const std::string now = "7f 08 d3 00 26 12 28 20 07 0";  // BCD; the seconds may have moved on

  // First the line ends the call and the time travels in the release, 87; then the handset does
  // and it travels in the 88 that answers it.
  CallOut(sam);
  FromSip<PbxCcRelease>(sam);
  EXPECT_THAT(Heard(sam), ElementsAre(testing::StartsWith("87 77 0e c0 81 00 4d " + now)));
  FromHandset(sam, CC_RELEASE_COM_prim);

  CallOut(sam);
  FromHandset(sam, CC_RELEASE_prim);
  FromSip<PbxCcReleaseCom>(sam);
  EXPECT_THAT(Heard(sam), ElementsAre(testing::StartsWith("88 77 0e c0 81 00 4d " + now)));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SipLine, NgMessagesPassBothWaysUnlessMalformed) {
  Start();
  CallOut(sam);
  const auto send = [&](const std::string& message) {
    // The outer length counts the seven bytes from c0 to e4 and the message, the inner one e4 and
    // the message. For 02 03 01, three bytes long, they are 0a and 04.
    const size_t size = Hex(message).size();
    FromHandset(sam, CC_INFO_prim,
                Hex(Format("77 %02zx c0 81 00 4d 7f %02zx e4 ", size + 7, size + 1) + message));
  };
  // send works out lengths that fit, so the fault in each of these lies in the message itself.
  for (const char* malformed : {"", "00", "01 03", "05 03 01", "03 07 00 09", "02 0b 00", "01 63"})
    send(malformed);
  EXPECT_THAT(SipGot(), IsEmpty());

  send("02 03 01");
  send("05 09 00 02 34 32");
  // Stops the test here if a signal is missing, because the lines below use what they take without
  // a check.
  ASSERT_EQ(sip.received().size(), 2U);
  EXPECT_EQ(sip.Take(PROTOCOL_HANDLER_PRIMITIVE, PBX_NG_HOLD_ind).As<PbxNgValue>()->value, 1);
  EXPECT_EQ(sip.Take(PROTOCOL_HANDLER_PRIMITIVE, PBX_NG_TRANSFER_ind).As<PbxNgNumber>()->number.view(), "42");

  auto result = NewSignal<PbxNgValue>();
  result->value = 1;
  FromSip(sam, std::move(result), PBX_NG_HOLD_res);
  auto waiting = NewSignal<PbxNgSetupReq>();
  waiting->alert_kind = 2;
  waiting->number = "7";
  FromSip(sam, std::move(waiting));
  EXPECT_THAT(Heard(sam), ElementsAre("82 77 0a c0 81 00 4d 7f 04 e4 02 04 80",
                                      "82 77 0e c0 81 00 4d 7f 08 e4 06 02 00 00 01 37 02"));
}

// Three handsets share one SIP line. The members are initialised before the constructor's body
// runs, so the users and the scripted scheduler exist when Start is called.
class SharedLine : public CallTest {
 protected:
  SharedLine()
      : CallTest({APP_CC_PROCESS_ID, APP_CC_DECT2DECT_PROCESS_ID, APP_CC_SIP_PROCESS_ID,
                  APP_CC_SUOTA_PROCESS_ID}) {
    Start();
  }

  // Pages through the line's own ppid, lets each handset answer, and then rings them with a single
  // setup. It ends with empty queues, so tests see just what follows the ringing.
  void RingAll() {
    LinkRequest(line, LCE_RESOURCE_RESERVE_req);
    for (const Ppid handset : handsets) LinkAnswer(handset, kLinkReserved);
    FromSip(line, SetupFrom("7"));
    for (const Ppid handset : handsets) EXPECT_THAT(Heard(handset), ElementsAre(testing::StartsWith("80 ")));
    Forget();
  }

  // Must stay above line, whose initialiser fills it in.
  std::array<Ppid, 3> handsets{};
  const Ppid line = AddSharedLine(handsets);
  Neighbour& scheduler = Script(SUOTA_MANAGER_PROCESS_ID);
};

// While its line rings, a handset takes no firmware job: the scheduler hears so once, and the handset
// nothing.
TEST_F(SharedLine, AHandsetWhoseLineIsInACallGetsNoFirmwareJob) {
  RingAll();
  auto request = NewSignal<SuotaUpdateReq>(Octets<1>{});
  SetPpAddress(request->header, PpidToPmid(handsets[1]));
  request->ppid = handsets[1];
  request->job = 9;
  scheduler.Send(std::move(request), APP_CC_SUOTA_PROCESS_ID);
  Settle();
  std::vector<uint16_t> codes;
  // Takes every report there is, not just the first, so that a second one would show up in the
  // list.
  while (auto ind = scheduler.Take<SuotaJobStatusInd>()) {
    EXPECT_EQ(ind->job, 9);
    EXPECT_EQ(ind->ppid, handsets[1]);
    codes.push_back(ind->status);
  }
  EXPECT_THAT(codes, ElementsAre(2));
  EXPECT_THAT(Heard(handsets[1]), IsEmpty());
  EXPECT_THAT(SipGot(), IsEmpty());
}

TEST_F(SharedLine, TheFirstToAnswerGetsTheCall) {
  RingAll();
  // A handset that drops out while others still ring is no news for the line. Compare
  // ARejectionStopsTheOthersRinging, where a RELEASE in the same place ends the call for all.
  FromHandset(handsets[0], CC_RELEASE_COM_prim);
  EXPECT_THAT(SipGot(), IsEmpty());
  FromHandset(handsets[2], CC_CONNECT_prim);
  EXPECT_THAT(Heard(handsets[1]), ElementsAre("87 77 08 c0 81 00 4d 7f 02 e3 01"));
  EXPECT_TRUE(is_phone_in_active_call(handsets[2]));

  // The loser's signals cross the release.
  FromHandset(handsets[1], CC_ALERTING_prim);
  // A late answer must not reach the line as a second CONNECT. The loser is told why and released
  // once more.
  FromHandset(handsets[1], CC_CONNECT_prim);
  EXPECT_THAT(Heard(handsets[1]),
              ElementsAre("82 28 0a 0c 4c 69 6e 65 20 62 75 73 79", testing::StartsWith("87")));
  // Nor may the loser's release be passed on, for it would end the winner's call.
  FromHandset(handsets[1], CC_RELEASE_prim);
  EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_CONNECT_prim));
  EXPECT_FALSE(is_phone_in_active_call(handsets[1]));

  FromSip<PbxCcConnectAck>(line);
  EXPECT_THAT(Heard(handsets[2]), ElementsAre("86 7f 05 83 ff ff ff ff"));
  Dial(handsets[2], "\0057");
  Advance(1s);
  EXPECT_THAT(SipKeys(), ElementsAre("7"));
  FromHandset(handsets[2], CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SharedLine, ARejectionStopsTheOthersRinging) {
  RingAll();
  FromHandset(handsets[1], CC_RELEASE_prim);
  FromSip<PbxCcReleaseCom>(line);
  EXPECT_THAT(Heard(handsets[0]), ElementsAre(kRelease));
  EXPECT_THAT(Heard(handsets[1]), ElementsAre("88"));
  // The call is gone without waiting for the other two handsets to confirm their release.
  EXPECT_THAT(Heard(handsets[2]), ElementsAre(kRelease));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(SharedLine, ThePagingFailsOnlyWithTheLastHandset) {
  LinkRequest(line, LCE_RESOURCE_RESERVE_req);
  LinkAnswer(handsets[0], kLinkRefusedDetached);
  LinkAnswer(handsets[2], kLinkRefused);
  EXPECT_THAT(SipGot(), IsEmpty());
  // Two refusals left the paging open, because this handset could still answer. With the third the
  // line gets one confirmation, not one for each handset.
  LinkAnswer(handsets[1], kLinkRefused);
  EXPECT_THAT(SipGot(), ElementsAre(LCE_RESOURCE_RESERVE_cfm));
  EXPECT_TRUE(NoCallIsLeft());
}

}  // namespace
}  // namespace test
