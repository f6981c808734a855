// The messaging service: dialogues between handsets and the processes or applications that talk to them.
#include "lib/qsf/config.h"
#include "proto/emd/emd.h"
#include "proto/signal/phonebook.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/dialogue.h"
#include "server/apps/messaging/phonebook.h"
#include "server/apps/messaging/port_requests.h"
#include "server/apps/messaging/rfp_status.h"
#include "server/apps/messaging/sharing.h"
#include "server/apps/messaging/switches.h"
#include "server/apps/messaging/timers.h"

namespace app_ss {
namespace {

constexpr char kLongPressKey[] = "msf.local_longpress_%d";
constexpr char kProtocolKey[] = "RS232.shelf1.card0.port1.msgprotocol";
constexpr size_t kMaxProtocolText = 128;

std::string LongPressKey(int digit) {
  char key[sizeof kLongPressKey];
  snprintf(key, sizeof key, kLongPressKey, digit);
  return key;
}

void OnMsfKeyChanged(std::string_view key, std::string_view value) {
  for (int digit = 0; digit < 10; ++digit) {
    if (key == LongPressKey(digit)) Switches().long_press[digit] = value == "true";
  }
}

}  // namespace

SsSwitches& Switches() {
  static SsSwitches switches;
  return switches;
}

void ReadSsSettings() {
  SsSwitches& switches = Switches();
  hs_sharing_init();
  for (int digit = 0; digit < 10; ++digit)
    switches.long_press[digit] = ConfigGetBool(LongPressKey(digit), true);
  switches.msf_keys = ConfigSubscribe("msf.*", OnMsfKeyChanged);
  switches.fast_release = ConfigGetBool("MSF.PPStatusDoFastRelease", false);
  switches.message_protocol = ConfigGetString(kProtocolKey, "Standard EMD").substr(0, kMaxProtocolText);
  // The other serial protocol expects each status report to end its dialogue.
  if (switches.message_protocol.starts_with('O')) switches.fast_release = true;
  StartBroadcastGroupCollection();
  switches.collection_disabled = ConfigGetBool("system_event.disable_collect_broadcast_grp_no", true);
}

}  // namespace app_ss

void AppSsSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return app_ss::ReadSsSettings();
    case TIMEOUT_EVENT: return app_ss::SsTimerStateMachine(signal);
    case TERMINATE_EVENT: return ConfigUnsubscribe(app_ss::Switches().msf_keys);
    case IWU_PRIMITIVE: return app_ss::SsHandleIwuSignal(signal);
    case HL_ME_PRIMITIVE: return app_ss::OnPpRfpStatus(signal);
    case APP_SS_PRIMITIVE: return app_ss::SsHandleSsSignal(signal);
    case APP_DB_PRIMITIVE: return;
    case APP_EMD_PRIMITIVE: return app_ss::SsHandleEmdSignal(signal);
    case PHONEBOOK_PRIMITIVE: return app_ss::SsHandlePhonebookSignal(signal);
    default: LogSignalError(signal, "Unexpected PRIMITIVE : %x before NULL State\n", signal.event()); return;
  }
}
