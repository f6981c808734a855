#include "server/db/index.h"

#include <gtest/gtest.h>

namespace {

// That many texts are sure to collide.
TEST(Index, RemovingAKeyHidesNoneThatCollidedWithIt) {
  db::Index<std::string, std::string_view> index;
  for (int id = 1; id <= kMaxUsers; ++id) index.Add(std::to_string(id), id);
  for (int id = 1; id <= kMaxUsers; id += 2) index.Remove(std::to_string(id));
  for (int id = 1; id <= kMaxUsers; ++id) ASSERT_EQ(index.Find(std::to_string(id)), id % 2 == 0 ? id : 0);
}

}  // namespace
