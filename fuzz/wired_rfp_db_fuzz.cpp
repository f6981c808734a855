// fuzz options: -max_len=4096
// The wired base stations' file, wired_rfps.dat, as it is read back at start: one configuration after the
// other. The input is the file; what it gave is then asked for as management asks, and written back once.
#include <filesystem>

#include "fuzz/support/process.h"
#include "lib/qsf/file.h"
#include "lib/wire/reader.h"
#include "proto/signal/rfp_process.h"
#include "server/dect/rfp_process/wired_config.h"

namespace {

constexpr char kPath[] = "/bp_data/db/wired_rfps.dat";

void Read(RfpNo rfp) {
  auto request = NewSignal<ReadWiredRfpConfigReq>();
  request->rfp = rfp;
  dect::OnReadWiredRfpConfigReq(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  std::filesystem::create_directories(std::filesystem::path{kPath}.parent_path());
  WriteFile(kPath, wire::AsText({data, size}));
  dect::LoadWiredRfpConfigs();

  // Each stored number, and the ends of the range.
  wire::Reader in{ByteView{data, size}};
  std::vector<RfpNo> numbers{0, kWiredRfpCount - 1, kWiredRfpCount};
  while (in.remaining() >= sizeof(WiredRfpConfig)) numbers.push_back(in.record<WiredRfpConfig>().rfp);
  for (const RfpNo rfp : numbers) {
    (void)dect::WiredRfpSetting(rfp);
    Read(rfp);
  }
  auto write = NewSignal<WriteWiredRfpConfigReq>();
  write->config.rfp = numbers.back();
  dect::OnWriteWiredRfpConfigReq(write);
  fuzz::Settle();
  return 0;
}
