// fuzz options: -max_len=4096
// What mediaresd reads of the card's stored settings: the MAC address of its factory data for the start-up
// request, the network keys (or, on a card never given any, its interface file) for the network report in
// both forms, and the media engine's keys, read as the engine starts and again as they change. The input is
// lines of "key=value" (see support/config_keys.h), then after a NUL the MAC file and after another the
// interface file; a file that the input does not reach is missing. Each input starts from a store in which
// nothing is set.
#include <unistd.h>

#include "fuzz/support/config_keys.h"
#include "lib/qmedia/qmedia.h"
#include "lib/qsf/file.h"
#include "lib/qsf/system.h"
#include "mediares/card/agent.h"

namespace {

constexpr const char* kFiles[] = {"/factory/sysinfo/mac0", kInterfaceFilePath};

// The keys, then each file's bytes.
std::vector<ByteView> Parts(ByteView input) {
  std::vector<ByteView> parts;
  while (parts.size() < 1 + std::size(kFiles)) {
    const auto end = std::find(input.begin(), input.end(), uint8_t{0});
    parts.push_back({input.begin(), end});
    if (end == input.end()) break;
    input = {end + 1, input.end()};
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartConfigDaemon();
  fuzz::InitProcess("mediaresd");
  static const bool started = [] {
    MakeDirectories("/factory/sysinfo");
    MakeDirectories("/data/config");
    return qmedia_init(57000, 58000, 100, nullptr) == 0;
  }();
  if (!started) abort();

  const std::vector<ByteView> parts = Parts({data, size});
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    if (i + 1 < parts.size()) {
      WriteFile(kFiles[i], wire::AsText(parts[i + 1]));
    } else {
      unlink(kFiles[i]);
    }
  }
  fuzz::SetConfigKeys(parts[0]);
  (void)mediares::ReadMacAddress();
  mediares::SendMrcNetworkInd(false);
  mediares::SendMrcNetworkInd(true);
  fuzz::ClearConfigKeys();
  return 0;
}
