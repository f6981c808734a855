// Rounds of calls to SIPp and of messages from an application, and calls from SIPp to every user, at a small
// size: each is answered, and none leaves anything behind.
#include "tests/server/loaded_system.h"

namespace test {
namespace {

TEST_F(LoadedSystem, EveryCallAndMessageIsAnsweredAndLeavesNothingBehind) {
  constexpr size_t kRounds = 3;
  constexpr size_t kAtOnce = 12;  // from every other user, at IP and wired base stations alike
  Grow(2 * kAtOnce, 4, 2);
  const int descriptors = Descriptors();
  for (size_t round = 0; round < kRounds; ++round) {
    EXPECT_EQ(Calls(EveryNth(round, 2, kAtOnce)).succeeded, static_cast<int>(kAtOnce));
    EXPECT_EQ(Messages(EveryNth(round + 1, 2, kAtOnce)).succeeded, static_cast<int>(kAtOnce));
  }
  int at_once = 0;
  EXPECT_EQ(IncomingCalls(EveryNth(0, 1, 2 * kAtOnce), 1s, at_once).succeeded, static_cast<int>(2 * kAtOnce));
  EXPECT_EQ(at_once, static_cast<int>(2 * kAtOnce));
  const Leftovers left = Left();
  EXPECT_EQ(left.calls, 0);
  EXPECT_EQ(left.sip_calls, 0);
  EXPECT_EQ(left.dialogues, 0);
  EXPECT_EQ(left.channels, 0);
  EXPECT_EQ(left.sessions, 0);
  EXPECT_EQ(left.voice_paths, 0);
  EXPECT_EQ(left.descriptors, descriptors);
}

}  // namespace
}  // namespace test
