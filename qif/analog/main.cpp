// qif_analog: joins one analog line card to the server, translating between the signals for the card's lines
// and the records of the card's driver.
#include "proto/signal/app_cc_analog.h"
#include "proto/signal/scm.h"
#include "qif/analog/card_device.h"
#include "qif/common/client.h"

namespace qif_analog {
namespace {

void ReportReady() {
  Signal ready = NewSignal();
  ready.header().DstShelfNo = kMasterShelf;
  ready.header().OrgSrcProcessId = QAP_IF_ADDANALOG_PROCESS_ID;
  QifClientSend(std::move(ready), SCM_PROCESS_ID, QIF_ANALOG_PRIMITIVE, CARD_INTERFACE_READY_ind);
}

void OnShutdownFrame(uint32_t reason) {
  switch (reason) {
    case INTF_SHUTDOWN_UNKNOWN:
    case INTF_SHUTDOWN_DISABLED: return ReleaseCardDevice();
    case INTF_SHUTDOWN_REBOOT: return ResetLineGroups();
    default: return;
  }
}

void QifAnalogIfHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: SetMyCardNo(QifCardNo()); return QifClientStart();
    case TERMINATE_EVENT:
      LogMessage(kLogNotice, "Received shutdown event.");
      ReleaseCardDevice();
      return QifClientShutdown(Reconnect::kNo);
    default: return QifClientHandleOther(signal);
  }
}

}  // namespace
}  // namespace qif_analog

int main(int argc, char** argv) {
  using namespace qif_analog;
  return QifMain({.name = "qif_analog",
                  .process = QIF_ANALOG_PROCESS_ID,
                  .interface = ANALOG_INTERFACE,
                  .forwarder = QAP_IF_ADDANALOG_PROCESS_ID,
                  .serves_card = true,
                  .on_signal = HandleQsfSignal,
                  .on_shelf_known = ReportReady,
                  .on_shutdown_frame = OnShutdownFrame},
                 ParseQifOptions(argc, argv, {.prints_host = true}), QifAnalogIfHandler);
}
