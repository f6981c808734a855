// TagFile: a file of equally long records that are written in place, each a list of tagged elements.
//
// A header of 512 bytes names the kind of file, its version, the record length and the system. A record is
// {u8 element count, u16 CRC, elements, zeros}, an element {u16 tag, u16 length, data}, all big-endian; one
// that is all zero is empty. Nothing damaged is overwritten before a copy of it is kept as
// "<path>.damaged[.N]".
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/platform/fd.h"
#include "lib/qsf/file.h"

struct TagElement {
  uint16_t tag;
  Bytes data;

  // `value` in `size` bytes.
  static TagElement Number(uint16_t tag, uint32_t value, size_t size);
  static TagElement Text(uint16_t tag, std::string_view text);

  uint32_t number() const;
  std::string text() const { return std::string{wire::TextUpToNul(data)}; }

  bool operator==(const TagElement&) const = default;
};

using TagRecord = std::vector<TagElement>;

// An element where it lies in the bytes that it was decoded from, which must outlive it.
struct TagElementView {
  uint16_t tag;
  ByteView data;

  uint32_t number() const;
};

using TagRecordView = std::span<const TagElementView>;

// A record without its padding, and back. Nothing when the bytes are damaged.
Bytes EncodeTagRecord(const TagRecord& record);
std::optional<TagRecord> DecodeTagRecord(ByteView bytes);

// Appends the elements of the record in `bytes` to `elements`; false, with nothing appended, when the
// bytes are damaged.
bool DecodeTagRecord(ByteView bytes, std::vector<TagElementView>& elements);

// A copy that owns its data, and back.
TagRecord ToTagRecord(TagRecordView record);
std::vector<TagElementView> ViewsOf(const TagRecord& record);

struct TagFile;

// Gives back the bytes of a run of records: the file's pages as mapped, or a copy as read.
struct TagBytesRelease {
  size_t mapped_length = 0;  // from the start of the file; 0 for a copy
  size_t offset = 0;         // of the first record in the mapping
  void operator()(const uint8_t* bytes) const;
};

// A run of records read at once from a file, decoded where they lie.
class TagRecords {
 public:
  TagRecords() = default;
  TagRecords(TagRecords&&) = default;  // the elements still point into the same bytes
  TagRecords& operator=(TagRecords&&) = default;
  TagRecords(const TagRecords&) = delete;

  size_t size() const { return starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  TagRecordView operator[](size_t n) const {
    return TagRecordView{elements_}.subspan(starts_[n], starts_[n + 1] - starts_[n]);
  }

 private:
  friend TagRecords TagFileReadRecords(TagFile& file, size_t first, size_t count);

  std::unique_ptr<const uint8_t[], TagBytesRelease> bytes_;
  std::vector<TagElementView> elements_;
  std::vector<size_t> starts_{0};  // of each record in `elements_`, and the end of the last
};

struct TagFileFormat {
  std::string identification;
  uint16_t version = 0;
  uint16_t record_length = 0;
  std::string system_id;
  mode_t mode = kPublicFile;
};

// An open file. A handle that is not open reads nothing and fails every write.
struct TagFile {
  std::string path;
  TagFileFormat format;
  Fd fd;
  bool damage_is_saved = false;

  explicit operator bool() const { return static_cast<bool>(fd); }
};

// Not open when the file is missing or, which is logged, is not of this kind and version, or was written for
// another system than `system_id` names. A file or a system whose id names no system passes.
TagFile TagFileOpen(const std::string& path, std::string_view identification, uint16_t version,
                    std::string_view system_id = {});

// The id that this system writes into its files and expects in them: its ARI, from the board's ARI file, in
// the one spelling of AriToString. Empty when the board has no valid ARI.
std::string OwnSystemId();

// A new file without records, in a folder that is made if need be. A file that was there is put aside as
// damaged.
TagFile TagFileCreate(const std::string& path, const TagFileFormat& format);

// Opens the file and brings it to the record length, or creates it. A file of another system is put aside
// as damaged, and none of its records are taken.
TagFile TagFileOpenOrCreate(const std::string& path, const TagFileFormat& format);

// Nothing past the last record, or when the file cannot be read, which closes it. A record that was never
// written is empty. So is a damaged one, which is reported and, once the file is copied, erased.
std::optional<TagRecord> TagFileReadRecord(TagFile& file, size_t index);

// Records `first` to `first + count - 1`, or fewer where the file ends, as TagFileReadRecord reads each,
// in one read of the file.
TagRecords TagFileReadRecords(TagFile& file, size_t first, size_t count);

// False, and logged, when the elements do not fit, the disk is full or the file has been removed.
bool TagFileWriteRecord(TagFile& file, size_t index, const TagRecord& record);

// Keeps a copy of the file, once, and reports it. When that fails the file can only be read from then on.
bool TagFileSaveDamaged(TagFile& file);

// A record survives the end of the program once it is written, and a power cut once the file is synced.
bool TagFileSync(TagFile& file);

// Rewrites the file by way of "<path>.new". False, and nothing changed, when that fails or a record does not
// fit.
bool TagFileSetRecordLength(TagFile& file, uint16_t record_length);

// Writes a whole file, synced, at once. Record n is `records[n]`.
bool TagFileWriteAll(const std::string& path, const TagFileFormat& format,
                     const std::vector<TagRecord>& records);

inline uint16_t TagFileGetRecordLength(const TagFile& file) { return file.format.record_length; }
inline void TagFileClose(TagFile& file) { file.fd.reset(); }
