// fuzz options: -max_len=8192
// The user database as it is read back at start or taken from a restored backup: records of users, their
// extensions, devices and subscriptions, from which the tables keep what is sound.
//
// The input is a byte of settings, a count of records and then the records, each as {u8 file, be16 place,
// u8 element count, elements {be16 tag, u8 length, data}}; the record checksums are the writer's business.
// Where the settings ask, the records are written as the database's files, then the bytes that follow
// overwrite bytes of the files ({u8 file, be16 offset, u8 value} each), and the files are read back, so that
// damaged records meet the reader too.
#include <filesystem>

#include "fuzz/support/tag_files.h"
#include "server/db/records.h"
#include "server/db/tables.h"

namespace {

using namespace db;

constexpr uint8_t kThroughFiles = 0x01;
constexpr char kFolder[] = "/tmp/fuzz-db";
constexpr const char* kIdentifications[kFileCount] = {"Users", "UserExtensions", "Devices", "Subscriptions"};
constexpr uint16_t kRecordLengths[kFileCount] = {512, 256, 256, 32};
constexpr uint16_t kVersion = 1;
// Of the 4096 places, the first few: the files stay small enough to be written and read back thousands of
// times a second, and what a place's number changes is only where its record lies.
constexpr uint16_t kPlacesUsed = 64;

std::string PathOf(int file) { return std::string{kFolder} + "/" + kIdentifications[file] + ".dat"; }

// Writes the records, damages the files as the input says, and reads them back.
Image ThroughFiles(const Image& written, size_t highest, wire::Reader& in) {
  std::filesystem::create_directories(kFolder);
  for (int file = 0; file < kFileCount; ++file) {
    const std::vector<TagRecord> records{written.files[file].begin(),
                                         written.files[file].begin() + highest + 1};
    TagFileWriteAll(PathOf(file), {kIdentifications[file], kVersion, kRecordLengths[file], "ari", 0600},
                    records);
  }
  const std::array<std::string, kFileCount> paths{PathOf(0), PathOf(1), PathOf(2), PathOf(3)};
  fuzz::DamageFiles(in, paths);
  Image read;
  for (int file = 0; file < kFileCount; ++file) {
    TagFile tag_file = TagFileOpen(PathOf(file), kIdentifications[file], kVersion);
    for (size_t place = 1; place <= kPlaces; ++place) {
      std::optional<TagRecord> record = TagFileReadRecord(tag_file, place);
      if (!record) break;
      read.files[file][place] = std::move(*record);
    }
  }
  std::filesystem::remove_all(kFolder);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  const uint8_t count = in.u8();
  if (!in.ok()) return 0;

  Image image;
  size_t highest = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t file = in.u8() % kFileCount;
    uint16_t place = 0;
    std::optional<TagRecord> record = fuzz::NextTagRecord(in, kPlacesUsed, place);
    if (!record) break;
    (void)DecodeTagRecord(EncodeTagRecord(*record));
    image.files[file][place] = std::move(*record);
    highest = std::max<size_t>(highest, place);
  }
  if (settings & kThroughFiles) image = ThroughFiles(image, highest, in);

  int faults = 0;
  const Tables tables = Tables::FromImage(image, faults);
  (void)tables.ToImage();
  return 0;
}
