// fuzz options: -max_len=4096
// Bytes from a paging terminal on the TAP port, fed one at a time to the receiver: logon, transaction blocks,
// checksums and the pages that they carry. The first byte picks whether the terminal must log on.
#include "fuzz/support/paging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_tap");
  if (size == 0) return 0;

  paging::TapConfig& config = paging::Config();
  config.password = data[0] & 1 ? "SECRET" : "";
  config.service_string = data[0] & 2 ? "\\n" : "PG1";
  config.extract_cbn = data[0] & 4;
  config.remove_cbn_from_text = data[0] & 8;
  paging::ResetDataLink(true);
  fuzz::StartPaging();
  for (size_t i = 1; i < size; ++i) paging::TapDataLinkLayerHandler(data[i]);
  fuzz::Settle();
  fuzz::DrainPages();
  return 0;
}
