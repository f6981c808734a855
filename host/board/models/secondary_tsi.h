// The time-slot interchange in the main FPGA. A register holds the code of the source that its destination
// hears. Code and register 2n + 1 are the shelf's time slot n; with a link board, 512 + n are its time slot
// n.
#pragma once

#include <vector>

#include "host/board/models/detector.h"
#include "host/board/models/link_board.h"
#include "host/board/models/time_slots.h"

namespace board {

class SecondaryTsi {
 public:
  // `link` is null when no link board is mounted.
  explicit SecondaryTsi(LinkBoard* link);
  SecondaryTsi(const SecondaryTsi&) = delete;

  const std::vector<uint16_t>& registers() const { return registers_; }

  // One frame period: what the time slots hear when they send `sent`.
  VoiceStream Switch(const VoiceStream& sent);

 private:
  void Write(uint32_t index, uint16_t value);
  const VoiceFrame& Source(uint16_t code, const VoiceStream& sent, const VoiceStream& from_link) const;

  LinkBoard* link_;
  std::vector<uint16_t> registers_;
  Detector detector_;
};

}  // namespace board
