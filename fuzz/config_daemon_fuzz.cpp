// fuzz options: -max_len=8192
// What the configuration daemon sends a program's configuration client, as the client reads it: frames of
// the snapshot of every key, of the changes that other programs made (each checked for a well-formed key
// and value), and of the daemon's acknowledgements, applied in turn to the client's mirror of the keys.
#include "fuzz/support/frames.h"
#include "lib/qsf/config_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConfigKeys mirror;
  fuzz::ForEachFrame({data, size}, kMaxConfigSnapshotLength, [&mirror](const Frame& frame) {
    if (frame.type == CONFIG_SNAPSHOT_cfm) {
      mirror = DecodeConfigSnapshot(frame.body);
    } else if (const std::optional<ConfigChange> change = DecodeConfigChange(frame)) {
      ApplyConfigChange(mirror, *change);
    }
  });
  return 0;
}
