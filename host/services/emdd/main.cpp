#include <cstdlib>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"

int main() {
  QSFInit("emdd");
  RegisterSignalHandler(APP_EMD_PROCESS_ID, emdd::EmdSignalHandler, Reach::kExternal);
  RegisterSignalHandler(ADMIN_PROCESS_ID, emdd::AdminSignalHandler, Reach::kExternal);
  RegisterSignalHandler(PHONEBOOK_PROCESS_ID, emdd::PhonebookSignalHandler, Reach::kExternal);
  RegisterSignalHandler(SUOTA_MANAGER_PROCESS_ID, emdd::SuotaManagerSignalHandler, Reach::kExternal);
  RegisterSignalHandler(PROVISIONING_PROCESS_ID, emdd::SinkSignalHandler, Reach::kExternal);
  RegisterSignalHandler(MONITOR_PROCESS_ID, emdd::SinkSignalHandler, Reach::kExternal);
  return emdd::ListenForClients() ? QSFMain() : EXIT_FAILURE;
}
