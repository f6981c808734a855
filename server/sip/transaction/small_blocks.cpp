#include "server/sip/transaction/small_blocks.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace sip {
namespace {

constexpr size_t kGrain = 16;  // the heap's alignment
constexpr size_t kSizes = kMaxSmallBlock / kGrain;
constexpr size_t kPageSize = 16 * 1024;
// The pages are taken from the heap a chunk at a time, so that what the heap reports in use stays near
// what is: room for the messages of some thousand users under way at once.
constexpr size_t kPagesInAChunk = 64;
constexpr size_t kChunkSize = kPagesInAChunk * kPageSize;
constexpr size_t kMaxChunks = 32;

struct FreeBlock {
  FreeBlock* next;
};

struct Chunk {
  std::byte* base = nullptr;
  std::array<uint8_t, kPagesInAChunk> size_of_page{};  // as an index into the arrays below
};

struct Region {
  std::array<Chunk, kMaxChunks> chunks;
  size_t chunks_used = 0;
  size_t pages_used = 0;  // of the last chunk
  std::array<FreeBlock*, kSizes> free{};
  std::array<std::byte*, kSizes> next{};  // the untouched rest of the last page of each size
  std::array<std::byte*, kSizes> end{};
};

// Plain data, set before the first block is asked for and never torn down, so that a block given back at
// exit still finds it, and so that finding it takes no look at a guard.
constinit Region the_region;

Region& region() { return the_region; }

size_t SizeIndex(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }
size_t BlockSize(size_t index) { return (index + 1) * kGrain; }

// The size index of a small block, or nothing for a block of the heap.
std::optional<size_t> SizeIndexOf(const Region& all, const void* block) {
  const auto at = reinterpret_cast<uintptr_t>(block);
  for (size_t i = 0; i < all.chunks_used; ++i) {
    const auto base = reinterpret_cast<uintptr_t>(all.chunks[i].base);
    if (at >= base && at < base + kChunkSize) return all.chunks[i].size_of_page[(at - base) / kPageSize];
  }
  return std::nullopt;
}

bool NewChunk(Region& all) {
  if (all.chunks_used == kMaxChunks) return false;
  auto* const base = static_cast<std::byte*>(malloc(kChunkSize));
  if (!base) return false;
  ASAN_POISON_MEMORY_REGION(base, kChunkSize);
  all.chunks[all.chunks_used++].base = base;
  all.pages_used = 0;
  return true;
}

bool NewPage(Region& all, size_t index) {
  if ((all.chunks_used == 0 || all.pages_used == kPagesInAChunk) && !NewChunk(all)) return false;
  Chunk& chunk = all.chunks[all.chunks_used - 1];
  std::byte* const page = chunk.base + all.pages_used * kPageSize;
  chunk.size_of_page[all.pages_used++] = static_cast<uint8_t>(index);
  all.next[index] = page;
  all.end[index] = page + kPageSize / BlockSize(index) * BlockSize(index);
  return true;
}

// For a size whose free list is empty: the rest of its last page, a new page, or the heap. Kept apart, so
// that taking a block from the free list, which nearly every call does, saves no registers.
[[gnu::noinline]] void* AllocateFresh(Region& all, size_t size, size_t index) {
  if (all.next[index] == all.end[index] && !NewPage(all, index)) return malloc(size);
  std::byte* const block = all.next[index];
  all.next[index] += BlockSize(index);
  ASAN_UNPOISON_MEMORY_REGION(block, BlockSize(index));
  return block;
}

}  // namespace

void* SmallBlockAllocate(size_t size) {
  if (size > kMaxSmallBlock) return malloc(size);
  Region& all = region();
  const size_t index = SizeIndex(size);
  FreeBlock* const block = all.free[index];
  if (!block) return AllocateFresh(all, size, index);
  ASAN_UNPOISON_MEMORY_REGION(block, BlockSize(index));
  all.free[index] = block->next;
  return block;
}

void* SmallBlockReallocate(void* block, size_t size) {
  if (!block) return SmallBlockAllocate(size);
  const std::optional<size_t> index = SizeIndexOf(region(), block);
  if (!index) return realloc(block, size);
  if (SizeIndex(size) == *index) return block;
  void* const moved = SmallBlockAllocate(size);
  if (!moved) return nullptr;
  memcpy(moved, block, std::min(BlockSize(*index), size));
  SmallBlockFree(block);
  return moved;
}

void SmallBlockFree(void* block) {
  Region& all = region();
  const std::optional<size_t> index = SizeIndexOf(all, block);
  if (!index) return free(block);
  auto* const freed = static_cast<FreeBlock*>(block);
  freed->next = all.free[*index];
  all.free[*index] = freed;
  ASAN_POISON_MEMORY_REGION(block, BlockSize(*index));
}

}  // namespace sip
