// What applications ask of call control over EMD.
#include <random>

#include "tests/server/call/call_test.h"

namespace test {
namespace {

using wire::Writer;

class Application : public CallTest {
 protected:
  Application() { Start(); }

  void Request(EmdSubEvent request, std::string_view number, ByteView fields = {}) {
    emd.Send(CC_FROM_EMD_PROCESS_ID, EMD_TO_APP_CC, CallControlEvent, request,
             Writer{}.text(number).bytes(fields).view());
  }

  // The result, or -1 when there is no answer.
  int Ask(EmdSubEvent request, std::string_view number, ByteView fields = {}) {
    Request(request, number, fields);
    // The subevent of an answer is that of its request plus one, and its last octet is the result.
    // No octet can be -1, so a request that gets no answer stays apart from one that is refused
    // with a result.
    const auto answer = emd.Take(CallControlEvent, request + 1);
    return answer ? answer->back() : -1;
  }

  int ClickToDial(std::string_view number, uint8_t type, std::string_view digits) {
    Writer fields;
    // The two last texts are shown on the handset that rings first: "Hi" comes out as 28 03 0c 48
    // 69 in its set-up and "9" as 6c 03 00 80 39.
    fields.u8(type).u8(kReportRelease).u8(0x43).u8(1).u8(2).text(digits).text("Hi").text("9");
    return Ask(CLICK_TO_DIAL_req, number, fields.view());
  }

  std::vector<int> Events() {
    std::vector<int> codes;
    while (const auto event = emd.Take(CallControlEvent, CALL_EVENT_ind)) {
      wire::Reader in{*event};
      // An event begins with a text, which has to be read past to reach the code behind it.
      in.text();
      codes.push_back(in.u8());
    }
    return codes;
  }
};

TEST_F(Application, ClickToDialRingsTheHandsetAndThenDials) {
  for (const uint8_t type : {1, 2}) {  // a SIP user's handset always comes first
    EXPECT_EQ(ClickToDial("200", type, "4711"), 0);
    EXPECT_THAT(Heard(sam), ElementsAre("80 28 03 0c 48 69 6c 03 00 80 39 7f 05 83 ff ff ff ff e4 40 "
                                        "77 09 c0 81 00 4d 7f 03 d5 81 02"));
    // Nothing may reach the SIP process before the handset has answered; the digits go out only
    // after its CC_CONNECT_prim.
    EXPECT_THAT(SipGot(), IsEmpty());
    FromHandset(sam, CC_CONNECT_prim);
    EXPECT_THAT(SipKeys(), ElementsAre("4711"));
    FromSip<PbxCcConnect>(sam);
    EXPECT_THAT(Heard(sam), ElementsAre("86 7f 05 83 ff ff ff ff"));

    FromSip<PbxCcRelease>(sam);
    EXPECT_THAT(Events(), ElementsAre(8, 255));
    // The SIP side has gone but the handset has not confirmed its release, so the call still
    // exists and a second release gets kAlreadyReleasing rather than the 1 of a line without a
    // call.
    EXPECT_EQ(Ask(CALL_RELEASE_req, "200"), kAlreadyReleasing);
    FromHandset(sam, CC_RELEASE_COM_prim);
    // SipKeys has taken the CC_INFO primitive with 4711 and left the set-up where it was, which is
    // why the list holds the set-up and the release but no digits.
    EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_SETUP_prim, PBX_CC_RELEASE_COM_prim));
    EXPECT_TRUE(NoCallIsLeft());
    Forget();
  }
}

// The called handset hangs up: the caller is told as in any call between handsets, and the application hears
// that the call has ended.
TEST_F(Application, AClickToDialCallToAHandsetEndsForTheCallerWhenTheOtherHangsUp) {
  // Anna, whose number is in the request, has to answer first; the digits then ring Bert.
  EXPECT_EQ(ClickToDial("100", 1, "101"), 0);
  FromHandset(anna, CC_CONNECT_prim);
  FromHandset(bert, CC_CONNECT_prim);
  Forget();
  FromHandset(bert, CC_RELEASE_prim);
  Advance(1999ms);
  EXPECT_THAT(Heard(anna), IsEmpty());
  Advance(1ms);
  EXPECT_THAT(Heard(anna), ElementsAre(BusyText("Call ended")));
  EXPECT_THAT(Events(), ElementsAre(8, 255));
  // "Call ended" stays on the display for 2.5 s before the release goes out, 4.5 s after Bert hung
  // up.
  Advance(2500ms);
  EXPECT_THAT(Heard(anna), ElementsAre(kRelease));
  FromHandset(anna, CC_RELEASE_COM_prim);
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Application, ALineOnlyCallIsReleasedAfterFiveSeconds) {
  // With type 8 the set-up goes to Bert, the handset of the digits, without anybody having
  // answered for Anna. He does not answer either, so the five seconds run out.
  EXPECT_EQ(ClickToDial("100", 8, "101"), 0);
  EXPECT_THAT(Heard(bert), ElementsAre(testing::StartsWith("80 ")));
  Advance(5s);
  EXPECT_THAT(Heard(bert), ElementsAre(kRelease));
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Application, RequestsWithoutACallAreRefusedAndLeaveNothing) {
  EXPECT_EQ(ClickToDial("100", 3, "101"), 1);
  EXPECT_EQ(Ask(CALL_RELEASE_req, "100"), 1);
  EXPECT_EQ(Ask(SEND_DIGITS_req, "100", Hex("00 31 00")), 1);
  EXPECT_EQ(Ask(CALL_DISPLAY_req, "100", Hex("41 00 00")), kDisplayNoCall);
  // No user has the number 999, and the fields of the next request stop after two octets. Both go
  // without an answer, whereas a request that can be read but not carried out gets a result.
  EXPECT_EQ(Ask(CALL_RELEASE_req, "999"), -1);
  EXPECT_EQ(Ask(CLICK_TO_DIAL_req, "100", Hex("01 20")), -1);
  EXPECT_TRUE(NoCallIsLeft());

  FromHandset(anna, CC_SETUP_prim);  // the refusals did not leave her busy
  EXPECT_THAT(Heard(anna), testing::Contains("82 e4 00"));
}

