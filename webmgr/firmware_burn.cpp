// The system firmware into the flash: sent to the server in packets on a system of several shelves, or
// burned here by the burn script; and the engineering reboot and remote access.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/qsf/log.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kFirmwareStart_req = 0x2C, kFirmwarePacket_cfm = 0x62, kFirmwarePacket_req = 0x63;
constexpr uint8_t kFirmwareBurn_req = 0x68, kFirmwareProgress_ind = 0xD3;
constexpr uint8_t kRemoteAccess_req = 0x6C, kRemoteAccess_cfm = 0x6D;
constexpr char kFlashFile[] = "/tmp/flashfile";
constexpr char kBurnImage[] = "/tmp/vxr5400-flash.bin";
constexpr char kBurnStarted[] = "/tmp/image_burning_started";
constexpr char kBurnScript[] = "/usr/sbin/vxr5400_bin_burn_reboot.sh";
constexpr char kDropbear[] = "/etc/init.d/dropbear";
constexpr char kDropbearPid[] = "/var/run/dropbear.pid";
constexpr size_t kPacketSize = 1000;
constexpr uint32_t kPacketsPerChunk = 100;
constexpr size_t kEntryRoom = 512;  // an entry needs no more
constexpr auto kSshAccessTime = 60000ms;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

struct FlashLoad {
  std::unique_ptr<FILE, FileCloser> image;
  uint8_t checksum = 0;  // of all packets sent
  bool end_sent = false;
  uint32_t packets = 0;  // of the current chunk
};

FlashLoad& Load() {
  static FlashLoad load;
  return load;
}

// The progress entries, kept apart from the answers of other commands until a status command hands them out.
struct Progress {
  std::string text;
  int entries = 0;
};

Progress& Entries() {
  static Progress progress;
  return progress;
}

void AddEntry(const std::string& entry) {
  Progress& progress = Entries();
  progress.text += progress.entries++ == 0 ? "{\"error\":\"none\",\"status\": [" : ",";
  progress.text += entry;
}

int HandOutProgress(int result) {
  Progress& progress = Entries();
  State().cgi.output = progress.entries > 0 ? progress.text + "]}" : "{\"error\":\"none\",\"status\": []}";
  progress = Progress{};
  return result;
}

bool FileExists(const char* path) { return access(path, F_OK) == 0; }

ssize_t SendFlashPacket() {
  FlashLoad& load = Load();
  uint8_t data[kPacketSize];
  const size_t got = std::fread(data, 1, sizeof(data), load.image.get());
  if (got == 0) {
    load.end_sent = true;
    const uint8_t end[] = {0};
    return SendEmd(kSystemOptionsEvent, kFirmwarePacket_req, end);
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < got; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  load.checksum = static_cast<uint8_t>(load.checksum + sum);
  ++load.packets;
  wire::Writer out;
  out.u8(sum).bytes({data, got});
  return SendEmd(kSystemOptionsEvent, kFirmwarePacket_req, out.view());
}

std::string WriteFlashError() {
  return Format("{\"error\": \"error_requesting_write_flash: %s\"}\n", SystemError().c_str());
}

// --- The burn script.

struct BurnChild {
  ChildProcess child;
  Fd output;
  IoHandler watch;
  std::string line;
  bool reported = false;  // an identical image or a finished update was reported
};

BurnChild& Burn() {
  static BurnChild burn;
  return burn;
}

uint8_t StatusOfStep(std::string_view text) {
  BurnChild& burn = Burn();
  if (text.starts_with("Identical")) {
    LogMessage(kLogNotice, "Firmware update skipped - firmware identical to current");
    burn.reported = true;
    return 2;
  }
  if (text.starts_with("Verifying")) return 3;
  if (text.starts_with("Erasing")) return 4;
  if (text.starts_with("Writing")) return 5;
  if (text.starts_with("Done")) {
    if (burn.reported) return 7;
    LogMessage(kLogNotice, "Firmware updated");
    burn.reported = true;
    return 6;
  }
  return 7;
}

void AddBurnProgress(int status, int percent, std::string_view description) {
  AddEntry(Format("{\"status\": \"%d\",\"persent\": \"%d\",\"desc\": \"%s\"}", status, percent,
                  HtmlEscaped(description).c_str()));
}

void ProcessBurnLine(std::string_view line) {
  if (const size_t fail = line.find("Fail: "); fail != std::string_view::npos) {
    const std::string text{line.substr(fail + 6)};
    AddBurnProgress(1, 0, text);
    LogMessage(kLogCritical, "Firmware update failed: %s", text.c_str());
    return;
  }
  // "<percent>% <text>"
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits || i + 2 > line.size() || line[i] != '%' || line[i + 1] != ' ' || i + 2 == line.size())
    return;
  const int percent = static_cast<int>(LeadingNumber(line.substr(digits, i - digits))) & 0xFF;
  AddBurnProgress(StatusOfStep(line.substr(i + 2)), percent, "");
}

