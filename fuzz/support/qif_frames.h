// For the targets of an interface process: the bytes that the server sends on its QIF link, cut into frames
// as the link does, with the signal of each signal frame handed to the process. As at the server's end, a
// signal of the events that only a process's own loop makes (start, timers, end) is dropped.
#pragma once

#include "fuzz/support/frames.h"
#include "lib/qifcommon/qifcommon.h"

namespace fuzz {

inline void ForEachQifSignal(ByteView stream, const std::function<void(Signal)>& handler) {
  ForEachFrame(stream, kQifFrameLimit - 1, [&handler](const Frame& frame) {
    if (frame.type != kQifSignalFrame) return;
    Signal signal = Signal::FromBytes(frame.body);
    if (signal && !IsLoopOnlyEvent(signal.event())) handler(std::move(signal));
  });
}

}  // namespace fuzz
