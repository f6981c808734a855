// qif_sio, the serial messaging interface. It reads no arguments.
#include "proto/link/qif.h"
#include "qif/serial/serial.h"

int main() {
  QSFInit("qif_sio");
  RegisterSignalHandler(SIO_PROCESS_ID, serial::SioSignalHandler, Reach::kExternal);
  SetMyQapQifInterfaceNo(SIO_INTERFACE);
  SetMyCardType(1);
  SetMyCardNo(0);
  return QSFMain();
}
