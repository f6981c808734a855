// qif_analog: joins one analog line card to the server, translating between the signals for the card's lines
// and the records of the card's driver.
#include "proto/signal/app_cc_analog.h"
#include "proto/signal/scm.h"
#include "qif/analog/card_device.h"
#include "qif/common/client.h"

namespace qif_analog {
namespace {

constexpr SubEvent kFirstLineCommand = 4;
constexpr SubEvent kLastLineCommand = 12;
constexpr SubEvent kUnusedLineCommand = 11;

void OnScmPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case CARD_SETUP_req: return SetUpCard(signal);
    case AB_CHANNEL_CONFIG_req: return send_to_driver(signal);
    default: return LogMessage(kLogDebug, "SCM_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  }
}

void OnLineCommand(const Signal& signal) {
  const SubEvent sub_event = signal.sub_event();
  if (sub_event < kFirstLineCommand || sub_event > kLastLineCommand || sub_event == kUnusedLineCommand)
    return LogMessage(kLogDebug, "ReceivedQSFData - unknown subevent=%d ", sub_event);
  send_to_driver(signal);
}

bool HandleQsfSignal(const Signal& signal) {
  switch (signal.event()) {
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case APP_CC_ANALOG_PRIMITIVE: OnLineCommand(signal); return true;
    default: return false;
  }
}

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
