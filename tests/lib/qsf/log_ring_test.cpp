// The ring that carries log records to the daemon, on memory of the test's own.
#include "lib/qsf/log_ring.h"

#include <gmock/gmock.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qsf::LogRing;

struct RingMemory {
  alignas(64) uint8_t bytes[qsf::kLogRingMapSize] = {};
  LogRing ring{bytes};
};

std::string Record(int n) {
  return std::string(1 + n * 37 % 3000, static_cast<char>('a' + n % 26)) + std::to_string(n);
}

std::vector<std::string> TakeAll(LogRing& ring) {
  std::vector<std::string> taken;
  EXPECT_TRUE(ring.Take([&](ByteView record) { taken.emplace_back(wire::AsText(record)); }));
  return taken;
}

// Lengths that are not multiples of eight, in two pieces, many times round the ring.
TEST(LogRing, GivesBackEveryRecordWholeAndInOrderAcrossTheWrap) {
  auto memory = std::make_unique<RingMemory>();
  int written = 0;
  int read = 0;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 1 + round % 40; ++i, ++written) {
      const std::string record = Record(written);
      const size_t cut = record.size() / 3;
      ASSERT_TRUE(memory->ring.Put(wire::AsBytes(record.substr(0, cut)), wire::AsBytes(record.substr(cut))));
    }
    for (const std::string& record : TakeAll(memory->ring)) ASSERT_EQ(record, Record(read++));
    ASSERT_TRUE(memory->ring.Empty());
  }
  EXPECT_EQ(read, written);
  EXPECT_GT(memory->ring.control().head.load(), 10 * qsf::kLogRingSize);
  EXPECT_EQ(memory->ring.control().lost.load(), 0u);
}

TEST(LogRing, CountsARecordThatFindsItFullAndKeepsTheOthersWhole) {
  auto memory = std::make_unique<RingMemory>();
  const std::string record(1000, 'x');
  int stored = 0;
  while (memory->ring.Put(wire::AsBytes(record), {})) ++stored;
  EXPECT_FALSE(memory->ring.Put(wire::AsBytes(record), {}));
  EXPECT_EQ(memory->ring.control().lost.load(), 2u);
  EXPECT_GT(stored, static_cast<int>(qsf::kLogRingSize / 1008) - 2);

  // Each that was kept comes out whole, and the room they took is there again.
  const std::vector<std::string> taken = TakeAll(memory->ring);
  EXPECT_EQ(taken.size(), static_cast<size_t>(stored));
  for (const std::string& each : taken) ASSERT_EQ(each, record);
  EXPECT_TRUE(memory->ring.Put(wire::AsBytes(record), {}));
  EXPECT_THAT(TakeAll(memory->ring), testing::ElementsAre(record));
}

// A writer and a reader at once, as a program and the daemon are: every record the reader gets is whole and
// comes after the one before it, and the writer never waits; those that found the ring full are counted.
TEST(LogRing, HandsOverWholeRecordsWhileTheyAreWritten) {
  auto memory = std::make_unique<RingMemory>();
  constexpr int kRecords = 20000;
  std::thread writer{[&] {
    for (int n = 0; n < kRecords; ++n) {
      const std::string record = Record(n);
      const size_t cut = record.size() / 2;
      memory->ring.Put(wire::AsBytes(record.substr(0, cut)), wire::AsBytes(record.substr(cut)));
    }
  }};
  int next = 0;
  uint32_t taken = 0;
  bool writing = true;
  while (writing) {
    writing = next < kRecords && taken + memory->ring.control().lost.load() < kRecords;
    ASSERT_TRUE(memory->ring.Take([&](ByteView bytes) {
      const std::string record{wire::AsText(bytes)};
      while (next < kRecords && record != Record(next)) ++next;
      ASSERT_LT(next, kRecords) << record.substr(0, 40);
      ++next;
      ++taken;
    }));
  }
  writer.join();
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(taken + memory->ring.control().lost.load(), static_cast<uint32_t>(kRecords));
}

// The daemon maps memory that another program writes: a length that leads outside the ring stops it.
TEST(LogRing, StopsAtWordsThatMakeNoSense) {
  auto memory = std::make_unique<RingMemory>();
  ASSERT_TRUE(memory->ring.Put(wire::AsBytes(std::string{"first"}), {}));
  ASSERT_TRUE(memory->ring.Put(wire::AsBytes(std::string{"second"}), {}));
  const uint32_t bad_length = 1 << 30;
  std::memcpy(memory->bytes + qsf::kLogRingControlSize + 16, &bad_length, sizeof bad_length);
  std::vector<std::string> taken;
  EXPECT_FALSE(memory->ring.Take([&](ByteView record) { taken.emplace_back(wire::AsText(record)); }));
  EXPECT_THAT(taken, testing::ElementsAre("first"));
}

// The words are the writer's to set, tail as well as head: whatever they say, nothing is read from the page
// that follows the ring, which here no one may touch.
TEST(LogRing, ReadsNothingBeyondItsMemoryWhateverTheWordsSay) {
  const size_t page = 4096;
  void* const memory =
      mmap(nullptr, qsf::kLogRingMapSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(memory) + qsf::kLogRingMapSize, page, PROT_NONE), 0);
  const LogRing ring{memory};
  ring.control().tail = qsf::kLogRingSize - 3;
  ring.control().head = qsf::kLogRingSize + 8;
  int taken = 0;
  EXPECT_FALSE(ring.Take([&](ByteView) { ++taken; }));
  EXPECT_EQ(taken, 0);
  munmap(memory, qsf::kLogRingMapSize + page);
}

}  // namespace
