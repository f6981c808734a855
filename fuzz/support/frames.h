// For targets of a framed link: the bytes of a connection, cut into frames by the same receiver as the
// program's stream uses, up to what that receiver would refuse or wait for.
#pragma once

#include "lib/qsf/frame.h"

namespace fuzz {

inline void ForEachFrame(ByteView stream, size_t max_length,
                         const std::function<void(const Frame&)>& on_frame) {
  const auto receive = ReceiveFrames(max_length, on_frame);
  while (!stream.empty()) {
    const size_t used = receive(stream);
    if (used == 0 || used == Stream::kRefuse) return;
    stream = stream.subspan(used);
  }
}

}  // namespace fuzz
