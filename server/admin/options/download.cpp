// Files that the operations side fetches, one chunk for each acknowledgement.
#include <fcntl.h>
#include <sys/stat.h>

#include "lib/platform/fd.h"
#include "lib/qsf/file.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/requests.h"

namespace admin {
namespace {

constexpr uint32_t kFileNumber = 0x9999;
constexpr size_t kChunkSize = 950;

// By kind, from 1.
constexpr const char* kPaths[] = {kActiveCaBundlePath, "/tmp/user_export.csv", "/tmp/tcpdump/tcpdump.tar.gz",
                                  "/tmp/inventory.csv", "/tmp/rfps.xml"};

struct FileTransfer {
  enum State { kPrepared, kSending, kLastChunkSent, kFinished };

  State state = kPrepared;
  uint32_t number = 0;
  EmdOrigin client;
  Fd file;
  uint64_t size = 0;
  uint32_t offset = 0;
} transfer;

void SendFileStatus(DownloadStatus status) {
  if (OwnShelfOrMaster() == kMasterShelf)
    Tell(transfer.client, FILE_DOWNLOAD_CFM, wire::Writer{}.u8(static_cast<uint8_t>(status)));
}

void SendFileChunk(FileChunk code, ByteView data = {}) {
  Tell(transfer.client, FILE_DATA_IND,
       wire::Writer{}.le32(transfer.number).le32(transfer.offset).u8(static_cast<uint8_t>(code)).bytes(data));
}

void Finish() {
  transfer.file.reset();
  transfer.state = FileTransfer::kFinished;
}

void SendData() {
  Octets<kChunkSize> chunk;
  const ssize_t size = read(transfer.file.get(), chunk.data(), chunk.size());
  if (size < 0) {
    Finish();
    return SendFileStatus(DownloadStatus::kNoSuchFile);
  }
  transfer.offset += size;
  if (size == 0 || transfer.offset >= transfer.size) transfer.state = FileTransfer::kLastChunkSent;
  SendFileChunk(FileChunk::kData, ByteView{chunk}.first(size));
}

void SendNext() {
  switch (transfer.state) {
    case FileTransfer::kSending: return SendData();
    case FileTransfer::kLastChunkSent: Finish(); return SendFileChunk(FileChunk::kEnd);
    default: return SendFileStatus(DownloadStatus::kNoTransfer);
  }
}

}  // namespace

void preparefile(Request request) {
  if (request.payload.empty()) {  // the transfer goes on
    if (OwnShelfOrMaster() == kMasterShelf)
      Answer(request, wire::Writer{}.u8(static_cast<uint8_t>(DownloadStatus::kNoSuchFile)));
    return;
  }
  const size_t index = request.payload[0] - size_t{1};
  transfer = {.number = kFileNumber, .client = request.origin};
  if (index < std::size(kPaths)) transfer.file = Fd{open(kPaths[index], O_RDONLY | O_CLOEXEC)};
  if (!transfer.file) return SendFileStatus(DownloadStatus::kNoSuchFile);
  const std::string path = kPaths[index];
  struct stat status {};
  if (fstat(transfer.file.get(), &status) == 0) {
    transfer.size = status.st_size;
  } else {
    transfer.file.reset();
    LogMessage(kLogDebug, "%s file closed unexpected", __func__);
  }
  Tell(transfer.client, FILE_INFO_IND,
       wire::Writer{}.le32(transfer.number).text(path.substr(path.rfind('/') + 1)));
}

void handle_log_file_res(Request request) {
  wire::Reader in{request.payload};
  const uint32_t number = in.le32();
  in.skip(sizeof(le32));  // the offset, which the transfer knows better
  const auto code = static_cast<FileAck>(in.u8());
  if (!in.ok()) return LogMalformedEmd(request);
  if (number != transfer.number)
    return LogMessage(kLogDebug, "%s wrong file number expected %x got %x", __func__, transfer.number,
                      number);
  if (code == FileAck::kAborted) transfer = {};
  if (code == FileAck::kReady && transfer.file) transfer.state = FileTransfer::kSending;
  if (code == FileAck::kReady || code == FileAck::kNext) SendNext();
}

}  // namespace admin
