// The main() of a fuzz target outside the fuzzing build: it runs every file of the folders that it is given
// through the target once, so that the seeds and the inputs of past findings stay harmless.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream file{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{argv[i], error}) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    if (error) {
      fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
      return EXIT_FAILURE;
    }
  }
  if (inputs.empty()) {
    fputs("no inputs to replay\n", stderr);
    return EXIT_FAILURE;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  printf("%zu inputs replayed\n", inputs.size());
  return EXIT_SUCCESS;
}
