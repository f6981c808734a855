// Maintenance: the server's log files collected into the download folder, packet captures, the inventory,
// the restart, the web password, configuration and music-on-hold files, and the liveness checks.
#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

constexpr uint8_t kSystemLogs_req = 0xA0, kSystemLogs_cfm = 0xA1, kSystemLogsProgress_ind = 0xA2;
constexpr uint8_t kLogFileStart_ind = 0xA3, kLogFileData_ind = 0xA4, kLogFile_res = 0xA5;
constexpr uint8_t kSendFile = 3, kDataReceived = 5, kStopCollection = 7;
constexpr uint8_t kDataPiece = 1, kLastPiece = 2;
constexpr size_t kLogFileSlots = 50;
constexpr size_t kWarningsFile = 14;  // the fifteenth file collected
// The page polls these two at any moment: each is replaced whole, so that no poll finds one half written.
constexpr char kStatusFile[] = "/tmp/getlogsstatus";
constexpr char kResultFile[] = "/tmp/getlogsresult";
constexpr char kTraceFile[] = "/tmp/vxrtrace.tmp";
constexpr char kUploadFolder[] = "/var/www/boa/html/upload/";
constexpr char kPasswordFile[] = "/var/www/boa/.htpasswd";
constexpr size_t kWebPasswordLimit = 63;
// An archive that the download folder has no room for fails as a log file does that it has no room for: the
// page knows that text, and the server is not to blame.
constexpr char kArchiveFailure[] = "{\"error\": \"error_system_log_file_start\"}\n";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

struct LogFileSlot {
  std::unique_ptr<FILE, FileCloser> file;
  uint32_t number = 0;
  std::string name;
  int state = 0;  // 0 new, 1 receiving, 2 complete
};

struct SystemLogCollection {
  std::array<LogFileSlot, kLogFileSlots> slots;
  size_t used = 0;
  uint32_t bytes = 0;     // of the current file
  uint32_t messages = 0;  // data messages of the current file
  uint32_t last_total = 0;
  uint8_t request = 0;
  uint32_t archive = 0;  // kept across requests
};

SystemLogCollection& Logs() {
  static SystemLogCollection logs;
  return logs;
}

ssize_t SendSystemLogReq(uint32_t file, uint32_t offset, uint8_t action) {
  wire::Writer out;
  out.le32(file).le32(offset).u8(action);
  return SendEmd(kSystemOptionsEvent, kLogFile_res, out.view());
}

void Fault(int value, int line) {
  std::printf("FailDefault %d in File: %s Line: %d\n", value, "system", line);
}

// The server names the files; a name that is no plain file name would write elsewhere.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool StartLogFile(LogFileSlot& slot) {
  if (slot.state != 0) {
    Fault(slot.state, 1295);
    return false;
  }
  if (IsPlainName(slot.name))
    slot.file.reset(std::fopen((std::string{kDownloadFolder} + slot.name).c_str(), "wb"));
  if (!slot.file) {
    std::printf("Assert %s in File: %s Line: %d\n", "p->file", "system", 1277);
    return false;
  }
  if (SendSystemLogReq(slot.number, 0, kSendFile) <= 0) return false;
  Logs().bytes = 0;
  Logs().messages = 0;
  slot.state = 1;
  return true;
}

bool TakeLogData(LogFileSlot& slot, const Payload& p, ByteView data) {
  if (slot.state != 1) {
    Fault(slot.state, 1344);
    return false;
  }
  SystemLogCollection& logs = Logs();
  const uint32_t offset = p.le32(4);
  if (SendSystemLogReq(slot.number, offset, kDataReceived) <= 0) {
    slot.file.reset();
    return false;
  }
  switch (p.u8(8)) {
    case kDataPiece:
      if (data.empty()) {
        std::printf("Assert %s in File: %s Line: %d\n", "cgi.systemlog.logFiledataLength > 0", "system",
                    1313);
      } else if (std::fwrite(data.data(), 1, data.size(), slot.file.get()) != data.size()) {
        slot.file.reset();  // as on a full disk: a file cut short is no log
        return false;
      }
      logs.bytes = offset + static_cast<uint32_t>(data.size());
      if (logs.messages++ % 6 == 0) ReplaceFile(kStatusFile, Format("Progress: %u", logs.bytes));
      return true;
    case kLastPiece:
      // What is still buffered may not fit either.
      if (std::fclose(slot.file.release()) != 0) return false;
      slot.state = 2;
      return true;
    default:
      slot.file.reset();
      Fault(p.u8(8), 1332);
      return false;
  }
}

