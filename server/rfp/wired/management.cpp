// RFP management's signal handler: it hands each signal to the part of base-station management it is for.
// Signals that nobody here serves are dropped without a word.
#include "server/rfp/wired/management.h"

#include "lib/qsf/config.h"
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
    case RfpUpdateStartReq: return StartRfpUpdateFromEmd(*request);
    case RfpUpdateStateReq: return ReplyRfpUpdateState(*request);
    case RfpFirmwareInfoReq: return SendRFPUpdateFirmwareInfoCfm(*request);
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
    case RFP_UPDATE_STATUS_ind: return HandleRfpFlashStatus(signal);
    case RFP_UPDATE_ACTIVE_ind: return SetImageBurningMarker(signal);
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
    case kAutoUpdateStartTimer:
    case kAutoUpdateTimer: return HandleDRfpAuTimeout(signal.sub_event());
    case kCfgRetryTimer: {
      const auto* address = signal.header().Address.data();
      return RfpReadCfgSM(kCfgRetryTimeout, static_cast<RfpNo>(address[0] | address[1] << 8));
    }
    default: return;
  }
}

ConfigSubscription& AutoConfig() {
  static ConfigSubscription subscription;
  return subscription;
}

void RfpAutoConfigChanged(std::string_view key, std::string_view value) {
  if (key.starts_with("rfp.auto.")) DRfpAuConfigChanged(key, value);
}

void Initialise() {
  ClearL2Histograms();
  RfpReadCfgInit();
  DRfpAuInit();
  AutoConfig() = ConfigSubscribe("rfp.auto.*", RfpAutoConfigChanged);
}

void Terminate() {
  RfpReadCfgExit();
  DRfpAuTerminate();
  ConfigUnsubscribe(AutoConfig());
}

void OnManagementRequest(const Signal& signal) {
  switch (signal.sub_event()) {
    case RFP_FIRMWARE_UPDATE_req: return StartRfpUpdateFromPrimitive(signal);
    case RFP_FIRMWARE_IMPORT_req:
    case RFP_FIRMWARE_IMPORT_cfm:
    case RFP_FIRMWARE_UPDATE_cfm:
    case RFP_FIRMWARE_STATUS_ind:
    case RFP_FIRMWARE_DELETE_req:
    case RFP_FIRMWARE_CHECK_req: return HandleDRfpAuSignals(signal);
    default: return LogSignalError(signal, "Unknown event");
  }
}

}  // namespace
}  // namespace wired

void RfpManagementSignalHandler(Signal signal) {
  using namespace wired;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Initialise();
    case TERMINATE_EVENT: return Terminate();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case BIF_PRIMITIVE: return OnLinkSignal(signal);
    case RFP_MANAGE_PRIMITIVE: return OnManageSignal(signal);
    case APP_EMD_PRIMITIVE: return OnEmdRequest(signal);
    case RFP_MANAGEMENT_PRIMITIVE: return OnManagementRequest(signal);
    default: return;
  }
}
