// Calls on an analog line: call control and the analog line application, with the handset and the analog
// line card's interface played by the test.
#include "proto/signal/app_cc_analog.h"
#include "proto/signal/scm.h"
#include "server/admin/analog/analog.h"
#include "server/admin/scm/scm.h"
#include "server/apps/call_settings.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

constexpr AnalogPortKey kLine = MakeAnalogPortKey(1, 3, 5);
constexpr std::chrono::milliseconds kRingTimeout = 10s;

std::string HexText(std::string_view text) { return wire::ToHex(wire::AsBytes(text), " "); }

class AnalogLine : public CallTest {
 protected:
  AnalogLine() : CallTest({APP_CC_PROCESS_ID, APP_CC_ANALOG_PROCESS_ID}) {}

  void SetUp() override {
    Start();
    UseClipType(1);
    Forget();
  }

  static void UseClipType(uint16_t type) {
    AbChannelConfig& channel = admin::analog_tables().channels[0][2][5];
    channel.clip_type = type;
    channel.ring_timeout = kRingTimeout.count();
    channel.dial_tone_detect_timeout = 2000;
  }

  void FromCard(SubEvent indication, ByteView data = {}, AnalogPortKey port = kLine) const {
    auto signal = NewSignal<AnalogLineSignal>(data);
    signal->port = port;
    card.Send(std::move(signal), APP_CC_ANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, indication);
  }

  void Ring(bool on = true) const { FromCard(CC_RINGING, Octets<1>{on}); }

  // The card's commands, as "subevent data", the LEDs left out.
  std::vector<std::string> CardGot() {
    std::vector<std::string> got;
    for (const Signal& signal : std::exchange(card.received(), {})) {
      if (signal.sub_event() == CC_LED_REQ) continue;
      EXPECT_EQ(signal.As<AnalogLineSignal>()->port, kLine);
      got.push_back(Format("%02x %s", signal.sub_event(),
                           std::string{wire::AsText(signal.Tail<AnalogLineSignal>())}.c_str()));
    }
    return got;
  }

  // The number and name that the handset's set-up shows, or "none".
  std::string Presented() {
    for (const std::string& message : Heard(ada)) {
      if (message.starts_with("80")) return message;
    }
    return "none";
  }

  Neighbour& card = Script(QAP_IF_ADDANALOG_PROCESS_ID);
  const Ppid ada = AddUser({.local_no = "300", .line_type = kLineAnalog, .analog_port = kLine});
};

