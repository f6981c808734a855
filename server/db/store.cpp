// The database's files: written record by record, and replaced together by a restore.
#include "server/db/store.h"

#include <cstdio>
#include <cstring>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace db {
namespace {

// A burst of writes shares one wait for the disk.
constexpr auto kSyncDelay = 1s;

constexpr uint16_t kVersion = 1;

// While this exists, the files named "*.restored" are the database.
const std::string kRestoreMarker = "/bp_data/db/restore.commit";

struct FileKind {
  const char* path;
  const char* identification;
  uint16_t record_length;  // a power of two, so that a record is written whole or not at all
};

// clang-format off
constexpr FileKind kFileKinds[kFileCount] = {
    {"/bp_data/db/users.dat",         "Users",         512},
    {"/bp_data/db/users_ext.dat",     "UserExtensions", 256},
    {"/bp_data/db/devices.dat",       "Devices",       256},
    {"/bp_data/db/subscriptions.dat", "Subscriptions", 32},
};
// clang-format on

TagFileFormat FormatOf(const FileKind& kind) {
  return {kind.identification, kVersion, kind.record_length, OwnSystemId(), kSecretFile};
}

std::string RestoredPath(const FileKind& kind) { return Format("%s.restored", kind.path); }

// Completes a restore that was committed, and clears away one that was not.
bool SettleRestore() {
  const bool is_committed = FileExists(kRestoreMarker);
  for (const FileKind& kind : kFileKinds) {
    const std::string restored = RestoredPath(kind);
    if (!is_committed) {
      RemoveFile(restored);
    } else if (FileExists(restored) && std::rename(restored.c_str(), kind.path) != 0) {
      LogMessage(kLogCritical, "Cannot put the restored %s in place: %s", kind.path, std::strerror(errno));
      return false;
    }
  }
  return RemoveFile(kRestoreMarker);
}

}  // namespace

void Store::OpenFiles() {
  files_ = {};
  if (!SettleRestore()) return;  // a mixture of old and new files must not be written to
  for (int file = 0; file < kFileCount; ++file) {
    files_[file] = TagFileOpenOrCreate(kFileKinds[file].path, FormatOf(kFileKinds[file]));
  }
}

ImageView StoredImage::View() const {
  ImageView view;
  for (int file = 0; file < kFileCount; ++file) {
    for (size_t n = 0; n < files[file].size(); ++n) view.files[file][n + 1] = files[file][n];
  }
  return view;
}

StoredImage Store::Open() {
  sync_ = NewTimeout([this] { Sync(); });
  OpenFiles();
  StoredImage image;
  for (int file = 0; file < kFileCount; ++file)
    image.files[file] = TagFileReadRecords(files_[file], 1, kPlaces);
  return image;
}

bool Store::Write(const std::vector<RecordChange>& changes) {
  if (!IsTimerRunning(sync_)) StartTimer(sync_, kSyncDelay);
  for (auto change = changes.begin(); change != changes.end(); ++change) {
    if (TagFileWriteRecord(files_[change->file], change->index, change->after)) continue;
    while (change != changes.begin()) {
      --change;
      TagFileWriteRecord(files_[change->file], change->index, change->before);
    }
    return false;
  }
  return true;
}

bool Store::Replace(const Image& image) {
  bool is_written = true;
  for (int file = 0; file < kFileCount && is_written; ++file) {
    is_written =
        TagFileWriteAll(RestoredPath(kFileKinds[file]), FormatOf(kFileKinds[file]), image.files[file]);
  }
  if (!is_written || !ReplaceFile(kRestoreMarker, "")) {
    RemoveFile(kRestoreMarker);
    SettleRestore();
    return false;
  }
  OpenFiles();
  return true;
}

void Store::Sync() {
  for (TagFile& file : files_) {
    if (file) TagFileSync(file);
  }
}

}  // namespace db
