// fuzz options: -max_len=8192
// What the server sends the media card's interface process on its QIF link: the card set-up, the card's
// network settings and remote access, and its admission, each of which becomes a frame for the card.
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "qif/mr/card_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_mr");
  fuzz::ForEachQifSignal({data, size}, [](Signal signal) { (void)qif_mr::HandleQsfSignal(signal); });
  fuzz::Settle();
  qif_mr::CloseCardDevice();
  return 0;
}
