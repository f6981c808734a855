// Memory for the large tables of counters: pages fresh from the system, which read as zeros until a count is
// written to them. A table of thousands of records, of which most stay at zero, then costs no page at start.
#pragma once

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace core {

// For records whose every default is a zero: those a vector makes are left as the pages hold them.
template <typename T>
struct ZeroedPages {
  static_assert(std::bit_cast<std::array<std::byte, sizeof(T)>>(T{}) == std::array<std::byte, sizeof(T)>{},
                "a record whose default is not all zero bytes needs its constructor");
  using value_type = T;

  ZeroedPages() = default;
  template <typename U>
  explicit ZeroedPages(const ZeroedPages<U>& /*other*/) {}

  T* allocate(size_t count) {
    void* block =
        mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) std::abort();  // as operator new does without exceptions
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) { munmap(block, count * sizeof(T)); }

  // The pages' zeros are already the record's defaults. Only fresh pages hold them: a vector with this
  // allocator is made at its size once and never shrunk and grown again within its room, where a record
  // made anew would keep the counts of the one before.
  void construct(T* /*record*/) {}
  template <typename... Args>
  void construct(T* record, Args&&... args) {
    std::construct_at(record, std::forward<Args>(args)...);
  }

  friend bool operator==(const ZeroedPages& /*a*/, const ZeroedPages& /*b*/) { return true; }
};

}  // namespace core
