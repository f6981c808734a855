// fuzz options: -max_len=4096
// The analog tables' files under /bp_data/config, as they are read back at start: the blob images, the
// version file that says which of them may be trusted, and the register codes that the stored settings of
// every line turn into.
//
// The input is a byte that says which of the six files exist, then changes to the tables before they are
// written ({u8 file, be32 offset, u8 value} each, up to a change of file 0xFF), then bytes that overwrite
// bytes of the files as written ({u8 file, be16 offset, u8 value} each). The tables start from their
// defaults, and the version file from the versions of this build.
#include <filesystem>

#include "fuzz/support/process.h"
#include "fuzz/support/tag_files.h"
#include "server/admin/admin.h"
#include "server/admin/analog/analog.h"
#include "server/admin/analog/blob.h"
#include "server/admin/analog/chip_codes.h"

namespace {

using namespace admin;

constexpr uint8_t kEndOfChanges = 0xFF;
constexpr char kFolder[] = "/bp_data/config";

// In the order of NvmFile.
const std::array<std::string, kNvmFileCount> kPaths{
    "/bp_data/config/nvm_iwu_card_gain", "/bp_data/config/nvm_system_gain", kAbChannelsPath,
    "/bp_data/config/nvm_ab_card",       "/bp_data/config/nvm_version",     "/bp_data/config/nvm_ab_extra"};

// The version file as this build writes it when there is none.
const Bytes& BuildVersions() {
  static const Bytes versions = [] {
    std::filesystem::remove_all(kFolder);
    std::filesystem::create_directories(kFolder);
    LoadNvmConfiguration();
    OnNvmWriteTimer();
    const std::optional<std::string> image = ReadFile(kPaths[kVersionFile]);
    if (!image) abort();
    // The image ends in the buffer; the versions are five numbers.
    const ByteView bytes = wire::AsBytes(*image).last(5 * sizeof(be32));
    return Bytes{bytes.begin(), bytes.end()};
  }();
  return versions;
}

void ResetTables() {
  ResetCardGains();
  analog_tables().system_gains = {};
  ResetAbChannelsAndCards();
  ResetAbExtra();
}

// What each file holds, as the tables are now.
std::array<Bytes, kNvmFileCount> Images() {
  const AnalogTables& tables = analog_tables();
  const auto bytes = [](const auto& table) {
    const ByteView view = wire::BytesOf(table);
    return Bytes{view.begin(), view.end()};
  };
  return {bytes(tables.card_gains), bytes(tables.system_gains), bytes(tables.channels), bytes(tables.cards),
          BuildVersions(),          bytes(tables.extras)};
}

void ConvertEveryLine() {
  for (uint8_t shelf = 1; shelf <= kMaxShelves; ++shelf) {
    for (uint8_t slot = 1; slot <= kSlotsPerShelf; ++slot) {
      for (uint8_t channel = 0; channel < kLinesPerAnalogCard; ++channel) {
        const AbLineSettings stored = AbSettingsOf({shelf, slot, channel});
        (void)ToChipCodes(stored.channel);
        (void)GainCode(stored.extra.FSK_rx_gain + ClampGain12(stored.channel.gain_tx));
        (void)GainCode(stored.extra.DTMF_rx_gain + ClampGain12(stored.channel.gain_rx));
        (void)GetAbChannelClipType(MakeAnalogPortKey(shelf, slot, channel));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  wire::Reader in{ByteView{data, size}};
  const uint8_t present = in.u8();
  if (!in.ok()) return 0;

  BuildVersions();
  ResetTables();
  std::array<Bytes, kNvmFileCount> images = Images();
  for (;;) {
    const uint8_t file = in.u8();
    if (!in.ok() || file == kEndOfChanges) break;
    Bytes& image = images[file % kNvmFileCount];
    const uint32_t offset = in.be32();
    const uint8_t value = in.u8();
    if (!in.ok()) break;
    image[offset % image.size()] = value;
  }

  std::filesystem::remove_all(kFolder);
  std::filesystem::create_directories(kFolder);
  for (int file = 0; file < kNvmFileCount; ++file) {
    if (present & 1 << file) write_binary_file(images[file], kPaths[file]);
  }
  fuzz::DamageFiles(in, kPaths);

  LoadNvmConfiguration();
  ConvertEveryLine();
  fuzz::Settle();
  return 0;
}
