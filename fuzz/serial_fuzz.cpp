// fuzz options: -max_len=4096
// Bytes from the serial messaging line, fed one at a time to the link: ENQ and direction, sequence numbers,
// DLE-stuffed messages and their checksums, and each message that completes as the program reads it. The
// first byte picks the state of the connection and whether the peer speaks the old message layout.
#include "fuzz/support/process.h"
#include "qif/serial/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_sio");
  if (size == 0) return 0;

  serial::Sio& sio = serial::State();
  sio.conn = static_cast<serial::SioConnState>(data[0] % 5);
  sio.old_msf = data[0] & 0x10;
  sio.password_pending = data[0] & 0x20;
  serial::ResetLink();
  for (size_t i = 1; i < size; ++i) serial::SioLinkRxByte(data[i]);
  serial::SioQueueClear();
  fuzz::Settle();
  return 0;
}
