// The call settings, and what they do to the digits and the ringing of an analog line.
#include "server/apps/call/settings/settings.h"

#include "lib/qsf/file.h"
#include "proto/signal/bif.h"
#include "server/apps/call/pbx_primitives.h"
#include "server/apps/call_settings.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

// Plays the analog line towards call control for one user with an analog line. The tests call
// Start themselves, so they can put files and settings in place before anything runs.
class CallSettings : public CallTest {
 protected:
  // Takes one info signal off the line's queue. "none" tells a missing signal from one with empty
  // text.
  std::string KeysToLine() {
    const Signal info = line.Take(APP_CC_PRIMITIVE, PBX_CC_INFO_prim);
    return info ? info.As<PbxCcInfo>()->text.str() : "none";
  }

  template <SignalLayout T>
  void FromLine() {
    auto primitive = NewSignal<T>();
    primitive->down_ppid = alma;
    line.Send(std::move(primitive), APP_CC_PROCESS_ID, APP_CC_PRIMITIVE, T::kSubEvent);
  }

  Neighbour& line = Script(APP_CC_ANALOG_PROCESS_ID);
  const Ppid alma =
      AddUser({.local_no = "300", .line_type = kLineAnalog, .analog_port = MakeAnalogPortKey(1, 2, 3)});
};

TEST_F(CallSettings, TheFilesOfOlderFirmwareAreTakenOver) {
  const std::string folder = "/bp_data/sysinfo/";
  ASSERT_TRUE(MakeDirectories(folder));
  ::WriteFile(folder + "outgoing_line_prefix", "09\n");
  ::WriteFile(folder + "ringning_mode", "S");
  ::WriteFile(folder + "min_ringning_time", "70\n");
  Start();
  EXPECT_EQ(get_outgoing_line_prefix(), "09");
  EXPECT_EQ(get_ringing_mode(), kRingingStation);
  EXPECT_EQ(get_min_ringing_time(), 70);
  // The letter S of the old file is stored as 0 in the new setting.
  EXPECT_EQ(ConfigGet("system_event.ringing_mode"), "0");
  for (const char* name : {"outgoing_line_prefix", "ringning_mode", "min_ringning_time"})
    EXPECT_FALSE(FileExists(folder + name));
}

TEST_F(CallSettings, TheOutgoingLinePrefixIsSentByItself) {
  set_outgoing_line_prefix("00");
  app_cc::Call call;
  // Digits add up in dialled_digits. After 0 the prefix 00 may still come; with 012 they read
  // 0012, whose first two are the prefix and go out alone.
  EXPECT_FALSE(app_cc::AnalyseAnalogDigits(call, false, "0"));
  EXPECT_TRUE(app_cc::AnalyseAnalogDigits(call, false, "012"));
  EXPECT_EQ(call.digits_to_send, 2);
  EXPECT_TRUE(call.prefix_matched);

  // Only the digits are emptied: prefix_matched is still set from the case above when the next
  // digits come in.
  call.dialled_digits.clear();
  EXPECT_TRUE(app_cc::AnalyseAnalogDigits(call, false, "\0257"));
  EXPECT_EQ(call.dialled_digits, "R7");
  EXPECT_EQ(call.digits_to_send, 1);
  EXPECT_TRUE(call.prefix_pending);
}

TEST_F(CallSettings, PausesAreMultiplied) {
  Start();
  ConfigSetInt("msf.pause_digit_multiplier", 3);
  Settle();
  FromHandset(alma, CC_SETUP_prim);
  // An octal escape ends after three digits, so this is 1, a pause and 2. With a multiplier of 3
  // the line gets three pauses.
  Dial(alma, "1\0052");
  EXPECT_EQ(KeysToLine(), "1\005\005\0052");
}

TEST_F(CallSettings, ANurseCallIsReleasedAfterItsCommand) {
  // The P matches the pause character in the dialled digits, so 12, pause, 34 begins with this
  // prefix.
  ConfigSetString("TAP.shelf1.card0.port1.CBNprefix", "12P3");
  ConfigSetString("TAP.shelf1.card0.port1.NCReleaseCmd", "*9");
  Start();
  FromHandset(alma, CC_SETUP_prim);
  FromLine<PbxCcConnect>();
  EXPECT_THAT(Heard(alma), ElementsAre("85 7f 05 83 01 02 00 03"));
  Dial(alma, "12\00534");
  // Takes the dialled digits off the queue, so that the next keys read are the release command.
  KeysToLine();
  FromHandset(alma, CC_RELEASE_prim);
  EXPECT_EQ(KeysToLine(), "*9");
  // The release follows the command after 600 ms, not at once.
  Advance(599ms);
  EXPECT_FALSE(line.Take(APP_CC_PRIMITIVE, PBX_CC_RELEASE_prim));
  Advance(1ms);
  EXPECT_TRUE(line.Take(APP_CC_PRIMITIVE, PBX_CC_RELEASE_prim));
}

TEST_F(CallSettings, TheFirstRingOfAnAnalogLineLastsASecond) {
  ConfigSetInt("system_event.ringing_mode", 'E');
  Start();
  FromLine<PbxCcSetup>();
  FromHandset(alma, CC_ALERTING_prim);
  Forget();
  // The line stops the ringing straight away, but the handset is told a second later.
  app_cc::SendPbxInfoToAppCC(*app_cc::FindLineInstance(alma), kSignalAlertingOff);
  Advance(999ms);
  EXPECT_THAT(Heard(alma), IsEmpty());
  Advance(1ms);
  EXPECT_THAT(Heard(alma), ElementsAre("82 e4 4f"));
}

TEST_F(CallSettings, AnRfpsLedFlashesFromItsFirstConnectionToItsLast) {
  Neighbour& rfps = Script(RFP_MANAGE_PROCESS_ID);
  for (int i = 0; i < 5; ++i) rfp_led_auto(9, 0, RfpConnectionChange::kStarted);
  // The count leaves out the first connection: five starts give 4.
  EXPECT_EQ(rfp_led_auto_count(9), 4);
  for (int i = 0; i < 5; ++i) rfp_led_auto(9, 0, RfpConnectionChange::kEnded);
  // Ten calls cause two signals, one at the first start and one at the last end.
  ASSERT_EQ(rfps.received().size(), 2U);
  EXPECT_EQ(rfps.Take<RfpLedReq>()->state, RFP_LED_FLASH);
  EXPECT_EQ(rfps.Take<RfpLedReq>()->state, RFP_LED_STEADY);
}

}  // namespace
}  // namespace test