TEST_F(AnalogLine, ShowsTheCallerThatTheLineGave) {
  struct Case {
    const char* what;
    uint16_t clip_type;
    std::vector<Bytes> clips;
    std::vector<std::string> shown;  // in the set-up, as hex
  };
  const Bytes sdmf = Hex("0412" + wire::ToHex(wire::AsBytes("093012246095551212")) + "51");
  const Bytes mdmf =
      Hex("80200108" + wire::ToHex(wire::AsBytes("12251430")) + "020a" +
          wire::ToHex(wire::AsBytes("5551234567")) + "0708" + wire::ToHex(wire::AsBytes("JOHN DOE")) + "78");
  Bytes spoiled = mdmf;
  spoiled.back() ^= 0x10;
  const std::vector<Case> cases{
      {"single data message", 1, {sdmf}, {HexText("6095551212")}},
      {"multiple data message", 3, {mdmf}, {HexText("5551234567"), HexText("JOHN DOE")}},
      {"spoiled", 1, {spoiled}, {}},
      {"dtmf", 2, {Bytes{'A'}, Bytes{'1'}, Bytes{'2'}, Bytes{'3'}, Bytes{'C'}}, {HexText("123")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseClipType(c.clip_type);
    for (const Bytes& clip : c.clips) FromCard(CC_CLIP, clip);
    Advance(2s);
    Ring();
    const std::string setup = Presented();
    ASSERT_NE(setup, "none");
    for (const std::string& shown : c.shown) EXPECT_THAT(setup, testing::HasSubstr(shown));
    if (c.shown.empty()) {
      EXPECT_THAT(setup, testing::Not(testing::HasSubstr(HexText("5551234567"))));
    }

    // The line stops ringing: the handset is let go a ring timeout after the ring.
    Advance(kRingTimeout - 1ms);
    EXPECT_THAT(CardGot(), ElementsAre());
    Advance(1ms);
    FromHandset(ada, CC_RELEASE_COM_prim);
    EXPECT_THAT(CardGot(), ElementsAre("04 "));
    EXPECT_TRUE(NoCallIsLeft());
    Forget();
  }
}

TEST_F(AnalogLine, ForgetsAnIdentityThatNoRingFollows) {
  UseClipType(2);
  for (const char character : std::string_view{"A12"})
    FromCard(CC_CLIP, Octets<1>{static_cast<uint8_t>(character)});
  Advance(8s);
  EXPECT_TRUE(Logged("Can not decode DTMF : A12"));
  Advance(kRingTimeout - 8s);
  EXPECT_TRUE(NoCallIsLeft());

  // Nor does it label the next call.
  for (const char character : std::string_view{"A45C"})
    FromCard(CC_CLIP, Octets<1>{static_cast<uint8_t>(character)});
  Advance(kRingTimeout);
  EXPECT_TRUE(NoCallIsLeft());
  Ring();
  EXPECT_THAT(Presented(), testing::Not(testing::HasSubstr(HexText("45"))));
}

TEST_F(AnalogLine, DialsThePrefixAndTheRestAfterTheSecondDialTone) {
  set_outgoing_line_prefix("0");
  FromHandset(ada, CC_SETUP_prim);
  EXPECT_THAT(CardGot(), ElementsAre("05 "));
  Dial(ada, "012345");
  EXPECT_THAT(CardGot(), ElementsAre());

  FromCard(CC_CPT_DETECT);
  EXPECT_THAT(CardGot(), ElementsAre("07 0"));
  Advance(1999ms);
  EXPECT_THAT(CardGot(), ElementsAre());
  Advance(1ms);
  EXPECT_THAT(CardGot(), ElementsAre("06 12345"));

  // Without a prefix all goes at once.
  Dial(ada, "67");
  EXPECT_THAT(CardGot(), ElementsAre("06 67"));

  FromHandset(ada, CC_RELEASE_prim);
  EXPECT_THAT(CardGot(), ElementsAre("04 "));
  EXPECT_TRUE(NoCallIsLeft());
  set_outgoing_line_prefix("");
}

TEST_F(AnalogLine, TheSecondDialToneReleasesTheRestAtOnce) {
  set_outgoing_line_prefix("0");
  FromHandset(ada, CC_SETUP_prim);
  Dial(ada, "012345");
  FromCard(CC_CPT_DETECT);
  FromCard(CC_CPT_DETECT);
  EXPECT_THAT(CardGot(), ElementsAre("05 ", "07 0", "06 12345"));
  FromHandset(ada, CC_RELEASE_prim);
  set_outgoing_line_prefix("");
}

// A handset that calls a local user through a line that comes back in is shown whom it calls, and the called
// one who calls, rather than what the line says.
TEST_F(AnalogLine, ShowsBothEndsOfALocalCallThroughTheLine) {
  constexpr AnalogPortKey kLoop = MakeAnalogPortKey(1, 3, 6);
  admin::analog_tables().channels[0][2][6] = admin::analog_tables().channels[0][2][5];
  db::User user{.local_no = "301", .line_type = kLineAnalog, .analog_port = kLoop};
  user.presentation_text = "Ben at home";
  const Ppid ben = AddUser(user);

  FromHandset(ada, CC_SETUP_prim);
  Dial(ada, "301");
  FromCard(CC_CPT_DETECT);
  EXPECT_THAT(CardGot(), ElementsAre("05 ", "06 301"));
  EXPECT_THAT(Heard(ada), testing::Contains(testing::HasSubstr(HexText("Ben at home"))));

  const Bytes sdmf = Hex("0412" + wire::ToHex(wire::AsBytes("093012246095551212")) + "51");
  FromCard(CC_CLIP, sdmf, kLoop);
  FromCard(CC_RINGING, Octets<1>{1}, kLoop);
  const std::vector<std::string> heard = Heard(ben);
  ASSERT_FALSE(heard.empty());
  EXPECT_THAT(heard.front(), testing::StartsWith("80"));
  EXPECT_THAT(heard.front(), testing::HasSubstr(HexText("300")));
  EXPECT_THAT(heard.front(), testing::Not(testing::HasSubstr(HexText("6095551212"))));

  FromHandset(ada, CC_RELEASE_prim);
  Advance(kRingTimeout);
  FromHandset(ben, CC_RELEASE_COM_prim);
  EXPECT_TRUE(NoCallIsLeft());
}

// Without a dial tone the digits go at the dial-tone time-out, when the line's card is in its slot.
TEST_F(AnalogLine, DialsWithoutADialToneOnlyOnACardThatIsThere) {
  // What the card is given, and "told" when the handset hears that the card is missing.
  const auto dial_without_tone = [&] {
    FromHandset(ada, CC_SETUP_prim);
    Dial(ada, "12");
    Advance(2s);
    std::vector<std::string> got = CardGot();
    const std::vector<std::string> heard = Heard(ada);
    if (std::ranges::any_of(heard, [](const std::string& message) {
          return message.find(HexText("Analog card is not present")) != std::string::npos;
        }))
      got.push_back("told");
    FromHandset(ada, CC_RELEASE_prim);
    EXPECT_TRUE(NoCallIsLeft());
    Forget();
    card.received().clear();
    return got;
  };
  EXPECT_THAT(dial_without_tone(), ElementsAre("05 ", "told"));

  auto report = NewSignal<CardReport>();
  report->action = kCardAdded;
  report->card = {.type = TL20, .present = 1, .slot = AnalogCard(kLine), .shelf = AnalogShelf(kLine)};
  admin::OnCardReport(report);
  EXPECT_THAT(dial_without_tone(), ElementsAre("05 ", "06 12"));
}

}  // namespace
}  // namespace test
