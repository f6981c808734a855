// fuzz options: -max_len=8192
// The process that joins the shelves, from both of its sides: the first byte picks either the server's
// signals on the QIF link, to be relayed or served, or reads of the RS485 bus, each after its length
// (2 bytes, big-endian), as the packets of the other shelves. The second byte is the shelf's own number.
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "lib/wire/reader.h"
#include "qif/shelves/links.h"
#include "qif/shelves/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_link");
  static const QifProgram program = shelves::Program();
  wire::Reader in{ByteView{data, size}};
  const uint8_t source = in.u8();
  shelves::links = {};
  shelves::links.shelf_no = in.u8();
  shelves::links.last = source & 2;
  SetMyShelfNo(shelves::links.shelf_no);
  if (source & 1) {
    while (!in.empty()) {
      const ByteView block = in.bytes(std::min<size_t>(in.be16(), in.remaining()));
      if (!in.ok()) break;
      shelves::ReceiveBusPackets(block);
    }
  } else {
    fuzz::ForEachQifSignal(in.rest(), [](Signal signal) { (void)program.on_signal(signal); });
  }
  fuzz::Settle();
  return 0;
}
