// RFP management's signal handler: it hands each signal to the part of base-station management it is for.
// Signals that nobody here serves are dropped without a word.
#include "server/rfp/wired/management.h"

#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/wired.h"

namespace wired {
namespace {

void OnEmdRequest(const Signal& signal) {
  const auto request = ReadEmdSignal(signal);
  if (!request || request->event != RfpManagementEvent) return;
  switch (request->sub_event) {
    case RfpRssiTableReadReq: return HandleRssiGetTableReq(*request);
    case RfpL2StatisticsReq: return HandleRfpL2StatisticsReq(*request);
    default: HandleRfpManagementRequest(*request, signal); return;
  }
}

void OnLinkSignal(const Signal& signal) {
  switch (signal.sub_event()) {
    case BIF_NVM_DATA_ind: return OnNvmData(signal);
    case BIF_NEIGHBOUR_ind: return OnNeighbourReport(signal);
    default: return;
  }
}

void OnManageSignal(const Signal& signal) {
  switch (signal.sub_event()) {
    case RFP_WRITE_CONFIG_cfm:
    case RFP_READ_CONFIG_cfm: return OnWiredConfigCfm(signal);
    case RFP_L2_STATISTICS_ind: return OnL2Samples(signal);
    default: return;
  }
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kReadTimer: return OnReadTimeout(signal);
    case kWalkTimer: return OnWalkTimer();
    case kWalkStepTimer: return OnWalkStep(signal);
    case kAutoResetCheckTimer: return RfpAutoResetCheckB();
    case kAutoResetPassTimer: return RfpAutoResetRoundB();
    case kIdleCheckTimer: return RfpAutoResetCheckC();
    case kTxWriteTimer: return OnTxWriteStep();
    case kTxRestartTimer: return OnTxRestartStep();
    case kCorrectionTimer:
      if (const auto* expiry = signal.As<TimerExpiry>()) RebootRfp(static_cast<RfpNo>(expiry->context));
      return;
    default: return;
  }
}

}  // namespace
}  // namespace wired

void RfpManagementSignalHandler(Signal signal) {
  using namespace wired;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return ClearL2Histograms();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case BIF_PRIMITIVE: return OnLinkSignal(signal);
    case RFP_MANAGE_PRIMITIVE: return OnManageSignal(signal);
    case APP_EMD_PRIMITIVE: return OnEmdRequest(signal);
    default: return;
  }
}
