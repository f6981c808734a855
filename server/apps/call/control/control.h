// Call control's own routines, which its handlers share. The line applications use only those at the end.
#pragma once

#include "server/apps/call/iwu_primitives.h"
#include "server/apps/call/pbx_primitives.h"
#include "server/apps/call/state_table.h"

namespace app_cc {

// --- The table and its timers

const StateTable& CallControlTable();

enum CallTimer : uint8_t {
  INTF_OUTGOING_TIMER = 3,
  INTF_RELEASE_TIMER = 4,
  PP_RELEASE_TIMER = 5,
  RING_PP_STOP_TIMER = 6,
  CLICK2DIAL_RELEASE_INTF_TIMER = 7,
  DELAYED_RELEASE_TIMER = 8,
  NCTAP_RELEASE_TIMER = 9,
  B_ANSWER_TIMER = 80,
};

void StartIntfOutgoingTimer(Call& call);
void StartIntfReleaseTimer(Call& call);
void StartPpReleaseTimer(Call& call);
void StartRingPpStopTimer(Call& call);
void StartDelayedReleaseTimer(Call& call);
void StartClickToDialReleaseTimer(Call& call);
void StartNcTapReleaseTimer(Call& call, size_t command_length, SubEvent release_prim);
SubEvent NcTapReleasePrim(const Signal& expiry);
void StopCallTimers(Call& call);

// --- DECT parts

// Makes the part that a signal from `sender` concerns the current one, and makes the parts first if need be.
void SelectDectInstance(Call& call, Ppid sender, Event event);

// The current part is idle again: frees it, and with it the others unless the call goes on without it.
void ReleaseDectInstances(Call& call, const Signal& cause, CallState state_before);

bool IsSharedHandset(const AppCCDectInstance& part);
bool IsSharedLine(const Call& call);

// Another handset of the line has the call.
bool IsBystander(const Call& call);

// The signal is from one handset of a shared line, and another is still being paged or alerted.
bool OthersAreStillCalled(const Call& call, const Signal& signal);

// --- What a handset sends

uint8_t GetReleaseReason(const Signal& signal);  // kReleaseNormal when it gives none
ServiceClass GetServiceClass(const Signal& setup);
uint8_t GetNgCapability(const Signal& signal);
void HandleProprietaryInfo(const Signal& info, Call& call);
void HandlePpQualityReport(const Signal& release, const Call& call);

// --- Digits

void LoadDigitSettings();
void SendInfoToIntf(Call& call, std::string_view digits);
void SendNcTapReleaseCmd(Call& call, SubEvent release_prim);

// Whether the digits are one; if so, its answer is on its way to the handset.
bool AnswerServiceCode(const Call& call, std::string_view digits);

// --- Statistics and trace

void CountCallStart(Call& call);
void CountCallRelease(const Call& call);
void CountUnansweredCall(const Signal& release, const Call& call);
void CountPagingTime(const Call& call);
void TraceRaceHandled(const Call& call);

// Traces it and gives the last response code when the user of a SIP call is not registered.
std::optional<int> CheckSipRegistration(const Call& call);

// Makes call control let go of the call before it takes any other signal.
void SendFakeSignal(const Call& call);

// --- Applications

// These tell the application that started a click-to-dial call, and do nothing in any other call.
void ReportLineCallEvent(const Signal& signal, const Call& call, std::string_view text = {});
void ReportPpCallEvent(const Signal& signal, const Call& call, std::string_view text = {});

void AnswerApplication(const Call& call, SubEvent request, uint8_t result);

// --- For the handset-to-handset line

// Call control releases the handset a little later, as if its line had.
void StartBAnswerTimer(Call& call);

bool InternalRoutingAllowed(const Call& call, Ppid target);

}  // namespace app_cc
