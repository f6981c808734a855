// Call control's timers. Starting one that runs already leaves it as it is.
#include <algorithm>

#include "lib/qsf/log.h"
#include "server/apps/call/control/control.h"
#include "server/apps/call_settings.h"

namespace app_cc {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLineAnswerTime = 4s;
constexpr milliseconds kLineReleaseTime = 4s;
constexpr milliseconds kHandsetReleaseTime = 300s;
constexpr milliseconds kShortestRinging = 1s;
constexpr milliseconds kRingingTimeUnit = 10ms;
constexpr milliseconds kClickToDialHoldTime = 5s;
constexpr milliseconds kCallEndedDisplayTime = 2500ms;
constexpr milliseconds kTimePerCommandDigit = 200ms;
constexpr milliseconds kPartnerGoneTime = 2s;

// The member pointer picks the timer in the current handset's part, so current_dect must be set.
// False means the timer was running and keeps its first deadline; the new interval is lost.
bool StartPartTimer(Call& call, Timer AppCCDectInstance::*timer, CallTimer id, milliseconds interval) {
  AppCCDectInstance& part = *call.current_dect;
  return StartCallTimer(part.*timer, APP_CC_PROCESS_ID, id, interval, call, part.pp_address);
}

}  // namespace

void StartIntfOutgoingTimer(Call& call) {
  if (!StartPartTimer(call, &AppCCDectInstance::intf_outgoing_timer, INTF_OUTGOING_TIMER, kLineAnswerTime))
    LogMessage(kLogInfo, "INTF_OUTGOING_TIMER was already allocated\n");
}

void StartIntfReleaseTimer(Call& call) {
  if (!StartPartTimer(call, &AppCCDectInstance::intf_release_timer, INTF_RELEASE_TIMER, kLineReleaseTime))
    LogMessage(kLogInfo, "INTF_RELEASE_TIMER was already allocated\n");
}

void StartPpReleaseTimer(Call& call) {
  if (!StartPartTimer(call, &AppCCDectInstance::pp_release_timer, PP_RELEASE_TIMER, kHandsetReleaseTime))
    LogMessage(kLogInfo, "PP_RELEASE_TIMER was already allocated\n");
}

void StartRingPpStopTimer(Call& call) {
  // The setting counts in steps of 10 ms: 300 gives 3 s, while 50 gives 500 ms and is raised to 1
  // s, as is a setting of 0.
  const milliseconds interval = std::max(kShortestRinging, kRingingTimeUnit * get_min_ringing_time());
  if (!StartPartTimer(call, &AppCCDectInstance::ring_pp_stop_timer, RING_PP_STOP_TIMER, interval))
    LogMessage(kLogInfo, "PP_RING_STOP_TIMER was already allocated\n");
}

void StartDelayedReleaseTimer(Call& call) {
  if (!StartPartTimer(call, &AppCCDectInstance::delayed_release_timer, DELAYED_RELEASE_TIMER,
                      kCallEndedDisplayTime))
    LogMessage(kLogInfo, "DELAYED RELEASE_TIMER was already allocated\n");
}

void StartBAnswerTimer(Call& call) {
  // The other starters of a part's timer need a current handset; here a call without one is
  // allowed for, and no timer starts.
  if (call.current_dect)
    StartPartTimer(call, &AppCCDectInstance::b_answer_timer, B_ANSWER_TIMER, kPartnerGoneTime);
}

// The timer and the address belong to the call and not to a part, so this works without
// current_dect.
void StartClickToDialReleaseTimer(Call& call) {
  StartCallTimer(call.click_to_dial_release_timer, APP_CC_PROCESS_ID, CLICK2DIAL_RELEASE_INTF_TIMER,
                 kClickToDialHoldTime, call, call.pp_address);
}

void StartNcTapReleaseTimer(Call& call, size_t command_length, SubEvent release_prim) {
  // One digit's time is added to the length, so four digits wait 5 * 200 ms = 1 s and an empty
  // command still waits 200 ms. release_prim travels in the fourth octet of the timer's address,
  // for NcTapReleasePrim to read at the expiry.
  if (!StartCallTimer(call.nc_tap_release_timer, APP_CC_PROCESS_ID, NCTAP_RELEASE_TIMER,
                      kTimePerCommandDigit * (command_length + 1), call, call.pp_address, release_prim))
    LogMessage(kLogInfo, "Nurse Care TAP Release cmd timer already allocated\n");
}

SubEvent NcTapReleasePrim(const Signal& expiry) { return static_cast<SubEvent>(expiry.header().Address); }

// Needs current_dect. ring_pp_stop_timer, delayed_release_timer and b_answer_timer are not
// touched, so their expiries can still come in afterwards.
void StopCallTimers(Call& call) {
  DeleteTimer(call.current_dect->intf_outgoing_timer);
  DeleteTimer(call.current_dect->intf_release_timer);
  DeleteTimer(call.current_dect->pp_release_timer);
  DeleteTimer(call.click_to_dial_release_timer);
  DeleteTimer(call.nc_tap_release_timer);
}

}  // namespace app_cc
