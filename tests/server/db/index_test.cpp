#include "server/db/index.h"

#include <gtest/gtest.h>

#include "lib/qsf/text.h"

namespace {

// Fills the index, removes every other key and finds exactly the others.
template <typename Key, typename View, typename KeyOf>
void ExpectEveryOtherRemoved(KeyOf key_of) {
  db::Index<Key, View> index;
  for (int id = 1; id <= kMaxUsers; ++id) index.Add(key_of(id), id);
  for (int id = 1; id <= kMaxUsers; id += 2) index.Remove(key_of(id));
  for (int id = 1; id <= kMaxUsers; ++id) ASSERT_EQ(index.Find(key_of(id)), id % 2 == 0 ? id : 0) << id;
}

// That many keys are sure to collide.
TEST(Index, RemovingAKeyHidesNoneThatCollidedWithIt) {
  ExpectEveryOtherRemoved<std::string, std::string_view>([](int id) { return std::to_string(id); });
  ExpectEveryOtherRemoved<uint64_t, uint64_t>([](int id) { return uint64_t{0x1234} << 32 | id; });
  // Long texts that begin alike, so that only their ends tell them apart.
  ExpectEveryOtherRemoved<std::string, std::string_view>([](int id) { return Format("%014d", id); });
  ExpectEveryOtherRemoved<std::string, std::string_view>(
      [](int id) { return Format("sip-extension-%d", id); });
}

TEST(Index, ATextIsFoundOnlyByTheWholeOfIt) {
  db::Index<std::string, std::string_view> index;
  index.Add("1234567890123456", 1);
  index.Add("1234567890123", 2);
  EXPECT_EQ(index.Find("1234567890123456"), 1);
  EXPECT_EQ(index.Find("1234567890123"), 2);
  for (const std::string_view other : {"12345678901234", "1234567890123457", "123456789012", ""})
    EXPECT_EQ(index.Find(other), 0) << other;
}

}  // namespace
