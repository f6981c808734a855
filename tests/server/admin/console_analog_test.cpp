#include "proto/signal/scm.h"
#include "server/admin/analog/analog.h"
#include "tests/server/admin/console_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

class ConsoleAnalog : public ConsoleTest {
 protected:
  ConsoleAnalog() {
    StartAsOnlyShelf();
    InterfaceReady(card_, QIF_ANALOG_PRIMITIVE, 4);
    Report(Card(TL20, 4));
    Advance(1s);
    card_.received().clear();
    Open();
    Type("A");
    EXPECT_THAT(Output(), HasSubstr("Sub menu for analogue card"));
  }

  static AbLineSettings System() { return admin::GetAbSystemSettings(); }

  // What the card was last told about its first line.
  std::optional<AbLineSettings> Sent() {
    std::optional<AbLineSettings> last;
    while (auto req = card_.Take<AbChannelConfigReq>()) {
      if (req->line.channel == 0) last = req->settings;
    }
    return last;
  }

  Neighbour& card_ = Script(QAP_IF_ADDANALOG_PROCESS_ID);
};

TEST_F(ConsoleAnalog, WritesReachEveryLineAndShowTheirSign) {
  Type("W 16 -3");
  const std::string page = Output();
  EXPECT_THAT(page, HasSubstr("(16)gain_tx=-3 dB"));
  EXPECT_EQ(admin::analog_tables().channels[7][7][15].gain_tx.value(), -3);
  EXPECT_TRUE(Sent());

  struct Case {
    const char* line;
    int shown;
    const char* text;
  };
  for (const Case& c :
       {Case{"W 31 300", 44, "(31)power\t=44 dB"}, Case{"W 31 200", -56, "(31)power\t=-56 dB"},
        Case{"W 33 200", 200, "(33)delta_q\t=200 dB"}, Case{"W 4 3000", 3000, "fsk_clip_timeout\t=3000"},
        Case{"W 56 -5", -5, "DTMF_rx_gain=-5 dB"}, Case{"W 54 -7", -7, "c_ct_lev_re  =-7 dB"}}) {
    Type(c.line);
    EXPECT_THAT(Output(), HasSubstr(c.text)) << c.line;
  }
  EXPECT_EQ(System().channel.power.value(), -56);
  EXPECT_EQ(System().extra.DTMF_rx_gain.value(), -5);
}

TEST_F(ConsoleAnalog, NumbersOutsideTheSettings) {
  const AbLineSettings before = System();
  Type("W 0 5");
  EXPECT_THAT(Output(), StartsWith("bad ptc value 0--------------------card settings"));
  Type("W 100 5");
  EXPECT_THAT(Output(), StartsWith("bad ptc value 100"));
  EXPECT_TRUE(Sent()) << "the unchanged settings are applied again";
  Type("W 112 5");
  EXPECT_THAT(Output(), StartsWith("none valid parameter to change ptc=112 value=5\n"));
  EXPECT_FALSE(Sent());
  EXPECT_EQ(wire::ToHex(wire::BytesOf(System())), wire::ToHex(wire::BytesOf(before)));
}

TEST_F(ConsoleAnalog, SettingsSurviveARestartAndTheFactoryDefaultsComeBack) {
  Type("W 1 70");
  Type("F -40");
  EXPECT_THAT(Output(), HasSubstr("FSK rx clip gain is -24\n"));
  Type("F 20");
  Type("F -40");
  Type("M 20");
  EXPECT_THAT(Output(), HasSubstr("DTMF rx clip gain is 12\n"));
  const std::optional<AbLineSettings> sent = Sent();
  ASSERT_TRUE(sent);
  Advance(5s);
  admin::ResetAbChannelsAndCards();
  admin::ResetAbExtra();
  admin::LoadNvmConfiguration();
  EXPECT_EQ(System().card.max_ring_frequency.value(), 70);
  EXPECT_EQ(System().extra.FSK_rx_gain.value(), -24);
  EXPECT_EQ(System().extra.DTMF_rx_gain.value(), 12);

  Type("X");
  EXPECT_THAT(Output(), StartsWith("factory default setting for all analog cards\n"));
  EXPECT_EQ(System().card.max_ring_frequency.value(), 65);
  EXPECT_EQ(System().extra.FSK_rx_gain.value(), -14);
  EXPECT_TRUE(Sent());
  Advance(5s);
  admin::LoadNvmConfiguration();
  EXPECT_EQ(System().extra.FSK_rx_gain.value(), -14);
}

TEST_F(ConsoleAnalog, ClipTypeTestModeAndPresentation) {
  Type("S 2");
  EXPECT_EQ(Output(), "Clip set to DTMF_CLIP\n");
  EXPECT_EQ(System().channel.clip_type.value(), 2);
  Type("S 4");
  EXPECT_EQ(Output(), "Unknown value (4) \n");
  Type("T 1 0 3 1");
  EXPECT_EQ(Output(), "NOT ALLOWED  shelf 1 in card 0 ch 3\n");
  Type("T 1 4 3 2");
  EXPECT_EQ(Output(), "set anlog card 4 in shelf 1 ch 3 in testmode. Busy tone detect\n");
  Type("E 1");
  EXPECT_TRUE(GetInternalClipPresentationAb());
  Type("E");
  EXPECT_FALSE(GetInternalClipPresentationAb());
  EXPECT_THAT(Output(), HasSubstr("Internal clip and presentation will NOT be displayed in the handset.\n"));
  Type("Q");
  EXPECT_THAT(Output(), HasSubstr("Main menu"));
}

}  // namespace
}  // namespace test
