// The user database as one binary file: the backup is read block by block into the side file that the CGI
// program downloads, and a restore sends an uploaded file back the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/qsf/file.h"

#include "webmgr/commands.h"
#include "webmgr/emd_payload.h"

namespace webmgr {
namespace {

constexpr uint8_t kBackupStart_req = 0x36, kRestoreStart_req = 0x37;
constexpr uint8_t kUserBlock = 0x38, kUserBlockAck = 0x39;
constexpr size_t kBackupLimit = 4000000;
constexpr size_t kRestoreBlock = 999;
constexpr char kRestoreFile[] = "/var/www/boa/html/upload/userregistrations";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct Transfer {
  File file;
  size_t count = 0;
  bool more = true;
  uint8_t checksum = 0;
  int step = 0;
};

Transfer& Current() {
  static Transfer transfer;
  return transfer;
}

bool IsUserData(const EmdFrame& message, uint8_t sub_event) {
  return message.event == kUserDataEvent && message.sub_event == sub_event;
}

// The backup holds every SIP password and access code in clear: only the owner may read the side file,
// also when a file of that name was left by someone else's hand. Such a file is never written into, as its
// owner could read it whatever its mode: the side file is made afresh, or not at all.
File OpenBackupFile() {
  RemoveFile(kUserBackupFile);
  const int fd = open(kUserBackupFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kSecretFile);
  if (fd < 0) {
    LogMessage(kLogError, "WEB: cannot make the user backup's side file: %s", std::strerror(errno));
    return File{};
  }
  if (fchmod(fd, kSecretFile) != 0) {
    close(fd);
    return File{};
  }
  File file{fdopen(fd, "w")};
  if (!file) close(fd);
  return file;
}

uint8_t SumOf(ByteView bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

}  // namespace

int UserBackupReadReq() {
  Transfer& transfer = Current();
  transfer = Transfer{};
  State().cgi.side_file = true;
  transfer.file = OpenBackupFile();
  if (SendEmd(kUserDataEvent, kBackupStart_req) > 0) return CGI_REQ_SENT;
  transfer.file.reset();
  RemoveFile(kUserBackupFile);
  return CGI_REQ_SEND_ERROR;
}

int UserBackupReadCfm(const EmdFrame& message) {
  if (!IsUserData(message, kUserBlock)) return CGI_CFM_NOT_MINE;
  Transfer& transfer = Current();
  if (message.payload.size() <= 2) {
    transfer.file.reset();
    State().cgi.binary_answer = true;
    return CGI_CFM_DONE;
  }
  transfer.count += message.payload.size() - 1;
  const uint8_t ack[] = {0};
  if (transfer.count >= kBackupLimit || !transfer.file || SendEmd(kUserDataEvent, kUserBlockAck, ack) <= 0) {
    transfer.file.reset();
    RemoveFile(kUserBackupFile);
    return CGI_CFM_ABORT;  // the CGI program's wait runs out: a cut backup is never served
  }
  const ByteView data = message.payload.subspan(1);  // behind the checksum byte
  std::fwrite(data.data(), 1, data.size(), transfer.file.get());
  return CGI_CFM_MORE;
}

int UserRestoreReq() {
  Transfer& transfer = Current();
  transfer = Transfer{};
  transfer.file.reset(std::fopen(kRestoreFile, "rb"));
  if (!transfer.file) {
    State().cgi.output = "{\"error\": \"error_fopen_user_restore_file\"}\n";
    return CGI_REQ_DONE;
  }
  return SendEmd(kUserDataEvent, kRestoreStart_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int UserRestoreCfm(const EmdFrame& message) {
  if (!IsUserData(message, kUserBlockAck)) return CGI_CFM_NOT_MINE;
  Transfer& transfer = Current();
  if (message.payload.empty() || message.payload[0] != 0) {
    transfer.file.reset();
    State().cgi.output = "{\"error\": \"error_receiving_user_data_restore_confirmation\"}\n";
    return CGI_CFM_DONE;
  }
  if (transfer.more && transfer.file) {
    uint8_t block[1 + kRestoreBlock];
    const size_t got = std::fread(block + 1, 1, kRestoreBlock, transfer.file.get());
    if (got < kRestoreBlock) transfer.more = false;
    if (got > 0) {
      block[0] = SumOf({block + 1, got});
      transfer.checksum = static_cast<uint8_t>(transfer.checksum + block[0]);
      if (SendEmd(kUserDataEvent, kUserBlock, {block, got + 1}) <= 0) transfer.file.reset();
      return CGI_CFM_MORE;
    }
  }
  if (transfer.step == 0) {
    transfer.step = 1;
    const uint8_t closing[] = {transfer.checksum};
    if (SendEmd(kUserDataEvent, kUserBlock, closing) <= 0) transfer.file.reset();
    return CGI_CFM_MORE;
  }
  transfer.file.reset();
  State().cgi.output = "{\"error\": \"none\"}\n";
  return CGI_CFM_DONE;
}

}  // namespace webmgr
