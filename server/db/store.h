// The database's files in /bp_data/db.
#pragma once

#include "lib/qsf/timer.h"
#include "server/db/tables.h"

namespace db {

struct RecordChange {
  File file;
  int index;
  TagRecord before;
  TagRecord after;
};

// The files as read at start.
struct StoredImage {
  std::array<TagRecords, kFileCount> files;  // from record 1 on

  ImageView View() const;
};

class Store {
 public:
  // Opens the files, making those that are missing, and reads them.
  StoredImage Open();

  // In this order. When one fails, the earlier ones are taken back.
  bool Write(const std::vector<RecordChange>& changes);

  // All files at once: after a failure or a crash they are all old or all new.
  bool Replace(const Image& image);

  // Keeps a copy of a file whose records read well but make no sense.
  void SaveAsDamaged(File file) { TagFileSaveDamaged(files_[file]); }

  void Sync();

 private:
  void OpenFiles();

  std::array<TagFile, kFileCount> files_;
  Timer sync_;
};

}  // namespace db
