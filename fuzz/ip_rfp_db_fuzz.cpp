// fuzz options: -max_len=4096
// The IP base stations' files, rfps.dat and rfps_ext.dat, as they are read back at start, with the search
// for synchronisation loops that runs over what they gave.
//
// The input is a byte of settings, a count of records and then the records, each as {u8 file, be16 place,
// u8 element count, elements {be16 tag, u8 length, data}}, the place counted from the first IP base station.
// The settings choose the record length of the main file (that of older software, or today's) and whether the
// bytes that follow the records overwrite bytes of the files ({u8 file, be16 offset, u8 value} each).
#include <filesystem>

#include "fuzz/support/process.h"
#include "fuzz/support/tag_files.h"
#include "server/dect/dect.h"
#include "server/rfp/ip/record_files.h"
#include "server/rfp/ip/sync_loops.h"

namespace {

using namespace ip_rfp;

constexpr uint8_t kOldMainFile = 0x01;
constexpr uint8_t kDamaged = 0x02;
constexpr char kFolder[] = "/bp_data/db";
constexpr char kIdentification[] = "ZoltNP3300RFP";
constexpr uint16_t kVersion = 4096;
// Record lengths as the server writes them, and as older software wrote the main file.
constexpr uint16_t kMainLength = 100, kOldMainLength = 256, kExtensionLength = 156;
// A chain of synchronisation needs several base stations; a few dozen give loops and damage enough room.
constexpr uint16_t kPlacesUsed = 48;

enum File { kMain, kExtension, kFiles };
const std::array<std::string, kFiles> kPaths{"/bp_data/db/rfps.dat", "/bp_data/db/rfps_ext.dat"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  const uint8_t count = in.u8();
  if (!in.ok()) return 0;

  std::array<std::vector<TagRecord>, kFiles> records;
  for (auto& file : records) file.resize(kFirstRfp + kPlacesUsed);
  for (uint8_t i = 0; i < count; ++i) {
    const int file = in.u8() % kFiles;
    uint16_t place = 0;
    std::optional<TagRecord> record = fuzz::NextTagRecord(in, kPlacesUsed, place);
    if (!record) break;
    records[file][kFirstRfp + place - 1] = std::move(*record);
  }

  std::filesystem::remove_all(kFolder);
  const auto system = AriToString(GetSystemAri());
  TagFileWriteAll(kPaths[kMain],
                  {kIdentification, kVersion, settings & kOldMainFile ? kOldMainLength : kMainLength, system},
                  records[kMain]);
  TagFileWriteAll(kPaths[kExtension], {kIdentification, kVersion, kExtensionLength, system},
                  records[kExtension]);
  if (settings & kDamaged) fuzz::DamageFiles(in, kPaths);

  IpRfpDbLoad();
  DetectSyncLoops(kFirstRfp, kLastRfp);
  IpRfpDbClose();
  fuzz::Settle();
  return 0;
}
