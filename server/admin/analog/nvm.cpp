// Keeps the analog tables in files. A table whose file is missing, damaged or of another version gets its
// defaults, and a changed table is written at most five seconds after the first change.
#include <bitset>
#include <cstdio>

#include "lib/qsf/file.h"
#include "server/admin/analog/analog.h"
#include "server/admin/analog/blob.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr auto kWriteBackDelay = 5s;

// The channel file of older software.
constexpr char kOldChannelsPath[] = "/bp_data/config/nvm_ab_channels";

// Which layout each file holds.
struct CONFIG_VERSION_DATA {
  be32 channels;
  be32 cards;
  be32 card_gains;
  be32 system_gains;
  be32 extras;

  bool operator==(const CONFIG_VERSION_DATA&) const = default;
};
static_assert(sizeof(CONFIG_VERSION_DATA) == 20);

const CONFIG_VERSION_DATA kBuildVersions{10, 10, 1, 1, 4};

struct Nvm {
  CONFIG_VERSION_DATA versions;
  std::bitset<kNvmFileCount> dirty;
  std::bitset<kNvmFileCount> unwritable;  // its failure is reported, and the retries are quiet
  Timer timer = NewTimer(SCM_PROCESS_ID, kNvmWriteTimer);
} nvm;

struct StoredTable {
  const char* path;
  MutableBytes bytes;
};

StoredTable TableOf(NvmFile file) {
  using wire::MutableBytesOf;
  AnalogTables& tables = analog_tables();
  // clang-format off
  switch (file) {
    case kCardGainFile:   return {"/bp_data/config/nvm_iwu_card_gain", MutableBytesOf(tables.card_gains)};
    case kSystemGainFile: return {"/bp_data/config/nvm_system_gain",   MutableBytesOf(tables.system_gains)};
    case kChannelFile:    return {kAbChannelsPath,                     MutableBytesOf(tables.channels)};
    case kCardFile:       return {"/bp_data/config/nvm_ab_card",       MutableBytesOf(tables.cards)};
    case kExtraFile:      return {"/bp_data/config/nvm_ab_extra",      MutableBytesOf(tables.extras)};
    default:              return {"/bp_data/config/nvm_version",       MutableBytesOf(nvm.versions)};
  }
  // clang-format on
}

bool Read(NvmFile file) {
  const StoredTable table = TableOf(file);
  return read_binary_file(table.bytes, table.path) == 0;
}

}  // namespace

void LoadNvmConfiguration() {
  // Without the version file no other is trusted.
  nvm.versions = kBuildVersions;
  const bool have_versions = Read(kVersionFile);
  if (!have_versions) ScheduleNvmWrite(kVersionFile);
  const auto usable = [have_versions](NvmFile file, be32 CONFIG_VERSION_DATA::*version) {
    return have_versions && nvm.versions.*version == kBuildVersions.*version && Read(file);
  };

  if (!usable(kCardGainFile, &CONFIG_VERSION_DATA::card_gains)) ResetCardGains();
  if (!usable(kSystemGainFile, &CONFIG_VERSION_DATA::system_gains)) {
    analog_tables().system_gains = {};
    ScheduleNvmWrite(kSystemGainFile);
  }
  if (!usable(kChannelFile, &CONFIG_VERSION_DATA::channels) ||
      !usable(kCardFile, &CONFIG_VERSION_DATA::cards)) {
    ResetAbChannelsAndCards();
    ScheduleNvmWrite(kChannelFile);
    ScheduleNvmWrite(kCardFile);
    RemoveFile(kOldChannelsPath);
  }
  if (!usable(kExtraFile, &CONFIG_VERSION_DATA::extras)) {
    ResetAbExtra();
    ScheduleNvmWrite(kExtraFile);
  }

  if (nvm.versions == kBuildVersions) return;
  puts("ProcessConfUpdate(CONFIG_VERSION_DATA, &cfv);");
  nvm.versions = kBuildVersions;
  ScheduleNvmWrite(kVersionFile);
}

void ScheduleNvmWrite(NvmFile file) {
  nvm.dirty.set(file);
  nvm.unwritable.reset(file);  // a change's own write reports its failure
  if (!IsTimerRunning(nvm.timer)) StartTimer(nvm.timer, kWriteBackDelay);
}

// A file that cannot be written, as on a full disk, is tried again after the same delay until it is, so that
// the table reaches the flash once room comes back instead of being lost at the next start. The failure of a
// write that a change asked for is reported, not each try after it.
void OnNvmWriteTimer() {
  QSFCPUIntensiveProcess();
  for (int file = 0; file < kNvmFileCount; ++file) {
    if (!nvm.dirty[file]) continue;
    const StoredTable table = TableOf(static_cast<NvmFile>(file));
    const bool written = nvm.unwritable[file] ? WriteBinaryFileQuietly(table.bytes, table.path)
                                              : write_binary_file(table.bytes, table.path);
    nvm.dirty.set(file, !written);
    nvm.unwritable.set(file, !written);
  }
  if (nvm.dirty.any()) StartTimer(nvm.timer, kWriteBackDelay);
}

void ResetCardGains() {
  analog_tables().card_gains = {};
  ScheduleNvmWrite(kCardGainFile);
}

}  // namespace admin