TEST_F(Application, AnyRequestIsReadOnlyAsFarAsItGoes) {
  std::mt19937 random{7};
  for (int round = 0; round < 300; ++round) {
    Bytes fields(random() % 80);
    // About one octet in four is zero, so that texts end early and the fields behind them are
    // reached too. Purely random octets would hold a zero only once in 256.
    for (uint8_t& octet : fields) octet = random() % 4 == 0 ? 0 : random();
    // The range of 11 takes in more than the requests: CLICK_TO_DIAL_req + 1, for one, is the
    // subevent of an answer.
    const auto request = static_cast<EmdSubEvent>(CLICK_TO_DIAL_req + random() % 11);
    Request(request, random() % 2 ? "100" : "200", fields);
    // Whatever the round has started is ended from each side: by the application, by both handsets
    // and by the SIP process. The 10 s then let the release timers run out, so a call that is left
    // is a leak.
    Request(CALL_RELEASE_req, "100");
    Request(CALL_RELEASE_req, "200");
    for (const Ppid handset : {anna, sam}) FromHandset(handset, CC_RELEASE_COM_prim);
    FromSip<PbxCcReleaseCom>(sam);
    Advance(10s);
    ASSERT_TRUE(NoCallIsLeft()) << wire::ToHex(fields, " ");
  }
}

TEST_F(Application, ACallCanBeDialledInShownOnAndReleased) {
  CallOut(sam);
  EXPECT_EQ(ClickToDial("200", 1, "1"), 1);
  // The fields are an octet and a text that a zero octet ends: 35 is the "5" that the SIP process
  // gets.
  EXPECT_EQ(Ask(SEND_DIGITS_req, "200", Hex("07 35 00")), 0);
  EXPECT_THAT(SipKeys(), ElementsAre("5"));
  Request(CALL_ALERTING_TONE_req, "200", Hex("07"));
  EXPECT_THAT(Heard(sam), ElementsAre("93 00 00 04 01", "82 e4 07"));

  EXPECT_EQ(Ask(CALL_DISPLAY_req, "200", Writer{}.text(std::string(200, 'x')).text("8").view()),
            kDisplayInCall);
  // Of the 200 characters 32 are shown. The length 21 is hex for 33, since it counts the 0c before
  // the text as well.
  EXPECT_THAT(Heard(sam), ElementsAre(testing::MatchesRegex("82 28 21 0c( 78){32} 6c 03 00 80 38")));

  EXPECT_EQ(Ask(CALL_RELEASE_req, "200"), 0);
  EXPECT_THAT(Heard(sam), ElementsAre(kRelease));
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Application, TwoVoicePathsAreJoined) {
  CallOut(sam);
  // Off hook with a dial tone is enough for Anna to be joined; she needs no partner of her own.
  FromHandset(anna, CC_SETUP_prim);
  const auto join = [&](uint8_t type, std::string_view second) {
    emd.Send(APP_CC_MANAGER_PROCESS_ID, EMD_TO_TRACE, TraceEvent, TSI_CONNECT_req,
             Writer{}.u8(0).u8(2).text("200").u8(type).u8(2).chars(second).view());
    // 0xFF stands for no answer, so that a missing one fails the comparison instead of reading
    // from an empty buffer.
    return emd.Take(TraceEvent, TSI_CONNECT_cfm).value_or(Bytes{0xFF}).front();
  };
  // An empty second number and type 2 both give 1, a number that no user has gives 2, type 1 gives
  // 3, and Bert, who is not in a call, gives 4. Only the last attempt, with Anna, succeeds.
  EXPECT_EQ(join(0, ""), 1);
  EXPECT_EQ(join(2, "100"), 1);
  EXPECT_EQ(join(0, "999"), 2);
  EXPECT_EQ(join(1, "100"), 3);
  EXPECT_EQ(join(0, "101"), 4);
  EXPECT_EQ(join(0, "100"), 0);
  // This is all that Sam has heard since CallOut, so the five refused attempts sent him nothing.
  EXPECT_THAT(Heard(sam), ElementsAre("91 00 00 04 00 00 01"));
}

}  // namespace
}  // namespace test
