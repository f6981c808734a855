// fuzz options: -max_len=8192
// The analog line card's interface process, from both of its sides: the first byte picks either the server's
// signals on the QIF link (card set-up, channel configurations, line commands) or reads of the card driver's
// node, each after its length (1 byte), as the driver's line events.
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "lib/wire/reader.h"
#include "qif/analog/card_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_analog");
  wire::Reader in{ByteView{data, size}};
  if (in.u8() & 1) {
    while (!in.empty()) {
      const ByteView block = in.bytes(std::min<size_t>(in.u8(), in.remaining()));
      if (!in.ok()) break;
      qif_analog::ReceiveDriverRecords(block);
    }
  } else {
    fuzz::ForEachQifSignal(in.rest(), [](Signal signal) { (void)qif_analog::HandleQsfSignal(signal); });
  }
  fuzz::Settle();
  qif_analog::ReleaseCardDevice();
  return 0;
}