std::string ArchivePath(uint32_t counter) {
  return Format("%sservicereportfiles_%u.tar.gz", kDownloadFolder, counter);
}

// The result first: a page that reads "Done" reads the result next.
void WriteResult(const std::string& result) {
  ReplaceFile(kResultFile, result);
  ReplaceFile(kStatusFile, "Done");
}

ChildProcess archiving;

// tar fails, as on a full disk: an archive cut short is not offered.
void ArchiveFailed() {
  LogMessage(kLogError, "%s - tar failed", "GetSystemLogs");
  std::remove(ArchivePath(Logs().archive).c_str());
  WriteResult(kArchiveFailure);
}

void OnArchived(uint32_t archive, int status) {
  SystemLogCollection& logs = Logs();
  if (logs.archive != archive) return;  // a later collection has begun
  if (status != 0) return ArchiveFailed();
  const std::string folder = kDownloadFolder;
  if (logs.used > kWarningsFile) {
    std::rename((folder + logs.slots[kWarningsFile].name).c_str(), (folder + "warnings.txt").c_str());
  }
  WriteResult(Format(
      "{\"error\": \"none\", \"fileName\": \"servicereportfiles_%u.tar.gz\", \"status\":\"Done\"}", archive));
}

// The archive is packed beside the loop; the page sees "Done" once it is whole.
void StartArchive() {
  SystemLogCollection& logs = Logs();
  std::remove(ArchivePath(logs.archive).c_str());
  const uint32_t archive = ++logs.archive;
  // The names follow "--": one that begins with a dash is a name all the same.
  Arguments arguments{"-czf", ArchivePath(archive), "-C", kDownloadFolder, "--"};
  for (size_t i = 0; i < logs.used; ++i) arguments.push_back(logs.slots[i].name);
  archiving = ChildProcess::Start("tar", arguments, [archive](int status) { OnArchived(archive, status); });
  if (!archiving.running()) ArchiveFailed();
}

// The result goes to the status files, which the page reads; nothing into the exchange file.
int Finish(bool success, const std::string& failure = "") {
  SystemLogCollection& logs = Logs();
  for (LogFileSlot& slot : logs.slots) slot.file.reset();
  State().cgi.output.clear();
  if (success && logs.request == 0) {
    StartArchive();
  } else if (success) {
    WriteResult(Format("{\"error\": \"none\", \"fileName\": \"%s\", \"status\":\"Done\"}",
                       logs.used > 0 ? logs.slots[0].name.c_str() : ""));
  } else {
    WriteResult(failure);
  }
  return CGI_CFM_ABORT;
}

LogFileSlot* FindSlot(uint32_t number) {
  SystemLogCollection& logs = Logs();
  for (size_t i = 0; i < logs.used; ++i) {
    if (logs.slots[i].number == number) return &logs.slots[i];
  }
  return nullptr;
}

// --- The password of the web pages.

std::string FirstLine(const char* path, bool& opened) {
  std::ifstream file{path};
  opened = static_cast<bool>(file);
  std::string line;
  std::getline(file, line);
  line = line.substr(0, std::min(line.find_first_of("\r\n"), size_t{126}));
  return line;
}

std::string PasswordAnswer(const char* error) { return Format("{\"error\": \"%s\"}\n", error); }

// --- Configuration and music-on-hold files.

bool OnShelfOne() { return State().shelf_valid && State().own_shelf == 1; }

bool IsInUploadFolder(const std::string& path) {
  if (!path.starts_with(kUploadFolder) || path.size() == std::size(kUploadFolder) - 1) return false;
  for (std::string_view rest{path}; !rest.empty();) {
    const size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return true;
}

int UploadOrRename(uint16_t type, const std::string& path, const char* renamed) {
  if (OnShelfOne()) {
    std::rename(path.c_str(), renamed);
    State().cgi.output = ErrorText("none");
    return CGI_REQ_DONE;
  }
  return StartFileUpload(type, path) == 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

std::string AdminStatus(uint8_t value, const char* failure) {
  return Format("{\"error\":\"%s\"}", value ? failure : "none");
}

const char* RestoreStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1: return "Unsupported config id";
    case 2: return "Invalid file path";
    case 3: return "Invalid format";
    case 4: return "Could't merge config file";
    default: return "Unknown Status Code";
  }
}

