#include "server/core/trace/buffer.h"

namespace core {

void TraceBuffer::Add(const std::string& line) {
  if (lines_.size() == capacity_) {
    if (when_full_ == WhenFull::kKeepOldest) return;
    lines_.pop_front();
    ++oldest_;
  }
  lines_.push_back(line);
}

TraceBuffer::Block TraceBuffer::Read(uint16_t cursor) const {
  size_t position = static_cast<uint16_t>(cursor - oldest_);
  if (position > lines_.size()) position = 0;
  std::string text;
  while (position < lines_.size() && text.size() + lines_[position].size() <= kMaxText)
    text += lines_[position++];
  return {text, static_cast<uint16_t>(oldest_ + position), position == lines_.size()};
}

}  // namespace core
