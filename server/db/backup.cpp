// The archive is a signature, then {u8 file, be16 index, be16 length, record} for each record that is not
// empty, then the SHA-256 of all that.
#include "server/db/backup.h"

#include <numeric>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "server/admin/admin.h"
#include "server/db/data_cache.h"
#include "server/db/endpoints.h"
#include "server/db/state.h"

namespace db {
namespace {

constexpr std::string_view kSignature = "DECT users 1\n";
constexpr size_t kMaxArchiveSize = 4'000'000;
constexpr auto kPatience = 30s;  // with a client that has gone quiet

Bytes DigestOf(ByteView bytes) {
  qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kSha256);
  qcrypt_digest_update(digest, bytes);
  Bytes value(qcrypt::kSha256Size);
  qcrypt_digest_final(digest, value);
  return value;
}

Bytes Pack(const Image& image) {
  wire::Writer out;
  out.chars(kSignature);
  for (uint8_t file = 0; file < kFileCount; ++file) {
    for (uint16_t index = 1; index <= kPlaces; ++index) {
      if (image.files[file][index].empty()) continue;
      const Bytes record = EncodeTagRecord(image.files[file][index]);
      out.u8(file).be16(index).be16(static_cast<uint16_t>(record.size())).bytes(record);
    }
  }
  return out.bytes(DigestOf(out.view())).ToBytes();
}

std::optional<Image> Unpack(ByteView archive) {
  if (archive.size() < qcrypt::kSha256Size) return std::nullopt;
  const ByteView content = archive.first(archive.size() - qcrypt::kSha256Size);
  wire::Reader in{content};
  if (!qcrypt_equal(DigestOf(content), archive.last(qcrypt::kSha256Size)) ||
      wire::AsText(in.bytes(kSignature.size())) != kSignature) {
    return std::nullopt;
  }
  Image image;
  while (!in.empty()) {
    const uint8_t file = in.u8();
    const uint16_t index = in.be16();
    std::optional<TagRecord> record = DecodeTagRecord(in.bytes(in.be16()));
    if (!record || file >= kFileCount || index < 1 || index > kPlaces) return std::nullopt;
    image.files[file][index] = std::move(*record);
  }
  return image;
}

uint8_t SumOf(ByteView data) { return static_cast<uint8_t>(std::accumulate(data.begin(), data.end(), 0U)); }

Transfer& Begin(Transfer::Kind kind, const EmdOrigin& client) {
  Transfer& transfer = TheState().transfer.emplace(Transfer{kind, client});
  transfer.patience = NewTimeout([] { TheState().transfer.reset(); }, kPatience);
  return transfer;
}

// The transfer that the message belongs to, if any.
Transfer* Continue(Transfer::Kind kind, const EmdMessage& message) {
  std::optional<Transfer>& transfer = TheState().transfer;
  if (!transfer || transfer->kind != kind || transfer->client != message.origin) return nullptr;
  StartTimer(transfer->patience);
  return &*transfer;
}

void SendNextBlock(Transfer& transfer) {
  const ByteView rest = ByteView{transfer.archive}.subspan(transfer.position);
  // A block with a single byte of data would read as the end, so two are left for the last one.
  const size_t size =
      rest.size() == kMaxUserBlockData + 1 ? rest.size() - 2 : std::min(rest.size(), kMaxUserBlockData);
  const ByteView data = rest.first(size);
  SendEmd(transfer.client, EMD_FROM_APP_DB, UserDataEvent, EMD_USER_BLOCK_ind,
          wire::Writer{}.u8(data.empty() ? transfer.sum : SumOf(data)).bytes(data).view());
  transfer.position += size;
  transfer.sum += SumOf(data);
  if (data.empty()) TheState().transfer.reset();
}

void Acknowledge(const EmdMessage& message, DbStatus status) {
  SendEmdAnswer(message, EMD_FROM_APP_DB, EMD_USER_BLOCK_res, wire::BytesOf(status));
}

void RefuseRestore(const EmdMessage& message, DbStatus status, const char* cause) {
  LogMessage(kLogError, "Restore of the user database refused: %s", cause);
  Acknowledge(message, status);
}

void FinishRestore(const EmdMessage& message, ByteView archive) {
  QSFCPUIntensiveProcess();
  const std::optional<Image> image = Unpack(archive);
  if (!image) return RefuseRestore(message, DbStatus::kInvalidInput, "the file is damaged or no backup");
  int faults = 0;
  Tables tables = Tables::FromImage(*image, faults);
  if (faults > 0) return RefuseRestore(message, DbStatus::kInvalidInput, "it holds invalid users");
  State& state = TheState();
  if (!state.store.Replace(tables.ToImage()))
    return RefuseRestore(message, DbStatus::kOutOfMemory, "cannot write");

  state.tables = std::move(tables);
  state.activity.assign(state.activity.size(), {});
  PrepareDataCache();
  Acknowledge(message, DbStatus::kOk);
  ResyncEndpoints();
  RequestSystemRestart("User database restored");
}

}  // namespace

void OnBackup(const EmdMessage& request) {
  QSFCPUIntensiveProcess();
  Transfer& transfer = Begin(Transfer::kBackup, request.origin);
  transfer.archive = Pack(TheTables().ToImage());
  SendNextBlock(transfer);
}

void OnBackupBlockTaken(const EmdMessage& response) {
  Transfer* transfer = Continue(Transfer::kBackup, response);
  if (!transfer) return;  // a reader may acknowledge the closing block too
  const auto* status = wire::View<DbStatus>(response.payload);
  if (status && *status == DbStatus::kOk) return SendNextBlock(*transfer);
  LogMessage(kLogError, "Backup of the user database given up by its reader");
  TheState().transfer.reset();
}

void OnRestore(const EmdMessage& request) {
  Begin(Transfer::kRestore, request.origin);
  Acknowledge(request, DbStatus::kOk);
}

void OnRestoreBlock(const EmdMessage& block) {
  Transfer* transfer = Continue(Transfer::kRestore, block);
  if (!transfer) return RefuseRestore(block, DbStatus::kTimeout, "none is under way");
  wire::Reader in{block.payload};
  const uint8_t sum = in.u8();
  const ByteView data = in.rest();
  const bool is_sound = in.ok() && sum == (data.empty() ? transfer->sum : SumOf(data)) &&
                        transfer->archive.size() + data.size() <= kMaxArchiveSize;
  if (is_sound && !data.empty()) {
    transfer->archive.insert(transfer->archive.end(), data.begin(), data.end());
    transfer->sum += sum;
    return Acknowledge(block, DbStatus::kOk);
  }
  const Bytes archive = std::move(transfer->archive);
  TheState().transfer.reset();
  if (!is_sound) return RefuseRestore(block, DbStatus::kInvalidInput, "a wrong checksum, or too much data");
  FinishRestore(block, archive);
}

}  // namespace db
