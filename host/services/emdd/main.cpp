#include <cstdlib>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"

int main() {
  QSFInit("emdd");
  RegisterSignalHandler(APP_EMD_PROCESS_ID, emdd::EmdSignalHandler, Reach::kExternal);
  return emdd::ListenForClients() ? QSFMain() : EXIT_FAILURE;
}
