// The main() of every test program. It runs each selected test in a new process inside a sandbox of its own,
// so that the product's code never touches the host and always starts from fresh static state.
//
// To debug a test:  build/test/bin/sandbox gdb --args /host/build/testbin/NAME_test --here --gtest_filter=...
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/launcher/program.h"

namespace {

// Runs the tests in this very process, which must be in a sandbox already.
constexpr std::string_view kHereFlag = "--here";

// Less than CTest's limit, so that the logs of a test that hangs are still printed.
constexpr char kTimeoutSeconds[] = "170";
constexpr std::string_view kNoTimeoutFlag = "--no-timeout";

bool Contains(const launcher::Command& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::vector<std::string> SelectedTests(const testing::UnitTest& tests) {
  std::vector<std::string> names;
  for (int s = 0; s < tests.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *tests.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (test.should_run()) names.push_back(std::string{suite.name()} + '.' + test.name());
    }
  }
  return names;
}

// Takes over once GoogleTest has applied its filters, and ends the program before a test can run outside.
class SandboxRunner : public testing::EmptyTestEventListener {
 public:
  explicit SandboxRunner(launcher::Command arguments) : arguments_(std::move(arguments)) {}

  void OnTestProgramStart(const testing::UnitTest& tests) override {
    const std::vector<std::string> names = SelectedTests(tests);
    std::vector<std::string> failed;
    size_t runs = 0;
    for (int round = 0; round != GTEST_FLAG_GET(repeat); ++round) {
      for (const std::string& name : names) {
        ++runs;
        if (!Passes(name)) failed.push_back(name);
      }
    }
    for (const std::string& name : failed) printf("FAILED: %s\n", name.c_str());
    printf("%zu passed, %zu failed\n", runs - failed.size(), failed.size());
    fflush(stdout);
    _exit(failed.empty() ? EXIT_SUCCESS : EXIT_FAILURE);
  }

 private:
  bool Passes(const std::string& name) const {
    launcher::Command command{launcher::OwnBuildFolder() + "/bin/sandbox", "--test"};
    if (!Contains(arguments_, kNoTimeoutFlag)) command.insert(command.end(), {"--timeout", kTimeoutSeconds});
    command.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    command.insert(command.end(), arguments_.begin(), arguments_.end());
    command.insert(command.end(), {std::string{kHereFlag}, "--gtest_repeat=1", "--gtest_filter=" + name});
    return launcher::RunAttached(command) == EXIT_SUCCESS;
  }

  launcher::Command arguments_;
};

}  // namespace

int main(int argc, char** argv) {
  const launcher::Command arguments{argv + 1, argv + argc};
  testing::InitGoogleMock(&argc, argv);

  if (!Contains(arguments, kHereFlag)) {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new SandboxRunner{arguments});
  } else if (!launcher::FileExists(launcher::kSharedFolder)) {
    fputs("--here works only inside a sandbox\n", stderr);
    return EXIT_FAILURE;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // what a test printed survives its crash
  return RUN_ALL_TESTS();
}
