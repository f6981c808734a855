// fuzz options: -max_len=65536
// The configuration daemon's key file, /bp_data/config/config.xml, as it is read back at start; what it
// yields is written out and read again, as the next save would.
#include "host/services/configd/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto keys = configd::ParseKeyFile({reinterpret_cast<const char*>(data), size});
  if (!keys) return 0;
  const auto again = configd::ParseKeyFile(configd::FormatKeyFile(*keys));
  if (!again || *again != *keys) __builtin_trap();  // a save would lose or change a key
  return 0;
}
