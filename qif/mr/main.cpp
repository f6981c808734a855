// qif_mr: joins one media-resource card's management line to the server, and resets a card that falls silent.
#include "proto/signal/scm.h"
#include "qif/common/client.h"
#include "qif/mr/card_link.h"

namespace qif_mr {
namespace {

constexpr auto kFirstAttemptDelay = 2s;

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() != CARD_SETUP_req)
    return LogMessage(kLogError, "SCM_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  const auto* setup = signal.As<MediaCardSetupReq>();
  if (!setup || setup->action != kCardAdded) return;
  QifSetCardNo(setup->card);
  OpenCardDevice(std::string{wire::TextUpToNul(signal.Tail<MediaCardSetupReq>())});
}

void OnSystemOptionPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case IP_STATUS_READ_req: return SendIfConfigReq();
    case CARD_SETTINGS_APPLY_req:
      if (const auto* request = signal.As<CardSettingsApplyReq>()) SendNetworkSetReq(request->settings);
      return;
    case CARD_REMOTE_ACCESS_req:
      if (const auto* request = signal.As<CardRemoteAccessReq>()) SendRemoteAccessReq(*request);
      return;
    default:
      return LogMessage(kLogError, "SYSTEM_OPTION_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  }
}

void HandleMrMsgPrimitive(const Signal& signal) {
  if (signal.sub_event() != MR_STARTUP_cfm)
    return LogMessage(kLogError, "%s - Unknown SubEvent:0x%02x", __func__, signal.sub_event());
  if (const auto* cfm = signal.As<MrStartupCfm>()) SendStartupCfm(*cfm);
}

bool HandleQsfSignal(const Signal& signal) {
  switch (signal.event()) {
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case SYSTEM_OPTION_PRIMITIVE: OnSystemOptionPrimitive(signal); return true;
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: HandleMrMsgPrimitive(signal); return true;
    default: return false;
  }
}

void ReportReady() { SendToServer(NewSignal(), SCM_PROCESS_ID, QIF_MR_PRIMITIVE, CARD_INTERFACE_READY_ind); }

void OnLinkLoss(QifLoss loss) {
  if (loss == QifLoss::kShutdownUnknown || loss == QifLoss::kShutdownDisabled) CloseCardDevice();
}

void QifMrIfHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return QifClientStart(kFirstAttemptDelay);
    case TERMINATE_EVENT:
      LogMessage(kLogNotice, "Shutdown event received!");
      ResetCardCpu();
      CloseCardDevice();
      return QifClientShutdown(Reconnect::kNo);
    default: return QifClientHandleOther(signal);
  }
}

}  // namespace
}  // namespace qif_mr

int main(int argc, char** argv) {
  using namespace qif_mr;
  return QifMain({.name = "qif_mr",
                  .process = QIF_MR_PROCESS_ID,
                  .interface = MR_INTERFACE,
                  .forwarder = QAP_IF_MR_PROCESS_ID,
                  .serves_card = true,
                  .on_signal = HandleQsfSignal,
                  .on_shelf_known = ReportReady,
                  .on_loss = OnLinkLoss,
                  .on_connect_attempt = ResetCardCpu},
                 ParseQifOptions(argc, argv, {.lowest_card = 1}), QifMrIfHandler);
}
