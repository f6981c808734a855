// TagFile: the header, the records, and what is done about damage.
#include "server/core/tag_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "lib/wire/fields.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/signal/identities.h"

namespace {

// One sector, so that records whose length is a power of two never straddle two.
constexpr size_t kHeaderLength = 512;

// The header is itself a record.
enum HeaderTag : uint16_t { kIdentification = 1, kVersion, kRecordLength, kSystemId };
constexpr size_t kHeaderElements = 4;
constexpr size_t kRecordHeadLength = 3;

uint16_t Checksum(uint8_t count, ByteView elements) {
  // Made once: the database reads thousands of records at start.
  thread_local qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kCrc16);
  qcrypt_digest_init(digest);
  qcrypt_digest_update(digest, {&count, 1});
  qcrypt_digest_update(digest, elements);
  be16 sum;
  qcrypt_digest_final(digest, wire::MutableBytesOf(sum));
  return sum;
}

std::optional<Bytes> Padded(const TagRecord& record, size_t length) {
  Bytes bytes = EncodeTagRecord(record);
  if (bytes.size() > length || record.size() > UINT8_MAX) {
    LogMessage(kLogError, "TagFile: Length of data exceeds record length");
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

off_t OffsetOf(const TagFile& file, size_t index) {
  return static_cast<off_t>(kHeaderLength + index * file.format.record_length);
}

// Whether every page of a mapping was read in. Mapping with MAP_POPULATE succeeds even where the medium
// fails to give a page, and touching that page would end the program; such a file is read as a copy
// instead, which reports the failure where it is.
bool IsReadIn(void* mapped, size_t length) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((length + page - 1) / page);
  if (mincore(mapped, length, pages.data()) != 0) return false;
  return std::ranges::all_of(pages, [](unsigned char state) { return (state & 1) != 0; });
}

// How much of `length` bytes at `offset` was read into `buffer`: less only where the file ends; nothing,
// with errno set, when it cannot be read.
std::optional<size_t> ReadQuietly(const TagFile& file, off_t offset, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t count =
        pread(file.fd.get(), buffer + done, length - done, offset + static_cast<off_t>(done));
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

// Fewer bytes at the end of the file; nothing, with errno set, when it cannot be read.
std::optional<Bytes> ReadQuietly(const TagFile& file, off_t offset, size_t length) {
  Bytes bytes(length);
  const std::optional<size_t> done = ReadQuietly(file, offset, bytes.data(), length);
  if (!done) return std::nullopt;
  bytes.resize(*done);
  return bytes;
}

std::optional<Bytes> ReadAt(const TagFile& file, off_t offset, size_t length) {
  std::optional<Bytes> bytes = ReadQuietly(file, offset, length);
  if (!bytes) LogMessage(kLogError, "TagFile: Cannot read %s: %s", file.path.c_str(), std::strerror(errno));
  return bytes;
}

constexpr char kAriPath[] = "/bp_data/sysinfo/ari";

// The system's ARI without the mark of its 2.4 GHz base stations, which a file may have been written with.
std::optional<Ari> SystemOf(std::string_view id) {
  std::optional<Ari> ari = AriFromString(id);
  if (ari) (*ari)[0] &= static_cast<uint8_t>(~kAri2G4Mark);
  return ari;
}

// An id that names no system (one written before the board knew its ARI, say) is taken for any.
bool IsOfSystem(std::string_view file_id, std::string_view system_id) {
  const std::optional<Ari> file_ari = SystemOf(file_id);
  const std::optional<Ari> own_ari = SystemOf(system_id);
  const auto names_none = [](const std::optional<Ari>& ari) { return !ari || *ari == Ari{}; };
  return names_none(file_ari) || names_none(own_ari) || *file_ari == *own_ari;
}

bool ReadHeader(TagFile& file) {
  const std::optional<Bytes> bytes = ReadAt(file, 0, kHeaderLength);
  if (!bytes || bytes->size() != kHeaderLength) return false;
  const std::optional<TagRecord> header = DecodeTagRecord(*bytes);
  struct stat status {};
  if (!header || header->size() != kHeaderElements || fstat(file.fd.get(), &status) != 0) return false;
  file.format = {.identification = (*header)[0].text(),
                 .version = static_cast<uint16_t>((*header)[1].number()),
                 .record_length = static_cast<uint16_t>((*header)[2].number()),
                 .system_id = (*header)[3].text(),
                 .mode = status.st_mode & ACCESSPERMS};
  return file.format.record_length >= kRecordHeadLength;
}

std::string NameForDamaged(const std::string& path) {
  std::string name = path + ".damaged";
  for (int n = 1; FileExists(name); ++n) name = Format("%s.damaged.%d", path.c_str(), n);
  return name;
}

void ReportDamage(const std::string& path, const std::string& copy) {
  const std::string text = Format("TagFile: %s is damaged; it is kept as %s", path.c_str(), copy.c_str());
  LogMessage(kLogCritical, "%s", text.c_str());
  WriteRestartReasonToFile(text, RestartKind::kNote);
}

bool FailToWrite(const std::string& path, const char* cause) {
  LogMessage(kLogError, "TagFile: Cannot write %s: %s", path.c_str(), cause);
  return false;
}

// Appends the elements of one record as read, a short piece at the end of the file included; a damaged
// one has none.
void TakeRecord(TagFile& file, size_t index, ByteView bytes, std::vector<TagElementView>& elements) {
  if (bytes.size() == file.format.record_length && DecodeTagRecord(bytes, elements)) return;
  LogMessage(kLogCritical, "TagFile: Record %zu of %s is damaged", index, file.path.c_str());
  if (TagFileSaveDamaged(file)) TagFileWriteRecord(file, index, {});
}

uint32_t NumberOf(ByteView data) {
  uint32_t value = 0;
  for (const uint8_t byte : data) value = value << 8 | byte;
  return value;
}

}  // namespace

TagElement TagElement::Number(uint16_t tag, uint32_t value, size_t size) {
  const be32 word = value;
  return {tag, wire::ToBytes(wire::BytesOf(word).last(size))};
}

TagElement TagElement::Text(uint16_t tag, std::string_view text) {
  return {tag, wire::ToBytes(wire::AsBytes(text))};
}

uint32_t TagElement::number() const { return NumberOf(data); }

uint32_t TagElementView::number() const { return NumberOf(data); }

TagRecord ToTagRecord(TagRecordView record) {
  TagRecord copy;
  copy.reserve(record.size());
  for (const TagElementView& element : record) copy.push_back({element.tag, wire::ToBytes(element.data)});
  return copy;
}

std::vector<TagElementView> ViewsOf(const TagRecord& record) {
  std::vector<TagElementView> views;
  views.reserve(record.size());
  for (const TagElement& element : record) views.push_back({element.tag, element.data});
  return views;
}

Bytes EncodeTagRecord(const TagRecord& record) {
  wire::Writer elements;
  for (const TagElement& element : record) {
    elements.be16(element.tag).be16(static_cast<uint16_t>(element.data.size())).bytes(element.data);
  }
  const auto count = static_cast<uint8_t>(record.size());
  return wire::Writer{}.u8(count).be16(Checksum(count, elements.view())).bytes(elements.view()).ToBytes();
}

bool DecodeTagRecord(ByteView bytes, std::vector<TagElementView>& elements) {
  const size_t before = elements.size();
  wire::Reader in{bytes};
  const uint8_t count = in.u8();
  const uint16_t checksum = in.be16();
  for (uint8_t i = 0; i < count && in.ok(); ++i) {
    const uint16_t tag = in.be16();
    elements.push_back({tag, in.bytes(in.be16())});
  }
  const auto is_sound = [&] {
    if (!in.ok() || checksum != Checksum(count, bytes.first(in.position()).subspan(kRecordHeadLength)))
      return false;
    // All zero: the first byte, and each byte the same as the one before it, which memcmp compares many at a
    // time. The padding is most of a record.
    const ByteView padding = in.rest();
    return padding.empty() ||
           (padding[0] == 0 && std::memcmp(padding.data(), padding.data() + 1, padding.size() - 1) == 0);
  };
  if (is_sound()) return true;
  elements.resize(before);
  return false;
}

std::optional<TagRecord> DecodeTagRecord(ByteView bytes) {
  std::vector<TagElementView> elements;
  if (!DecodeTagRecord(bytes, elements)) return std::nullopt;
  return ToTagRecord(elements);
}

std::string OwnSystemId() {
  const std::optional<Ari> ari = AriFromString(Trim(ReadFile(kAriPath).value_or("")));
  return ari ? AriToString(*ari) : std::string{};
}

TagFile TagFileOpen(const std::string& path, std::string_view identification, uint16_t version,
                    std::string_view system_id) {
  TagFile file{.path = path, .fd = Fd{open(path.c_str(), O_RDWR | O_CLOEXEC)}};
  if (!file) {
    if (errno != ENOENT)
      LogMessage(kLogError, "TagFile: Cannot open %s: %s", path.c_str(), std::strerror(errno));
  } else if (!ReadHeader(file) || !file.format.identification.starts_with(identification) ||
             file.format.version != version || !IsOfSystem(file.format.system_id, system_id)) {
    LogMessage(kLogError, "TagFile: %s has a wrong header", path.c_str());
    TagFileClose(file);
  }
  return file;
}

TagFile TagFileCreate(const std::string& path, const TagFileFormat& format) {
  MakeDirectories(path.substr(0, path.rfind('/')));
  if (FileExists(path)) {
    const std::string aside = NameForDamaged(path);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
      FailToWrite(aside, std::strerror(errno));
      return {.path = path};
    }
    ReportDamage(path, aside);
  }
  if (!TagFileWriteAll(path, format, {})) return {.path = path};
  return TagFileOpen(path, format.identification, format.version);
}

