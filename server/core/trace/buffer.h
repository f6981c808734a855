// The memory of trace lines, from which the console and the reports read.
#pragma once

#include <deque>
#include <string>

namespace core {

class TraceBuffer {
 public:
  enum class WhenFull { kKeepOldest, kKeepNewest };

  // A line is at most this long, and so is a block.
  static constexpr size_t kMaxText = 1000;

  struct Block {
    std::string text;
    uint16_t next;  // where reading goes on
    bool last;
  };

  TraceBuffer(size_t capacity, WhenFull when_full) : capacity_(capacity), when_full_(when_full) {}

  void Add(const std::string& line);
  const std::deque<std::string>& lines() const { return lines_; }

  // A cursor is the low bits of a line's serial number, so it holds while new lines push out old ones.
  // One whose line is gone reads from the oldest.
  uint16_t oldest() const { return oldest_; }
  Block Read(uint16_t cursor) const;

 private:
  size_t capacity_;
  WhenFull when_full_;
  std::deque<std::string> lines_;
  uint16_t oldest_ = 0;
};

}  // namespace core
