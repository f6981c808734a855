// The walk over the RFP line cards: every 5 minutes, half a card slot every 2 s, it powers up again the ports
// that are down or whose silence has run out, keeps the LEDs of silenced and disabled ports, and refreshes
// the neighbour RSSI tables of the RFPs that hear.
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr std::chrono::milliseconds kWalkInterval = 300000ms;
constexpr std::chrono::milliseconds kWalkStep = 2000ms;
constexpr int kStepsPerShelf = 16;  // halves of the 8 card slots
constexpr int kLastStep = 127;
constexpr RfpNo kRfpsPerStep = 4;
constexpr uint8_t kRssiEntries = 50;
constexpr int kFirstHearingGeneration = 5;

struct Walk {
  Timer interval;
  Timer step;
  uint8_t rssi_table = 0;  // which of the two tables the RFPs are asked for, in turns
} walk;

void Indicate(RfpNo rfp, uint8_t value) {
  auto request = NewSignal<RfpLedReq>();
  request->rfp = rfp;
  request->state = value;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
}

void StillSilenced(RfpNo rfp) {
  const uint32_t score = GetRfpBadDataScore(rfp);
  if (score == 0) {
    SendRfpResetReq(rfp);
    return;
  }
  TracePrint(2, "r", rfp,
             "RFP %03d (%03Xh) is still intentional powered down (silenced) - rest time %d minutes, \n", rfp,
             rfp, score);
  TracePrint(2, "r", rfp, "due to bad data from RFP to VXR (%d periods with really bad behaviour)\n",
             GetRfpBadDataPowerDownCount(rfp));
  TracePrint(2, "r", rfp,
             "Please check cable (CAT5) & connector [solid wire or stranded(soft) wire] type \n");
  TracePrint(2, "r", rfp, "Issue can also be caused by electromagnetic interference from other equipments\n");
  TracePrint(2, "r", rfp, "If the RFP is a BSG5 generation, then you may need to replace it. \n");
  TracePrint(2, "r", rfp,
             "You can clear this RFP's bad behaviour record by toggling the port enable status twice for "
             "(individual) RFP from WEB interface.\n");
  DecayRfpBadDataScore(rfp);
  Indicate(rfp, line_rfp::kShowSilenced);
}

void AskForRssiTable(RfpNo rfp) {
  AgeRssiTables(rfp);
  auto request = NewSignal<RfpRssiTableReq>();
  request->rfp = rfp;
  request->table = walk.rssi_table;
  request->entries = kRssiEntries;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
}

void VisitPort(RfpNo rfp) {
  switch (GetLineRfpState(rfp)) {
    case kRfpPoweredDownForBadData: return StillSilenced(rfp);
    case kRfpDown: SendRfpResetReq(rfp); return;
    case kRfpDisabledByUser: return Indicate(rfp, line_rfp::kShowDisabled);
    case kRfpUp:
      if (GetRfpGeneration(rfp) >= kFirstHearingGeneration) AskForRssiTable(rfp);
      return;
    default: return;
  }
}

void StartStep(uint32_t index) {
  walk.step = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kWalkStepTimer, index);
  StartTimer(walk.step, kWalkStep);
}

}  // namespace

void OnWalkTimer() {
  walk.rssi_table ^= 1;
  StartStep(0);
  StartTimer(walk.interval, kWalkInterval);
}

void OnWalkStep(const Signal& signal) {
  const auto* expiry = signal.As<TimerExpiry>();
  if (!expiry) return;
  const int index = static_cast<int>(expiry->context);
  if (index > kLastStep) return DeleteTimer(walk.step);
  const int shelf = index / kStepsPerShelf;
  const int slot = index % kStepsPerShelf / 2;
  const int half = index % 2;
  if (is_card_present(shelf, slot) == WN04) {
    const auto first = static_cast<RfpNo>(((shelf * 8 + slot) * 2 + half) * kRfpsPerStep);
    for (RfpNo k = 0; k < kRfpsPerStep; ++k) VisitPort(first + k);
  }
  if ((index + 1) / kStepsPerShelf > GetActualNumberOfShelfs() - 1) return DeleteTimer(walk.step);
  StartStep(index + 1);
}

}  // namespace wired

void RfpManagementStart() {
  using wired::walk;
  if (!walk.interval) {
    walk.interval = NewTimer(RFP_MANAGEMENT_PROCESS_ID, wired::kWalkTimer);
    StartTimer(walk.interval, wired::kWalkInterval);
  }
  if (!wired::IsRfpAutoResetRunning()) wired::StartRfpAutoReset();
}
