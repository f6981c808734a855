#include "lib/qsf/log_ring.h"

#include <cstring>

namespace qsf {
namespace {

// A record is its length and its bytes, from a multiple of eight. One that would not fit before the end
// starts again at the beginning, and the length word where it would have started says so.
constexpr uint32_t kWrapped = UINT32_MAX;
constexpr size_t kLengthSize = sizeof(uint32_t);

constexpr uint64_t Footprint(size_t length) { return (kLengthSize + length + 7) & ~uint64_t{7}; }

}  // namespace

bool LogRing::Put(ByteView first, ByteView second) const {
  const size_t length = first.size() + second.size();
  const uint64_t footprint = Footprint(length);
  uint64_t head = control_.head.load(std::memory_order_relaxed);
  const uint64_t tail = control_.tail.load(std::memory_order_acquire);
  const size_t offset = head % kLogRingSize;
  const uint64_t skipped = offset + footprint > kLogRingSize ? kLogRingSize - offset : 0;
  if (footprint > kLogRingSize || head + skipped + footprint - tail > kLogRingSize) {
    control_.lost.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (skipped) {
    std::memcpy(records_ + offset, &kWrapped, kLengthSize);
    head += skipped;
  }
  uint8_t* record = records_ + head % kLogRingSize;
  const auto stored_length = static_cast<uint32_t>(length);
  std::memcpy(record, &stored_length, kLengthSize);
  if (!first.empty()) std::memcpy(record + kLengthSize, first.data(), first.size());
  if (!second.empty()) std::memcpy(record + kLengthSize + first.size(), second.data(), second.size());
  // Sequentially consistent, so that the daemon, which marks itself asleep and then looks at the head,
  // either sees this record or is seen asleep by the writer.
  control_.head.store(head + footprint, std::memory_order_seq_cst);
  return true;
}

bool LogRing::Take(const std::function<void(ByteView)>& take) const {
  // The writer can reach both words, and a length word is read only where a whole one fits before the end.
  uint64_t tail = control_.tail.load(std::memory_order_relaxed);
  const uint64_t head = control_.head.load(std::memory_order_acquire);
  bool sound = head - tail <= kLogRingSize && head % 8 == 0 && tail % 8 == 0;
  while (sound && tail != head) {
    const size_t offset = tail % kLogRingSize;
    uint32_t length = 0;
    std::memcpy(&length, records_ + offset, kLengthSize);
    const uint64_t footprint = length == kWrapped ? kLogRingSize - offset : Footprint(length);
    sound = footprint <= head - tail && (length == kWrapped || offset + footprint <= kLogRingSize);
    if (!sound) break;
    if (length != kWrapped) take({records_ + offset + kLengthSize, length});
    tail += footprint;
  }
  control_.tail.store(tail, std::memory_order_release);
  return sound;
}

bool LogRing::Empty() const {
  return control_.head.load(std::memory_order_seq_cst) == control_.tail.load(std::memory_order_relaxed);
}

}  // namespace qsf
