// Calls between two handsets.
#include <libintl.h>

#include "host/launcher/layout.h"
#include "server/core/text.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

class Dect2Dect : public CallTest {
 protected:
  Dect2Dect() { Start(); }

  void AnnaCallsBert() {
    FromHandset(anna, CC_SETUP_prim);
    Dial(anna, "101");
    // Bert answers without reporting that he rings, which is enough for an answered call.
    FromHandset(bert, CC_CONNECT_prim);
    Forget();
  }
};

TEST_F(Dect2Dect, ACallFromDialToneToRelease) {
  FromHandset(anna, CC_SETUP_prim);
  for (const char* key : {"1", "0", "1"}) Dial(anna, key);
  // The set-up brings the tone 00, and the first two digits a 3f each, as the number is not
  // complete yet. The third completes 101 and brings the tone 01.
  EXPECT_THAT(Heard(anna),
              ElementsAre("85 7f 05 83 ff ff ff ff", "82 e4 00", "82 e4 3f", "82 e4 3f", "82 e4 01"));
  // Anna's name and number are in Bert's set-up: 41 6e 6e 61 is "Anna" and 31 30 30 is "100".
  EXPECT_THAT(Heard(bert),
              ElementsAre("80 28 05 0c 41 6e 6e 61 6c 05 00 80 31 30 30 7f 05 83 ff ff ff ff e4 41"));

  FromHandset(bert, CC_ALERTING_prim);
  FromHandset(bert, CC_CONNECT_prim);
  // The order in which tone, answer and voice path arrive is left open. In the voice path message
  // a handset finds its own PPID first and its partner's second.
  EXPECT_THAT(Heard(bert),
              testing::UnorderedElementsAre("86 7f 05 83 ff ff ff ff", "82 e4 3f", "90 00 00 02 00 00 01"));
  EXPECT_THAT(Heard(anna), testing::UnorderedElementsAre("82 e4 3f", "90 00 00 01 00 00 02"));
  // Handsets are counted, not conversations: one call between two makes 2.
  EXPECT_EQ(GetActiveCallCount(), 2);

  FromHandset(anna, CC_RELEASE_prim);
  EXPECT_THAT(Heard(anna), ElementsAre("88"));
  // Both waits are checked a millisecond early and on time: 2 s until Bert is told, then 2.5 s
  // until he is released.
  Advance(1999ms);
  EXPECT_THAT(Heard(bert), IsEmpty());
  Advance(1ms);
  EXPECT_THAT(Heard(bert), ElementsAre(BusyText("Call ended")));
  Advance(2499ms);
  EXPECT_THAT(Heard(bert), IsEmpty());
  Advance(1ms);
  EXPECT_THAT(Heard(bert), ElementsAre(kRelease));
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Dect2Dect, AFailedCallSaysWhyAndEndsByItself) {
  // This call makes Bert busy for the third case, and it goes on through all four.
  AnnaCallsBert();
  for (const auto& [number, text] : {std::pair{"102", "Own Number"},
                                     {"9", "Number not found"},
                                     {"101", "Bert is busy"},
                                     {"200", "Number not allowed"}}) {
    FromHandset(cleo, CC_SETUP_prim);
    Dial(cleo, number);
    EXPECT_THAT(Heard(cleo), testing::Contains(BusyText(text)));
    // One wait covers the whole ending, both the text "Call ended" and the release that follows
    // it.
    Advance(6500ms);
    EXPECT_THAT(Heard(cleo), ElementsAre(BusyText("Call ended"), kRelease)) << text;
    FromHandset(cleo, CC_RELEASE_COM_prim);
    // NoCallIsLeft would be false here, because Anna and Bert are still talking; only Cleo must be
    // free.
    EXPECT_FALSE(is_phone_in_call(PpidToPmid(cleo)));
  }
}

TEST_F(Dect2Dect, ACallerWhoWasToldBusyCannotEndTheOtherCall) {
  AnnaCallsBert();
  FromHandset(cleo, CC_SETUP_prim);
  Dial(cleo, "101");
  FromHandset(cleo, CC_RELEASE_COM_prim);
  // A minute is far longer than the 4.5 s in which a call winds down, so a timer that Cleo's
  // failed call had wrongly started for Bert would have fired.
  Advance(1min);
  EXPECT_THAT(Heard(bert), IsEmpty());
  EXPECT_EQ(GetActiveCallCount(), 2);
}

TEST_F(Dect2Dect, TheEndOfAnOldCallLeavesThePartnersNewOneAlone) {
  AnnaCallsBert();
  FromHandset(anna, CC_RELEASE_prim);
  // Anna is in a new call while Bert's side of the old one still winds down.
  FromHandset(anna, CC_SETUP_prim);
  Dial(anna, "102");
  Forget();
  // The 4.5 s are the 2 s until Bert is told and the 2.5 s until he is released. Neither these
  // timers nor his confirmation may touch Anna's call to Cleo.
  Advance(4500ms);
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_THAT(Heard(anna), IsEmpty());
}