const char* InventoryStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1: return "Invalid type";
    case 2: return "Timeout";
    case 3: return "Already pending";
    case 255: return "Internal error";
    default: return "Unknown";
  }
}

// clang-format off
const SimpleCommand kRows[] = {
    {"pcapsetup", kAdminOptionsEvent, 0x4A, [](wire::Writer& out) {
       out.u8(Byte(1)).le16(static_cast<uint16_t>(Number(3)));
       if (Byte(1) == 1) {
         out.text(ParamCut(2, 200));
       } else {
         out.u8(0);
       }
       return true; },
     kAdminOptionsEvent, 0x4B, [](const Payload& p) { return AdminStatus(p.u8(1), "pcap setup failed"); }, 2},
    {"pcapzipfiles", kAdminOptionsEvent, 0x4C, nullptr, kAdminOptionsEvent, 0x4D,
     [](const Payload& p) { return AdminStatus(p.u8(0), "no pcap files"); }, 1},
    {"getinventory", kAdminOptionsEvent, 0x6E, [](wire::Writer& out) { out.u8(Byte(1)); return true; },
     kAdminOptionsEvent, 0x6F, [](const Payload& p) { return ErrorText(InventoryStatusText(p.u8(0))); }, 1},
    {"restoreconfigfile", kAdminOptionsEvent, 0x4E, [](wire::Writer& out) {
       out.u8(Byte(1)).text("/var/www/boa/html/upload/tmp_config_file");
       return true; },
     kAdminOptionsEvent, 0x4F, [](const Payload& p) {
       return Format("{\"error\":\"%s\"}", RestoreStatusText(p.u8(0))); }, 1},
    {"mohnewfile", kSipEvent, 0x24, [](wire::Writer& out) { out.u8(Byte(1)).text(Param(2)); return true; },
     kSipEvent, 0x25, [](const Payload& p) {
       const uint8_t status = p.u8(0);
       const char* text = status == 0 ? "none" : status == 1 ? "Music-on-Hold is not a wav file"
                        : status == 2 ? "Invalid Music-on-Hold file format" : "Unknown Error.";
       return Format("{\"error\":\"%s\"}", text); }},
    {"uploadFileStatusReq", kSystemOptionsEvent, 0xD4, [](wire::Writer& out) { out.u8(Byte(1)); return true; },
     kSystemOptionsEvent, 0xD5, [](const Payload& p) {
       return Format("{\"error\": \"none\", \"HandsetType\":\"%d\", \"Error\":\"%d\", \"StatusText\":\"%s\"}",
                     p.u8(0), p.u8(1), p.text_at(2, 100).c_str()); }},
};
// clang-format on

}  // namespace

std::span<const SimpleCommand> MaintenanceRows() { return kRows; }

int GetSystemLogsReq() {
  archiving = ChildProcess{};  // an archive of the collection before has nothing more to tell
  EmptyDownloadFolder();
  WriteFile(kTraceFile, "");
  SystemLogCollection& logs = Logs();
  const uint32_t archive = logs.archive;
  for (LogFileSlot& slot : logs.slots) slot = LogFileSlot{};
  logs = SystemLogCollection{};
  logs.archive = archive;
  logs.request = Byte(1);
  wire::Writer out;
  if (logs.request != 0) out.u8(logs.request);
  if (SendEmd(kSystemOptionsEvent, kSystemLogs_req, out.view()) <= 0) {
    State().cgi.output = SendFailure("error_requesting_user_data_restore");
    ReplaceFile(kResultFile, State().cgi.output);
    ReplaceFile(kStatusFile, "Done");
    return CGI_REQ_ANSWER_WAIT;
  }
  State().cgi.output = "{\"error\": \"none\"}\n";
  ReplaceFile(kStatusFile, "Processing");
  return CGI_REQ_ANSWER_WAIT;  // answered; the file messages follow
}

