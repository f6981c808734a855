// fuzz options: -max_len=8192
// What the serial messaging program is sent by the EMD service and the shelf's processes: messages for the
// serial line, the messaging service's answers and the framework's requests, as its signal handler reads
// them. They come as the frames of a QIF link would, which is the form the other targets of signals share.
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "qif/serial/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_sio");
  fuzz::ForEachQifSignal({data, size}, serial::SioSignalHandler);
  fuzz::Settle();
  serial::SioQueueClear();
  return 0;
}