TEST_F(Dect2Dect, EitherSideMayGiveUpWhileItRings) {
  FromHandset(anna, CC_SETUP_prim);
  Dial(anna, "101");
  Forget();
  FromHandset(bert, CC_RELEASE_prim);
  // A called handset that declines gives the caller just the tone, without a text, and the caller
  // still has to hang up.
  EXPECT_THAT(Heard(anna), ElementsAre("82 e4 04"));
  FromHandset(anna, CC_RELEASE_prim);
  EXPECT_TRUE(NoCallIsLeft());

  FromHandset(anna, CC_SETUP_prim);
  Dial(anna, "101");
  Forget();
  FromHandset(anna, CC_RELEASE_prim);
  // The other way round the ringing handset is released at once, without the wait and the text of
  // an answered call, but it has to confirm.
  EXPECT_THAT(Heard(bert), ElementsAre(kRelease));
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Dect2Dect, ASipUsersLocalNumberIsSwitchedInternallyOnlyWhenPermitted) {
  FromHandset(sam, CC_SETUP_prim);
  Dial(sam, "101");
  EXPECT_THAT(SipKeys(), ElementsAre("101"));
  FromHandset(sam, CC_RELEASE_COM_prim);

  ConfigSetInt("system_event.internal_switching_permits", 1);
  Forget();
  FromHandset(sam, CC_SETUP_prim);
  Dial(sam, "101");
  // The SIP call is opened when the handset goes off hook, before a digit is known. Once 101 turns
  // out to be local it is withdrawn, and no digits have gone out.
  EXPECT_THAT(SipGot(), ElementsAre(PBX_CC_SETUP_prim, PBX_CC_RELEASE_COM_prim));
  // An acknowledgement that crosses the withdrawal must not disturb the internal call.
  FromSip<PbxCcSetupAck>(sam);  // it was already under way
  EXPECT_EQ(get_internal_call_kind(sam), kLineDect);
  EXPECT_THAT(Heard(bert), ElementsAre(testing::StartsWith("80 ")));

  FromHandset(sam, CC_RELEASE_prim);
  FromHandset(bert, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

TEST_F(Dect2Dect, ServiceCodesAnswerOnTheDisplay) {
  ConfigSetString("system.mac", "00:11:22:33:44:55");
  for (const auto& [code, text] : {std::pair{"***417*00", "Ip: 192.168.0.1 (d)"},
                                   {"***417*01", "Mac:00:11:22:33:44:55"},
                                   {"***417*04", "VLAN ID: None"},
                                   {"***417*05", "HTTPport 80"},
                                   {"***417*07", "Invalid code"}}) {
    FromHandset(sam, CC_SETUP_prim);
    Dial(sam, code);
    EXPECT_THAT(Heard(sam), testing::Contains(BusyText(text))) << text;
    // A service code is answered here, even an invalid one, and its keys are not passed on as a
    // number would be.
    EXPECT_THAT(SipKeys(), IsEmpty());
    FromHandset(sam, CC_RELEASE_prim);
  }
}

// The octal escapes in the table end after three digits; a hex escape would also swallow a
// following letter such as the "c" in the second German text.
TEST_F(Dect2Dect, AHandsetIsToldInTheLanguageOfTheSystem) {
  // The catalogues are looked up in the build folder. The binding holds for the whole process, not
  // just for this test.
  bindtextdomain("qgap", (std::string{launcher::kBuildFolder} + "/" TEXTS_DIR).c_str());
  // In the handsets' own characters: \374 is "ü" and \344 "ä".
  for (const auto& [language, not_found, ended] :
       {std::tuple{"de", "Rufnummer ung\374ltig", "Gespr\344ch beendet"},
        {"en", "Number not found", "Call ended"},
        {"fr", "Number not found", "Call ended"},
        // A language is a name, never a path, even one that leads back to a catalogue of the folder.
        {"../texts/de", "Number not found", "Call ended"},
        {"de/../de", "Number not found", "Call ended"}}) {
    // English follows German on purpose: the texts have to change back, and "fr" has to give
    // English as well.
    SetMessageLanguage(language);
    FromHandset(cleo, CC_SETUP_prim);
    Dial(cleo, "9");
    EXPECT_THAT(Heard(cleo), testing::Contains(BusyText(not_found))) << language;
    Advance(6500ms);
    EXPECT_THAT(Heard(cleo), ElementsAre(BusyText(ended), kRelease)) << language;
    FromHandset(cleo, CC_RELEASE_COM_prim);
  }
}

}  // namespace
}  // namespace test