void OnBurnOutput(uint32_t) {
  BurnChild& burn = Burn();
  bool ended = false;
  for (;;) {
    char buffer[128];
    const ssize_t got = read(burn.output.get(), buffer, sizeof(buffer));
    if (got > 0) {
      burn.line.append(buffer, static_cast<size_t>(got));
      continue;
    }
    ended = got == 0 || errno != EAGAIN;
    break;
  }
  // A line ends at a carriage return, else at a line feed; one that is still being written waits for the
  // rest unless no more can come or it fills the line buffer.
  for (;;) {
    if (!burn.line.empty() && burn.line[0] == '\r') burn.line.erase(0, 1);
    if (burn.line.empty()) break;
    size_t end = burn.line.find('\r');
    if (end == std::string::npos) end = burn.line.find('\n');
    if (end == std::string::npos) {
      if (!ended && burn.line.size() < 127) break;
      end = std::min<size_t>(burn.line.size(), 127);
    }
    std::string line = burn.line.substr(0, end);
    burn.line.erase(0, std::min(end + 1, burn.line.size()));
    while (!line.empty() && line.back() == '\n') line.pop_back();
    while (!line.empty() && line.front() == '\n') line.erase(0, 1);
    if (!line.empty()) ProcessBurnLine(line);
  }
  if (ended) {
    RemoveIOHandler(burn.watch);
    burn.output = Fd{};
    burn.line.clear();
  }
}

void StartFirmwareBurn() {
  BurnChild& burn = Burn();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    LogMessage(kLogError, "vfork %s", std::strerror(errno));
    return;
  }
  Fd read_end{fds[0]};
  Fd write_end{fds[1]};
  burn.reported = false;
  burn.child = ChildProcess::Start(
      kBurnScript, {"noreboot"}, [](int) {}, SpawnOptions{.output_fd = write_end.get()});
  if (!burn.child.running()) {
    LogMessage(kLogError, "vfork %s", std::strerror(errno));
    return;
  }
  write_end = Fd{};
  fcntl(read_end.get(), F_SETFL, fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
  burn.output = std::move(read_end);
  burn.line.clear();
  burn.watch =
      RegisterIOHandler(burn.output.get(), EPOLLIN | EPOLLHUP, OnBurnOutput, "Firmware UpdateIOHandler");
}

// --- Remote access. The start scripts may take their time: they run beside the loop, and the command in
// hand is answered when they end.

Timer ssh_stop_timer;
ChildProcess ssh_stop;
ChildProcess access_change;

void StopSshLater() {
  ssh_stop_timer = NewTimeout(
      [] {
        ssh_stop_timer = Timer{};
        ssh_stop = ChildProcess::Start(kDropbear, {"stop"}, [](int status) {
          if (status != 0) {
            LogMessage(kLogError, "Failed to stop dropbear");
          } else {
            LogMessage(kLogInfo, "Dropbear stopped");
          }
        });
      },
      kSshAccessTime);
}

// The answer comes when the command ends, to the request that started it only.
int AnswerWhenDone(const std::string& path, const Arguments& arguments, const char* failure) {
  const uint32_t request = State().request_count;
  access_change = ChildProcess::Start(path, arguments, [request, failure](int status) {
    if (State().request_count != request) return;  // a later request has the exchange now
    State().cgi.output = ErrorText(status != 0 ? failure : "none");
    AnswerCurrentCommand();
  });
  if (access_change.running()) return CGI_REQ_SENT;
  State().cgi.output = ErrorText(failure);
  return CGI_REQ_DONE;
}

int LocalRemoteAccess(int method, bool enable) {
  constexpr char kSshFailure[] = "Failed to start/stop SSH";
  if (method == 1) {
    if (enable) {
      StopSshLater();
      return AnswerWhenDone(kDropbear, {FileExists(kDropbearPid) ? "restart" : "start"}, kSshFailure);
    }
    ssh_stop_timer = Timer{};
    if (FileExists(kDropbearPid)) return AnswerWhenDone(kDropbear, {"stop"}, kSshFailure);
    State().cgi.output = ErrorText("none");
    return CGI_REQ_DONE;
  }
  if (method == 2) {
    return AnswerWhenDone("logctl", {"setbind", enable ? "0.0.0.0" : "127.0.0.1", "localhost"},
                          "Failed to start/stop remote logging");
  }
  State().cgi.output = ErrorText("Invalid method");
  return CGI_REQ_DONE;
}

}  // namespace

int StartLoadFlashReq() {
  FlashLoad& load = Load();
  load = FlashLoad{};
  load.image.reset(std::fopen(kFlashFile, "rb"));
  if (!load.image) {
    State().cgi.output = "{\"error\": \"flash_file_does_not_exist\"}\n";
    return CGI_REQ_DONE;
  }
  return SendEmd(kSystemOptionsEvent, kFirmwareStart_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int StartLoadFlashCfm(const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, kFirmwarePacket_cfm)) return CGI_CFM_NOT_MINE;
  const uint8_t status = Payload{message.payload}.u8(0);
  const char* text = status == 1   ? "Checksum error. Please re-send the last packet."
                     : status == 2 ? "Different part number."
                                   : "Unknown Status Code";
  State().cgi.output =
      status == 0 ? ErrorText("none") : Format("{\"error\": \"error_starting_load_flash: %s\"}", text);
  return CGI_CFM_DONE;
}

