// fuzz options: -max_len=8192
// What a media resource sends on its TCP link, as the server reads it: the first frame as a start-up, and
// every frame also as one from a resource that was admitted (answers, indications, statistics and the
// card's firmware requests).
#include "fuzz/support/frames.h"
#include "fuzz/support/process.h"
#include "server/sipcall/resources/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  mr::MediaResourceEntry& entry = mr::manager().resources[1];
  entry = {};
  entry.info.number = 1;
  entry.info.state = mr::kRunning;

  bool first = true;
  fuzz::ForEachFrame({data, size}, mr_link::kServerFrameLimit, [&](const Frame& frame) {
    if (first) (void)mr::MrParseStartup(frame);
    first = false;
    mr::MrHandleFrame(entry, frame);
  });
  fuzz::Settle();
  entry = {};
  return 0;
}
