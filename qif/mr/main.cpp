// qif_mr: joins one media-resource card's management line to the server, and resets a card that falls silent.
#include "proto/signal/scm.h"
#include "qif/common/client.h"
#include "qif/mr/card_link.h"

namespace qif_mr {
namespace {

constexpr auto kFirstAttemptDelay = 2s;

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
                 ParseQifOptions(
                     argc, argv,
                     {.prints_host = true, .usage_shows_card = false, .lowest_card = 1, .checks_card = true}),
                 QifMrIfHandler);
}