int LoadFlashChunkReq() {
  if (State().single_shelf) {
    State().cgi.output = ErrorText("none");
    return CGI_REQ_DONE;
  }
  FlashLoad& load = Load();
  if (!load.image) {
    State().cgi.output = "{\"error\": \"flash_file_does_not_exist\"}\n";
    return CGI_REQ_DONE;
  }
  load.packets = 0;
  const long offset = static_cast<long>(Number(1)) * static_cast<long>(kPacketsPerChunk * kPacketSize);
  if (Number(1) < 0 || std::fseek(load.image.get(), offset, SEEK_SET) != 0 || SendFlashPacket() <= 0) {
    State().cgi.output = WriteFlashError();
    return CGI_REQ_DONE;
  }
  return CGI_REQ_SENT;
}

int LoadFlashChunkCfm(const EmdFrame& message) {
  // A refused packet is not sent again: the time-out ends the wait.
  if (!Is(message, kSystemOptionsEvent, kFirmwarePacket_cfm) || Payload{message.payload}.u8(0) != 0) {
    return CGI_CFM_MORE;
  }
  FlashLoad& load = Load();
  if (load.packets < kPacketsPerChunk && !load.end_sent && load.image) {
    if (SendFlashPacket() > 0) return CGI_CFM_MORE;
    State().cgi.output = WriteFlashError();
    return CGI_CFM_DONE;
  }
  State().cgi.output = ErrorText("none");
  return CGI_CFM_DONE;
}

int BurnFlashReq() {
  if (State().single_shelf) std::rename(kFlashFile, kBurnImage);
  const uint8_t payload[] = {Load().checksum};
  if (SendEmd(kSystemOptionsEvent, kFirmwareBurn_req, payload) <= 0) return CGI_REQ_SEND_ERROR;
  Entries() = Progress{};
  State().cgi.output = ErrorText("none");
  return CGI_REQ_ANSWER_WAIT;
}

int FlashProgressCfm(const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, kFirmwareProgress_ind)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  size_t at = 3;
  const std::string description = p.text(at, 256);
  if (p.size() < 4 || at != p.size()) {
    LogMessage(kLogError, "%s - Packet size mismatch got: %d", "burnflashConf", static_cast<int>(p.size()));
    return CGI_CFM_NOT_MINE;
  }
  if (Entries().text.size() + kEntryRoom > kAnswerLimit) {
    LogMessage(kLogError, "burnflashConf - cgi output overflow");
    return CGI_CFM_NOT_MINE;
  }
  AddEntry(Format("{\"shelf\": \"%d\", \"status\": \"%d\",\"persent\": \"%d\",\"desc\": \"%s\"}", p.u8(0),
                  p.u8(1), p.u8(2), description.c_str()));
  return CGI_CFM_MORE;
}

int StatusFlashReq() { return HandOutProgress(CGI_REQ_ANSWER_WAIT); }
int EngStatusFlashReq() { return HandOutProgress(CGI_REQ_DONE); }

int EngBurnFlashReq() {
  if (!FileExists(kFlashFile)) {
    State().cgi.output = ErrorText("no firmware file");
    return CGI_REQ_DONE;
  }
  // A burn under way keeps its image: the new one waits.
  if (Burn().child.running() && FileExists(kBurnStarted)) {
    LogMessage(kLogError, "flashupdate pending");
    State().cgi.output = ErrorText("flashupdate pending");
    return CGI_REQ_DONE;
  }
  std::rename(kFlashFile, kBurnImage);
  Entries() = Progress{};
  StartFirmwareBurn();
  State().cgi.output = ErrorText("none");
  return CGI_REQ_DONE;
}

int EngRebootReq() {
  SpawnCmd("reboot");
  return CGI_REQ_SENT;
}

int EngRemoteAccessReq() {
  const Daemon& daemon = State();
  const int method = Number(1);
  const bool enable = Number(2) != 0;
  const int shelf = Number(3);
  const int card = Number(4);
  if (daemon.single_shelf && shelf > 1) {
    State().cgi.output = ErrorText("Invalid shelf");
    return CGI_REQ_DONE;
  }
  if (card == 0 && daemon.shelf_valid && shelf == daemon.own_shelf) return LocalRemoteAccess(method, enable);
  const uint8_t payload[] = {static_cast<uint8_t>(method), enable ? uint8_t{1} : uint8_t{0},
                             static_cast<uint8_t>(shelf), static_cast<uint8_t>(card)};
  return SendEmd(kAdminOptionsEvent, kRemoteAccess_req, payload) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int EngRemoteAccessCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, kRemoteAccess_cfm)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 1)) return CGI_CFM_DONE;
  switch (message.payload[0]) {
    case 0: State().cgi.output = ErrorText("none"); break;
    case 1: State().cgi.output = ErrorText("Failed to start/stop remote access"); break;
    case 2: State().cgi.output = ErrorText("Invalid inputs"); break;
    default: State().cgi.output = ErrorText("Unknown error");
  }
  return CGI_CFM_DONE;
}

}  // namespace webmgr
