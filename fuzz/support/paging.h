// For the targets of the paging interface: its page channels as the TAP side starts them, and afterwards the
// pages that an input left queued timed out as the queue's supervision would, so that they do not pile up
// from one input to the next (the queue itself has no bound).
#pragma once

#include "fuzz/support/process.h"
#include "qif/paging/paging.h"

namespace fuzz {

inline void StartPaging() { paging::ClearPageChannels(paging::Config().simultaneous_pages); }

inline void DrainPages() {
  for (size_t ticks = 0; paging::QueueLoad() > 0 && ticks < 100000; ++ticks) {
    paging::TapQueueSupervision();
    Settle();
  }
  paging::ClearPageChannels(0);
}

}  // namespace fuzz
