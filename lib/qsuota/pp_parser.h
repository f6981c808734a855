// Finds the handset's replies in the voice path. The path keeps code words but not byte boundaries, so a
// reply may start at any nibble.
#pragma once

#include <optional>

#include "lib/qsuota/link_format.h"

namespace suota {

class pp_parser {
 public:
  // Gives a reply when this nibble completes one whose CRC is right.
  std::optional<Reply> Feed(uint8_t nibble);

 private:
  bool FeedPreamble(uint8_t nibble);
  bool IsPlausible(size_t bytes_complete) const;

  size_t state_ = 0;  // nibbles matched: 7 of the preamble, then 22 of the reply
  Reply reply_{};
};

}  // namespace suota
