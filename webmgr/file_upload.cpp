#include "webmgr/file_upload.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "webmgr/emd_payload.h"

namespace webmgr {
namespace {

constexpr uint8_t kUploadStart_req = 0xA7, kUploadPiece_req = 0xA8, kUploadStatus_cfm = 0xA9;
constexpr uint8_t kPieceData = 1, kPieceEnd = 2;
constexpr uint8_t kReadyToReceive = 3, kPieceAccepted = 5;
constexpr size_t kStatusOffset = 8;
constexpr size_t kPieceSize = 1000;
constexpr uint32_t kTransferId = 1;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

struct Upload {
  std::unique_ptr<FILE, FileCloser> file;
  std::string path;
  uint32_t offset = 0;
  bool end_sent = false;
  int state = 0;  // 0: waiting for "ready", 1: sending pieces
};

Upload& Current() {
  static Upload upload;
  return upload;
}

ssize_t SendPiece(uint8_t kind, ByteView data) {
  Upload& upload = Current();
  wire::Writer out;
  out.le32(kTransferId).le32(upload.offset).u8(kind).bytes(data);
  return SendEmd(kSystemOptionsEvent, kUploadPiece_req, out.view());
}

// The next piece, or the end piece once the file is all sent.
ssize_t SendFileChunk() {
  Upload& upload = Current();
  if (!upload.file) return -1;
  uint8_t piece[kPieceSize];
  const size_t got = std::fread(piece, 1, sizeof(piece), upload.file.get());
  if (std::ferror(upload.file.get())) return -1;
  if (got == 0) {
    upload.file.reset();
    upload.end_sent = true;
    return SendPiece(kPieceEnd, {});
  }
  const ssize_t sent = SendPiece(kPieceData, {piece, got});
  upload.offset += static_cast<uint32_t>(got);
  return sent;
}

// Every answer ends the upload, and the uploaded file goes with it.
int Finish(const std::string& answer) {
  Upload& upload = Current();
  upload.file.reset();
  if (!upload.path.empty()) unlink(upload.path.c_str());
  upload.path.clear();
  State().cgi.output = answer;
  return CGI_CFM_DONE;
}

int NextPiece() {
  return SendFileChunk() > 0 ? CGI_CFM_MORE : Finish("{\"error\": \"error_encountered_to_load_file\"}");
}

}  // namespace

int StartFileUpload(uint16_t file_type, const std::string& path) {
  Upload& upload = Current();
  upload = Upload{};
  upload.file.reset(std::fopen(path.c_str(), "rb"));
  if (!upload.file) return -1;
  upload.path = path;
  wire::Writer out;
  out.le16(file_type).le32(kTransferId);
  if (SendEmd(kSystemOptionsEvent, kUploadStart_req, out.view()) > 0) return 0;
  const int error = errno;
  upload.file.reset();
  errno = error;
  return -1;
}

int FileUploadCfm(const EmdFrame& message) {
  if (message.event != kSystemOptionsEvent || message.sub_event != kUploadStatus_cfm) return CGI_CFM_NOT_MINE;
  Upload& upload = Current();
  if (message.payload.size() <= kStatusOffset) return CGI_CFM_NOT_MINE;
  const uint8_t status = message.payload[kStatusOffset];
  const uint8_t expected = upload.state == 0 ? kReadyToReceive : kPieceAccepted;
  if (status != expected) {
    return Finish(Format("{\"error\": \"error_encountered_starting_to_load_file: %d\"}", status));
  }
  if (upload.state == 0) {
    upload.state = 1;
    return NextPiece();
  }
  if (upload.end_sent) return Finish("{\"error\": \"none\"}");
  return NextPiece();
}

}  // namespace webmgr
