// oSIP's small blocks. oSIP takes and gives back a hundred or more of them for each message that it parses,
// builds, copies or frees, more than glibc's per-thread cache holds, so most of them went through the
// heap's bins. Here blocks of up to kMaxSmallBlock bytes come from pages of one size each and go back onto a
// free list of that size. Larger blocks, and all of them once the pages run out, come from the heap.
// oSIP runs on the SIP process's thread only, and so do these.
#pragma once

#include <cstddef>

namespace sip {

inline constexpr size_t kMaxSmallBlock = 256;

// Under the address and thread sanitizers oSIP takes every block from the heap, whose guards between blocks
// catch an overflow from one into the next that pages of small blocks would hide.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSmallBlocksForOsip = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSmallBlocksForOsip = false;
#else
inline constexpr bool kSmallBlocksForOsip = true;
#endif
#else
inline constexpr bool kSmallBlocksForOsip = true;
#endif

void* SmallBlockAllocate(size_t size);
void* SmallBlockReallocate(void* block, size_t size);
// Takes any block of these or of the heap.
void SmallBlockFree(void* block);

}  // namespace sip
