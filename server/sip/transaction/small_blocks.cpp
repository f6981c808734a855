#include "server/sip/transaction/small_blocks.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/qsf/immortal.h"

namespace sip {
namespace {

constexpr size_t kGrain = 16;  // the heap's alignment
constexpr size_t kSizes = kMaxSmallBlock / kGrain;
constexpr size_t kPageSize = 16 * 1024;
// Room for the messages of some thousand users under way at once. The heap maps so large a block, and the
// kernel gives it memory only where a page is first used.
constexpr size_t kPages = 2048;
constexpr size_t kRegionSize = kPages * kPageSize;

struct FreeBlock {
  FreeBlock* next;
};

struct Region {
  Region() {
    if (base) ASAN_POISON_MEMORY_REGION(base, kRegionSize);
  }

  std::byte* const base = static_cast<std::byte*>(malloc(kRegionSize));
  size_t pages_used = 0;
  std::array<uint8_t, kPages> size_of_page{};  // as an index into the arrays below
  std::array<FreeBlock*, kSizes> free{};
  std::array<std::byte*, kSizes> next{};  // the untouched rest of the last page of each size
  std::array<std::byte*, kSizes> end{};
};

Region& region() { return qsf::Immortal<Region>(); }

size_t SizeIndex(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }
size_t BlockSize(size_t index) { return (index + 1) * kGrain; }

bool IsSmall(const Region& all, const void* block) {
  const auto at = reinterpret_cast<uintptr_t>(block);
  const auto base = reinterpret_cast<uintptr_t>(all.base);
  return all.base && at >= base && at < base + kRegionSize;
}

size_t SizeIndexOf(const Region& all, const void* block) {
  return all.size_of_page[static_cast<size_t>(static_cast<const std::byte*>(block) - all.base) / kPageSize];
}

bool NewPage(Region& all, size_t index) {
  if (!all.base || all.pages_used == kPages) return false;
  std::byte* const page = all.base + all.pages_used * kPageSize;
  all.size_of_page[all.pages_used++] = static_cast<uint8_t>(index);
  all.next[index] = page;
  all.end[index] = page + kPageSize / BlockSize(index) * BlockSize(index);
  return true;
}

}  // namespace

void* SmallBlockAllocate(size_t size) {
  if (size > kMaxSmallBlock) return malloc(size);
  Region& all = region();
  const size_t index = SizeIndex(size);
  if (FreeBlock* const block = all.free[index]) {
    ASAN_UNPOISON_MEMORY_REGION(block, BlockSize(index));
    all.free[index] = block->next;
    return block;
  }
  if (all.next[index] == all.end[index] && !NewPage(all, index)) return malloc(size);
  std::byte* const block = all.next[index];
  all.next[index] += BlockSize(index);
  ASAN_UNPOISON_MEMORY_REGION(block, BlockSize(index));
  return block;
}

void* SmallBlockReallocate(void* block, size_t size) {
  if (!block) return SmallBlockAllocate(size);
  Region& all = region();
  if (!IsSmall(all, block)) return realloc(block, size);
  const size_t old_size = BlockSize(SizeIndexOf(all, block));
  if (size <= old_size && SizeIndex(size) == SizeIndexOf(all, block)) return block;
  void* const moved = SmallBlockAllocate(size);
  if (!moved) return nullptr;
  memcpy(moved, block, std::min(old_size, size));
  SmallBlockFree(block);
  return moved;
}

void SmallBlockFree(void* block) {
  Region& all = region();
  if (!IsSmall(all, block)) return free(block);
  const size_t index = SizeIndexOf(all, block);
  auto* const freed = static_cast<FreeBlock*>(block);
  freed->next = all.free[index];
  all.free[index] = freed;
  ASAN_POISON_MEMORY_REGION(block, BlockSize(index));
}

}  // namespace sip
