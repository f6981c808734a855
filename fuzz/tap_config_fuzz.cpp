// fuzz options: -max_len=4096
// The stored configuration keys as the TAP interface reads them for its shelf: the serial line, the paging
// behaviour, its limits, call-back and the response texts. The input is lines of "key=value" (see
// support/config_keys.h); each input starts from a store in which nothing is set.
#include "fuzz/support/config_keys.h"
#include "qif/paging/paging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartConfigDaemon();
  fuzz::InitProcess("qif_tap");
  fuzz::SetConfigKeys({data, size});
  for (uint8_t shelf = 1; shelf <= 2; ++shelf) (void)paging::ReadTapConfig(shelf);
  fuzz::ClearConfigKeys();
  return 0;
}
