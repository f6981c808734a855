// Files that the operations side sends in chunks. A file takes the place of its predecessor only when it has
// come whole.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "lib/platform/fd.h"
#include "lib/qsf/file.h"
#include "proto/signal/system_option.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/requests.h"
#include "server/core/text.h"

namespace admin {
namespace {

constexpr char kPhonebookUpload[] = "/tmp/phonebook.csv";
constexpr char kHandsetFirmwareUpload[] = "/tmp/boa/upload/handset.bin";

bool ImportPhonebookCsv(const std::string& source, std::string_view encoding) {
  const std::optional<std::string> table = ReadFile(source);
  const bool is_latin = encoding == "windows-1252" || encoding == "iso8859-1";
  return table && ReplaceFile("/data/db/phonebook.csv", is_latin ? DectToUtf8String(*table) : *table);
}

// The phonebook's reader follows the source key, and reloads when it changes. A file that cannot be
// imported leaves the key as it was, so the phonebook in use stays.
bool ImportPhonebook() {
  if (!ImportPhonebookCsv(kPhonebookUpload, ConfigGetStringUpdate("phonebook.encoding", "utf-8")))
    return false;
  ConfigSetString("phonebook.source", "disabled");
  return ConfigSetString("phonebook.source", "csv");
}

bool SendHandsetFirmwareFile(SubEvent sub_event) {
  auto ind = NewSignal<HandsetFirmwareInd>(wire::Writer{}.text(kHandsetFirmwareUpload).view());
  ind->of_type_14 = sub_event == HANDSET_FIRMWARE_ind;
  SendSignal(std::move(ind), SUOTA_MANAGER_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, sub_event);
  return true;
}

// The import has an answer of its own, which comes after that of the upload.
bool ImportCaCertificates() {
  RunOnLoop([] {
    const ProcessScope scope{SYSTEM_OPTION_PROCESS_ID};
    handle_cert_import();
  });
  return true;
}

struct UploadType {
  uint16_t type;
  const char* path;
  mode_t mode;
  bool (*on_complete)() = nullptr;
};

// clang-format off
constexpr UploadType kUploadTypes[] = {
    { 1, "/tmp/rfp_runtime.bin",             kPublicFile},
    { 2, "/tmp/rfp_runtime.bin",             kPublicFile},
    { 3, kPhonebookUpload,                   kPublicFile, ImportPhonebook},
    { 4, kCaUploadPath,                      kPublicFile, ImportCaCertificates},
    { 6, "/tmp/boa/upload/firmware_rfp.bin", kPublicFile},
    { 7, "/tmp/user_import.csv",             kSecretFile},
    { 8, kHostCertificateUploadPath,         kSecretFile},
    { 9, kHostKeyUploadPath,                 kSecretFile},
    {10, "/tmp/boa/upload/tmp_config_file",  kSecretFile},
    {13, "/tmp/boa/upload/moh.wav",          kPublicFile},
    {14, kHandsetFirmwareUpload,             kPublicFile, [] { return SendHandsetFirmwareFile(HANDSET_FIRMWARE_ind); }},
    {15, kHandsetFirmwareUpload,             kPublicFile, [] { return SendHandsetFirmwareFile(HANDSET_FIRMWARE_ONLY_ind); }},
};
// clang-format on

struct UploadSession {
  uint32_t id = 0;
  uint32_t offset = 0;
  const UploadType* type = nullptr;
  Fd file;
  std::set<uint32_t> holes;  // offsets of the chunks that could not be written

  // An upload is written beside its file and takes its place only when whole, so that a failed or broken
  // upload leaves the earlier file in force.
  std::string draft_path() const { return std::string{type->path} + ".part"; }
} upload;

void SendUploadStatus(FileAck status, Request request) {
  if (OwnShelfOrMaster() != kMasterShelf) return;
  Tell(request.origin, UPLOAD_FILE_STATUS_CFM,
       wire::Writer{}.le32(upload.id).le32(upload.offset).u8(static_cast<uint8_t>(status)));
}

void Abandon() {
  if (upload.file) RemoveFile(upload.draft_path());
  upload.file.reset();
}

FileAck WriteChunk(ByteView data) {
  if (lseek(upload.file.get(), upload.offset, SEEK_SET) >= 0 && WriteAll(upload.file.get(), data)) {
    upload.holes.erase(upload.offset);
    return FileAck::kNext;
  }
  upload.holes.insert(upload.offset);
  return FileAck::kWriteFailed;
}

FileAck Complete() {
  const bool stored = upload.holes.empty() && rename(upload.draft_path().c_str(), upload.type->path) == 0;
  Abandon();
  return stored && (!upload.type->on_complete || upload.type->on_complete()) ? FileAck::kNext
                                                                             : FileAck::kWriteFailed;
}

}  // namespace

void UploadFileStart(Request request) {
  wire::Reader in{request.payload};
  const uint16_t type = in.le16();
  const uint32_t id = in.le32();
  if (!in.ok()) return SendUploadStatus(FileAck::kRefused, request);  // and the upload goes on
  Abandon();
  upload = {.id = id};
  for (const UploadType& known : kUploadTypes) {
    if (known.type == type) upload.type = &known;
  }
  if (upload.type)
    upload.file =
        Fd{open(upload.draft_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, upload.type->mode)};
  if (upload.file) fchmod(upload.file.get(), upload.type->mode);
  SendUploadStatus(upload.file ? FileAck::kReady : FileAck::kRefused, request);
}

void UploadFileData(Request request) {
  wire::Reader in{request.payload};
  const uint32_t id = in.le32();
  upload.offset = in.le32();
  const auto action = static_cast<FileChunk>(in.u8());
  if (!in.ok() || id != upload.id || !upload.file) return SendUploadStatus(FileAck::kRefused, request);
  switch (action) {
    case FileChunk::kData: return SendUploadStatus(WriteChunk(in.rest()), request);
    case FileChunk::kEnd: return SendUploadStatus(Complete(), request);
    case FileChunk::kAbort: Abandon(); return SendUploadStatus(FileAck::kAborted, request);
  }
}

}  // namespace admin