TagFile TagFileOpenOrCreate(const std::string& path, const TagFileFormat& format) {
  TagFile file = TagFileOpen(path, format.identification, format.version, format.system_id);
  if (!file) return TagFileCreate(path, format);
  TagFileSetRecordLength(file, format.record_length);
  return file;
}

std::optional<TagRecord> TagFileReadRecord(TagFile& file, size_t index) {
  if (!file) return std::nullopt;
  const std::optional<Bytes> bytes = ReadAt(file, OffsetOf(file, index), file.format.record_length);
  if (!bytes) TagFileClose(file);  // what could not be read must not be taken for free and written over
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<TagElementView> elements;
  TakeRecord(file, index, *bytes, elements);
  return ToTagRecord(elements);
}

void TagBytesRelease::operator()(const uint8_t* bytes) const {
  if (mapped_length == 0) {
    delete[] bytes;
  } else {
    munmap(const_cast<uint8_t*>(bytes - offset), mapped_length);
  }
}

TagRecords TagFileReadRecords(TagFile& file, size_t first, size_t count) {
  TagRecords records;
  if (!file) return records;
  const size_t length = file.format.record_length;
  struct stat status {};
  const bool is_sized = fstat(file.fd.get(), &status) == 0;
  const off_t start = OffsetOf(file, first);
  const size_t stored = status.st_size > start ? static_cast<size_t>(status.st_size - start) : 0;
  const size_t wanted = is_sized ? std::min(count * length, stored) : count * length;
  // A record's first byte is its number of elements, so that their room can be made once.
  const auto reserve = [&](ByteView all) {
    size_t elements = 0;
    for (size_t at = 0; at < all.size(); at += length) elements += all[at];
    records.elements_.reserve(elements);
    records.starts_.reserve((all.size() + length - 1) / length + 1);
  };
  const auto take = [&](ByteView record) {
    TakeRecord(file, first + records.size(), record, records.elements_);
    records.starts_.push_back(records.elements_.size());
  };
  const auto take_all = [&](ByteView all) {
    reserve(all);
    for (size_t at = 0; at < all.size(); at += length)
      take(all.subspan(at, std::min(length, all.size() - at)));
  };
  // The pages of the file as they are, where a copy would be made and written only to be read once. Nothing
  // but this program writes the file, and a record that it writes while they are mapped is one of those
  // that were found damaged, which no element points into.
  const size_t mapped_length = static_cast<size_t>(start) + wanted;
  void* mapped = is_sized && wanted > 0
                     ? mmap(nullptr, mapped_length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd.get(), 0)
                     : MAP_FAILED;
  if (mapped != MAP_FAILED && !IsReadIn(mapped, mapped_length)) {
    munmap(mapped, mapped_length);
    mapped = MAP_FAILED;
  }
  if (mapped != MAP_FAILED) {
    const auto* const bytes = static_cast<const uint8_t*>(mapped) + start;
    records.bytes_ = {bytes, {mapped_length, static_cast<size_t>(start)}};
    take_all({bytes, wanted});
    return records;
  }
  // Every byte of the copy is read over before it is looked at, so its room is not cleared first.
  auto* const bytes = new uint8_t[wanted];
  records.bytes_ = {bytes, {}};
  if (const std::optional<size_t> read = is_sized ? ReadQuietly(file, start, bytes, wanted) : std::nullopt) {
    take_all({bytes, *read});
    return records;
  }
  // Record by record, so that those before the one that cannot be read are still taken and the failure is
  // reported once, where it is.
  for (size_t at = 0; at < wanted; at += length) {
    const size_t size = std::min(length, wanted - at);
    const std::optional<size_t> read =
        ReadQuietly(file, OffsetOf(file, first + records.size()), bytes + at, size);
    if (!read) {
      LogMessage(kLogError, "TagFile: Cannot read %s: %s", file.path.c_str(), std::strerror(errno));
      TagFileClose(file);
    }
    if (!read || *read == 0) break;
    take({bytes + at, *read});
  }
  return records;
}

