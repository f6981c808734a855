// fuzz options: -max_len=2048
// The two files of the wired base stations' automatic restart, rfp_auto_reset_b.dat and rfp_auto_reset_c.dat,
// as base station management reads them at start, and the checks that then run on what they say.
// The input is file B {be16 length, bytes}, then file C.
#include <filesystem>

#include "fuzz/support/process.h"
#include "lib/qsf/file.h"
#include "lib/wire/reader.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace {

// Enough for the countdowns of method C to run out; method B's passes follow the clock, which stays put.
constexpr int kRounds = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  wire::Reader in{ByteView{data, size}};
  const ByteView b = in.bytes(in.be16());
  const ByteView c = in.rest();
  if (!in.ok()) return 0;
  std::filesystem::create_directories("/bp_data/config");
  WriteFile(kRfpAutoResetBPath, wire::AsText(b));
  WriteFile(kRfpAutoResetCPath, wire::AsText(c));

  wired::StartRfpAutoReset();
  for (int round = 0; round < kRounds; ++round) {
    wired::RfpAutoResetCheckB();
    wired::RfpAutoResetCheckC();
  }
  fuzz::Settle();
  return 0;
}