int GetSystemLogsCfm(const EmdFrame& message) {
  const Payload p{message.payload};
  SystemLogCollection& logs = Logs();
  if (message.event != kSystemOptionsEvent) return CGI_CFM_NOT_MINE;
  switch (message.sub_event) {
    case kLogFileStart_ind: {
      if (logs.used >= kLogFileSlots) return Finish(false, "{\"error\": \"error_too_many_files\"}\n");
      LogFileSlot& slot = logs.slots[logs.used++];
      slot.number = p.le32(0);
      slot.name = p.text_at(4, 256);
      LogMessage(kLogDebug,
                 "Getting system logs: GetSystemLogFileStart fileCount: %d fileName: %s fileNumber: %d",
                 static_cast<int>(logs.used), slot.name.c_str(), static_cast<int>(slot.number));
      return StartLogFile(slot) ? CGI_CFM_MORE
                                : Finish(false, "{\"error\": \"error_system_log_file_start\"}\n");
    }
    case kLogFileData_ind: {
      LogFileSlot* slot = FindSlot(p.le32(0));
      if (!slot) return Finish(false, "{\"error\": \"error_get_system_log_file_data\"}\n");
      const ByteView data = p.size() > 9 ? message.payload.subspan(9) : ByteView{};
      return TakeLogData(*slot, p, data) ? CGI_CFM_MORE
                                         : Finish(false, "{\"error\": \"error_system_log_file_start\"}\n");
    }
    case kSystemLogsProgress_ind:
      if (p.le32(0) != logs.last_total)
        AppendToFile(kTraceFile, Format("%u bytes collected&#10;", p.le32(0)));
      logs.last_total = p.le32(0);
      return CGI_CFM_NOT_MINE;
    case kSystemLogs_cfm:
      return p.u8(0) == 1 ? Finish(true) : Finish(false, "{\"error\": \"error_system_log_cfm\"}\n");
    default: return CGI_CFM_NOT_MINE;
  }
}

int TGetSystemLogsReq() {
  if (SendSystemLogReq(0, 0, kStopCollection) <= 0) return CGI_REQ_SEND_ERROR;
  State().cgi.output = "{\"error\":\"none\", \"status\":\"Terminated\"}";
  return CGI_REQ_DONE;
}

int RestartReq() {
  const uint8_t payload[] = {Byte(1)};
  return AnswerSent(SendEmd(kSystemOptionsEvent, 0x31, payload), "error_requesting_system_restart");
}

int ChangeBoaPassReq() {
  std::string& output = State().cgi.output;
  // A password is never cut: a cut one would be stored as another than the administrator typed.
  if (Param(1).size() > kWebPasswordLimit || Param(2).size() > kWebPasswordLimit) return CGI_REQ_BAD_ARGUMENT;
  const std::string& current = Param(1);
  const std::string& next = Param(2);
  output = PasswordAnswer("Password Too Short");
  if (next.size() < 2) return CGI_REQ_DONE;
  bool opened = false;
  const std::string line = FirstLine(kPasswordFile, opened);
  output = PasswordAnswer("Open Password File Fail");
  if (!opened) return CGI_REQ_DONE;
  const size_t colon = line.find(':');
  const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
  // The stored hash is its own salt, whichever method made it.
  const char* checked = hash.empty() ? nullptr : crypt(current.c_str(), hash.c_str());
  output = PasswordAnswer("Bad Password");
  if (!checked || hash != checked) return CGI_REQ_DONE;
  const char* salt = crypt_gensalt("$6$", 0, nullptr, 0);
  const char* made = salt ? crypt(next.c_str(), salt) : nullptr;
  output = PasswordAnswer("Open Password File Fail");
  if (!made || made[0] == '*' || !ReplaceFile(kPasswordFile, std::string{"admin:"} + made, kSecretFile))
    return CGI_REQ_DONE;
  output = ErrorText("none");
  return CGI_REQ_DONE;
}

int IsServerReadyReq() {
  const Daemon& daemon = State();
  State().cgi.output =
      Format("{\"error\":\"none\", \"ready\":\"%d\"}", daemon.shelf_valid && daemon.telnet ? 1 : 0);
  return CGI_REQ_DONE;
}

int IAmAliveReq() {
  State().cgi.output = "{\"error\":\"none\"}";
  return CGI_REQ_DONE;
}

int UploadConfigFileReq() {
  return UploadOrRename(10, "/var/www/boa/html/upload/configfile",
                        "/var/www/boa/html/upload/tmp_config_file");
}

int MohUploadFileReq() {
  if (!IsInUploadFolder(Param(1))) return CGI_REQ_BAD_ARGUMENT;
  return UploadOrRename(13, Param(1), "/var/www/boa/html/upload//moh.wav");
}

}  // namespace webmgr