bool TagFileWriteRecord(TagFile& file, size_t index, const TagRecord& record) {
  struct stat before {};
  if (!file || fstat(file.fd.get(), &before) != 0) return FailToWrite(file.path, "it is not open");
  if (before.st_nlink == 0) return FailToWrite(file.path, "it has been removed");
  const std::optional<Bytes> bytes = Padded(record, file.format.record_length);
  if (!bytes) return false;

  const ssize_t written = pwrite(file.fd.get(), bytes->data(), bytes->size(), OffsetOf(file, index));
  if (written == std::ssize(*bytes)) return true;
  FailToWrite(file.path, std::strerror(written < 0 ? errno : ENOSPC));
  // Leave no half record at the end.
  if (written > 0 && ftruncate(file.fd.get(), before.st_size) != 0)
    FailToWrite(file.path, std::strerror(errno));
  return false;
}

bool TagFileSaveDamaged(TagFile& file) {
  if (file.damage_is_saved) return true;
  const std::string copy = NameForDamaged(file.path);
  const std::optional<std::string> content = ReadFile(file.path);
  file.damage_is_saved = content && ReplaceFile(copy, *content, file.format.mode);
  if (file.damage_is_saved) {
    ReportDamage(file.path, copy);
  } else {
    LogMessage(kLogCritical, "TagFile: Cannot copy the damaged %s: %s", file.path.c_str(),
               std::strerror(errno));
    file.fd.reset(open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  return file.damage_is_saved;
}

bool TagFileSync(TagFile& file) {
  return fdatasync(file.fd.get()) == 0 || FailToWrite(file.path, std::strerror(errno));
}

bool TagFileSetRecordLength(TagFile& file, uint16_t record_length) {
  if (!file) return false;
  if (record_length == file.format.record_length) return true;

  std::vector<TagRecord> records;
  while (std::optional<TagRecord> record = TagFileReadRecord(file, records.size())) {
    records.push_back(std::move(*record));
  }
  if (!file) return false;

  TagFileFormat format = file.format;
  format.record_length = record_length;
  const std::string fresh = Format("%s.new", file.path.c_str());
  if (!TagFileWriteAll(fresh, format, records)) return false;
  if (std::rename(fresh.c_str(), file.path.c_str()) != 0) return FailToWrite(file.path, std::strerror(errno));
  file = TagFileOpen(file.path, format.identification, format.version);
  return static_cast<bool>(file);
}

bool TagFileWriteAll(const std::string& path, const TagFileFormat& format,
                     const std::vector<TagRecord>& records) {
  std::string content;
  const auto append = [&](const TagRecord& record, size_t length) {
    const std::optional<Bytes> bytes = Padded(record, length);
    if (bytes) content += wire::AsText(*bytes);
    return bytes.has_value();
  };
  const TagRecord header{TagElement::Text(kIdentification, format.identification),
                         TagElement::Number(kVersion, format.version, sizeof format.version),
                         TagElement::Number(kRecordLength, format.record_length, sizeof format.record_length),
                         TagElement::Text(kSystemId, format.system_id)};
  if (!append(header, kHeaderLength)) return false;
  for (const TagRecord& record : records) {
    if (!append(record, format.record_length)) return false;
  }
  return ReplaceFile(path, content, format.mode) || FailToWrite(path, std::strerror(errno));
}
