#include "lib/qsf/shared_library.h"

#include <cmath>

#include "tests/support/process_test.h"

namespace {

using SharedLibraryTest = test::ProcessTest;

TEST_F(SharedLibraryTest, FindsWhatALoadedLibraryDefines) {
  const SharedLibrary library{"libm.so.6"};
  ASSERT_TRUE(library);
  auto* hypot = library.Find<double(double, double)>("hypot");
  ASSERT_NE(hypot, nullptr);
  EXPECT_EQ(hypot(3, 4), 5);
  EXPECT_TRUE(library.HasAll());
  EXPECT_EQ(library.Find<void()>("no_such_function_here"), nullptr);
  EXPECT_FALSE(library.HasAll());
  EXPECT_TRUE(Logged("libm.so.6 has no no_such_function_here"));
}

TEST_F(SharedLibraryTest, OneThatIsMissingFindsNothing) {
  const SharedLibrary library{"libno-such-library.so.1"};
  EXPECT_FALSE(library);
  EXPECT_FALSE(library.HasAll());
  EXPECT_TRUE(Logged("Cannot load libno-such-library.so.1"));
  EXPECT_EQ(library.Find<double(double, double)>("hypot"), nullptr);
}

}  // namespace
