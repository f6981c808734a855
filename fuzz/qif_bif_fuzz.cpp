// fuzz options: -max_len=8192
// The interface process of the RFP line cards, from both of its sides: the first byte picks either frames
// from the server on an RFP's link (device control, firmware loads, payloads for the RFP) or reads of the
// RFP's device, each after its length (1 byte), as the RFP's records. The second byte picks the RFP.
#include "fuzz/support/frames.h"
#include "fuzz/support/process.h"
#include "lib/wire/reader.h"
#include "qif/bif/links.h"
#include "qif/bif/rfp_load.h"

namespace {

constexpr size_t kFrameLimit = 1024;  // as the link's receiver refuses

void Start() {
  for (unsigned rfp = 0; rfp < bif::kRfps; ++rfp) bif::RfpLinkInit(rfp);
  bif::ResetAcdv();
  bif::RfpLoadInit();
}

// What an input opened or started goes, so that the next begins where this one did.
void Clear() {
  bif::RfpLoadStopAll();
  for (unsigned rfp = 0; rfp < bif::kRfps; ++rfp) {
    bif::CloseRfpDevice(rfp);
    bif::RfpLinkInit(rfp);
  }
  bif::ResetAcdv();
  fuzz::Settle();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_bif");
  static const bool started = (Start(), true);
  (void)started;
  wire::Reader in{ByteView{data, size}};
  const uint8_t source = in.u8();
  const unsigned rfp = in.u8() % bif::kRfps;
  if (source & 1) {
    while (!in.empty()) {
      const ByteView block = in.bytes(std::min<size_t>(in.u8(), in.remaining()));
      if (!in.ok()) break;
      bif::ReceiveRfpRecords(block, rfp);
    }
  } else {
    fuzz::ForEachFrame(in.rest(), kFrameLimit - 1,
                       [rfp](const Frame& frame) { bif::RfpLinkReceive(rfp, frame); });
  }
  fuzz::Settle();
  Clear();
  return 0;
}
