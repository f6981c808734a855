#include "server/sip/transaction/small_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/sip/message.h"
#include "tests/server/sip/sip_test.h"

// What a sanitizer's heap knows of the blocks that it handed out. Only a sanitizer has these.
extern "C" int __sanitizer_get_ownership(const volatile void* block) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));

namespace {

using sip::SmallBlockAllocate;
using sip::SmallBlockFree;
using sip::SmallBlockReallocate;

void Fill(void* block, size_t size, unsigned seed) {
  for (size_t i = 0; i < size; ++i)
    static_cast<unsigned char*>(block)[i] = static_cast<unsigned char>(seed + i);
}

bool Holds(const void* block, size_t size, unsigned seed) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<const unsigned char*>(block)[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

// Between each two sizes, up and down, small and of the heap alike. None is resized to nothing, which the
// heap takes for a free.
TEST(SmallBlocks, KeepWhatTheyHoldThroughEveryResize) {
  constexpr size_t kSizes[] = {0, 1, 16, 17, 100, sip::kMaxSmallBlock, sip::kMaxSmallBlock + 1, 4000};
  for (const size_t from : kSizes) {
    for (const size_t to : kSizes) {
      if (to == 0) continue;
      void* block = SmallBlockAllocate(from);
      ASSERT_NE(block, nullptr);
      Fill(block, from, 7);
      block = SmallBlockReallocate(block, to);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(Holds(block, std::min(from, to), 7)) << from << " to " << to;
      Fill(block, to, 9);
      SmallBlockFree(block);
    }
  }
  void* const fresh = SmallBlockReallocate(nullptr, 30);
  Fill(fresh, 30, 1);
  SmallBlockFree(fresh);
}

TEST(SmallBlocks, LiveOnesNeverShareAByteAndFreedOnesAreTakenAgain) {
  std::vector<void*> live;
  for (unsigned i = 0; i < 5000; ++i) {  // more than one page of each size
    const size_t size = 1 + i % sip::kMaxSmallBlock;
    live.push_back(SmallBlockAllocate(size));
    Fill(live.back(), size, i);
  }
  for (unsigned i = 0; i < live.size(); ++i) ASSERT_TRUE(Holds(live[i], 1 + i % sip::kMaxSmallBlock, i)) << i;
  for (void* block : live) SmallBlockFree(block);

  void* const first = SmallBlockAllocate(40);
  SmallBlockFree(first);
  EXPECT_EQ(SmallBlockAllocate(48), first);  // of the same size
  SmallBlockFree(first);

  SmallBlockFree(malloc(40));  // a block of the heap goes back to it
  SmallBlockFree(nullptr);
}

// Whether the sanitizer's heap handed out this small block on its own, not as a part of a larger one.
bool IsOfTheHeap(const void* block) {
  if (!__sanitizer_get_ownership(block)) return false;
  const size_t size = __sanitizer_get_allocated_size(block);  // nothing for a part of another
  return size > 0 && size <= sip::kMaxSmallBlock;
}

class SmallBlocksOfOsip : public test::SipTest {};

// Under the sanitizers every block that oSIP takes, whether it parses a message or copies a text, is one of
// the heap's own, which the sanitizer guards.
TEST_F(SmallBlocksOfOsip, AreTheHeapsOwnUnderTheSanitizers) {
  if constexpr (sip::kSmallBlocksForOsip) GTEST_SKIP() << "only a sanitizer's heap tells its blocks apart";
  Boot();
  const sip::Message message = sip::ParseMessage(
      "REGISTER sip:b SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
      "To: <sip:a@b>\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(message);
  char* const texts[] = {osip_strdup("first"), osip_strdup("second")};
  const void* const blocks[] = {message->sip_method, message->call_id, message->cseq, texts[0], texts[1]};
  for (const void* block : blocks) EXPECT_TRUE(IsOfTheHeap(block)) << block;
  for (char* const text : texts) osip_free(text);
}

}  // namespace
