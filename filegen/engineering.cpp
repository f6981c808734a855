#include "filegen/engineering.h"

#include <sys/stat.h>

#include <vector>

#include "filegen/report_files.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "proto/signal/file_gen.h"
#include "proto/signal/identities.h"
#include "proto/signal/mr_maintenance.h"

namespace filegen {
namespace {

constexpr char kEngineeringDirectory[] = "/tmp/eng";
constexpr char kCommandOutput[] = "/tmp/eng/eng_cmd.txt";
constexpr char kTopOutput[] = "/tmp/eng/top.txt";
constexpr char kMediaResourceDirectory[] = "/tmp/eng_mr";
constexpr char kConfigFile[] = "/bp_data/config/config.xml";
constexpr char kMaskedConfigFile[] = "/tmp/eng/config.xml";
constexpr auto kSeveralShelvesWait = 360000ms;
constexpr auto kOneShelfWait = 5000ms;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FileStream = std::unique_ptr<FILE, FileCloser>;

struct ShelfTransfer {
  bool ready = false;
  bool received = false;
  uint16_t expected = 0;
  uint16_t send_sequence = 0;
  FileStream send;
};
std::array<ShelfTransfer, kMaxShelves> shelves;

std::string ArchiveOf(uint8_t shelf) { return Format("/tmp/eng/eng%d.tar.gz", shelf); }

std::vector<CommandRecord> EngineeringCommands() {
  std::vector<CommandRecord> commands = {
      {"/bin/ps", "ps", "", "", "ps", kCommandOutput},
      {"/usr/bin/uptime", "uptime", "", "", "uptime", kCommandOutput},
      {"/usr/bin/free", "free", "", "", "free", kCommandOutput},
      {"/bin/df", "df", "", "", "df", kCommandOutput},
      {"/bin/cat", "cat", "/proc/cmdline", "", "cmdline", kCommandOutput},
  };
  // The attributes of the card drivers, by slot from 7 down to 0.
  const auto cat_for_each_slot = [&](const char* attribute, const char* title) {
    for (int slot = kSlotsPerShelf - 1; slot >= 0; --slot) {
      const std::string card = Format("/sys/devices/qbp0/0:%d:100/", slot);
      const std::string path = ReplaceAll(card + attribute, "SLOT", std::to_string(slot));
      commands.push_back({"/bin/cat", "cat", path, "", Format("%s%d", title, slot), kCommandOutput});
    }
  };
  cat_for_each_slot("rfp2_stats", "rfp statistics");
  cat_for_each_slot("mr_stats", "mr statistics");
  cat_for_each_slot("0:SLOT:01/anacsr_stats", "anacsr statistics");
  cat_for_each_slot("analog_stats", "analog statistics");
  commands.push_back({"/bin/cat", "cat", "/proc/interrupts", "", "interrupts", kCommandOutput});
  commands.push_back({"/bin/cat", "cat",
                      "/sys/devices/platform/86000000.mainfpga/86002800.mfpga_multilink/multilink_stats", "",
                      "multilink statistics", kCommandOutput});
  commands.push_back({"/bin/cat", "cat",
                      "/sys/devices/platform/86000000.mainfpga/86002000.mfpga_hosense/hosense_stats", "",
                      "hosense statistics", kCommandOutput});
  commands.push_back(
      {"/usr/bin/logctl", "logctl", "dumpmessages", "127.0.0.1", "logctl", "/var/log/LogMessages.txt"});
  return commands;
}

// The keys whose values are passwords; the archive that is mailed carries them masked.
bool IsPasswordKey(std::string_view line) {
  const size_t start = line.find("name=\"");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = line.substr(start + 6);
  const std::string_view name = rest.substr(0, rest.find('"'));
  const std::string_view last = name.substr(name.rfind('.') + 1);
  return Contains(ToLower(last), "passw");
}

void WriteMaskedConfiguration() {
  const std::optional<std::string> text = ReadFile(kConfigFile);
  if (!text) return;
  std::string masked;
  for (const std::string_view line : Split(*text, '\n')) {
    const size_t open = line.find('>');
    const size_t close = line.rfind("</");
    if (IsPasswordKey(line) && open != std::string_view::npos && close != std::string_view::npos &&
        close > open) {
      masked += std::string{line.substr(0, open + 1)} + "******" + std::string{line.substr(close)};
    } else {
      masked += line;
    }
    masked += '\n';
  }
  WriteFile(kMaskedConfigFile, masked);
}

// A top that prints nothing is not waited for beyond its own end.
void RunTop() {
  SpawnCmd("top", {"-b", "-n", "1"}, Wait::kYes, {.output_path = kTopOutput, .append_output = true});
}

void SendMrEngDataReq(MrEngDataReq::Action action) {
  auto request = NewSignal<MrEngDataReq>();
  request->header.DstShelfNo = kMasterShelf;
  request->action = action;
  request->directory = kMediaResourceDirectory;
  SendToServer(std::move(request), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_ENG_DATA_req);
}

void SendPrimitive(Signal&& signal, SubEvent sub_event, uint8_t shelf) {
  signal.header().DstShelfNo = shelf;
  signal.header().OrgSrcProcessId = FILE_GEN_PROCESS_ID;
  signal.header().OrgSrcShelfNo = GetMyShelfNo();
  SendToServer(std::move(signal), FILE_GEN_PROCESS_ID, FILE_GEN_PRIMITIVE, sub_event);
}

void Acknowledge(uint8_t shelf, FileGenAck::Code code) {
  auto ack = NewSignal<FileGenAck>();
  ack->code = code;
  SendPrimitive(std::move(ack), FILE_GEN_DATA_res, shelf);
}

void MarkComplete() {
  SuspendTimer(State().engineering);
  SendMrEngDataReq(MrEngDataReq::kCleanUp);
  Run().engineering_completed = true;
  ReportSequencer();
}

bool AllShelves(bool ShelfTransfer::*flag) {
  const uint8_t count = Run().shelves;
  for (int shelf = 1; shelf <= count && shelf <= kMaxShelves; ++shelf) {
    if (!(shelves[shelf - 1].*flag)) return false;
  }
  return true;
}

void CheckComplete() {
  if (Run().engineering_completed) return;
  if (!AllShelves(&ShelfTransfer::received)) return;
  MarkComplete();
}

ShelfTransfer& Own() { return shelves[std::clamp<int>(GetMyShelfNo(), 1, kMaxShelves) - 1]; }

void SendPiece(uint8_t master) {
  ShelfTransfer& own = Own();
  if (!own.send) own.send.reset(fopen(ArchiveOf(GetMyShelfNo()).c_str(), "rb"));
  if (!own.send) return;
  auto piece = NewSignal<FileGenData>();
  const size_t count = fread(piece->data.data(), 1, kFileGenPiece, own.send.get());
  piece->sequence = own.send_sequence++;
  piece->more = count == kFileGenPiece ? 1 : 0;
  piece->length = static_cast<uint16_t>(count);
  if (!piece->more) {
    own.send.reset();
    own.send_sequence = 0;
  }
  SendPrimitive(std::move(piece), FILE_GEN_DATA_ind, master);
}

void OnCollect(const Signal& signal) {
  ShelfTransfer& own = Own();
  own.send.reset();
  own.send_sequence = 0;
  CollectEngineeringData(GetMyShelfNo());
  SendPrimitive(NewSignal(), FILE_GEN_COLLECT_cfm, signal.header().OrgSrcShelfNo);
}

void OnCollected(const Signal& signal) {
  const uint8_t shelf = signal.header().OrgSrcShelfNo;
  if (shelf >= 1 && shelf <= kMaxShelves) shelves[shelf - 1].ready = true;
  if (Run().shelves != 0 && !AllShelves(&ShelfTransfer::ready)) return;
  SendPrimitive(NewSignal(), FILE_GEN_SEND_req, kAllShelves);
}

void OnSend(const Signal& signal) {
  if (GetMyShelfNo() != kMasterShelf) return SendPiece(signal.header().OrgSrcShelfNo);
  shelves[0].received = true;
}

// The archive is written as it comes; a fault ends this shelf's transfer and leaves what came.
std::optional<FileGenAck::Code> StorePiece(uint8_t shelf, const FileGenData& piece, ByteView data) {
  ShelfTransfer& transfer = shelves[shelf - 1];
  if (piece.sequence != transfer.expected) return FileGenAck::kUnexpectedSequence;
  ++transfer.expected;
  const std::string path = ArchiveOf(shelf);
  if (piece.sequence == 0 && !WriteFile(path, "")) return FileGenAck::kCannotCreate;
  if (!data.empty()) {
    FileStream file{fopen(path.c_str(), "ab")};
    if (!file) return FileGenAck::kCannotOpen;
    if (fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
      transfer.received = true;
      CheckComplete();
      return FileGenAck::kShortWrite;
    }
  }
  if (!piece.more) {
    transfer.received = true;
    CheckComplete();
    return std::nullopt;
  }
  return FileGenAck::kNext;
}

void OnData(const Signal& signal) {
  const auto* piece = signal.As<FileGenData>();
  if (!piece) return;
  const uint8_t shelf = signal.header().OrgSrcShelfNo;
  const size_t length = std::min<size_t>(piece->length, kFileGenPiece);
  std::optional<FileGenAck::Code> code;
  if (Run().engineering_completed) {
    code = FileGenAck::kAlreadyComplete;
  } else if (shelf < 1 || shelf > kMaxShelves) {
    code = FileGenAck::kShelfOutOfRange;
  } else {
    code = StorePiece(shelf, *piece, ByteView{piece->data}.first(length));
  }
  if (code && (piece->more || *code == FileGenAck::kNext)) Acknowledge(shelf, *code);
}

void OnAck(const Signal& signal) {
  const auto* ack = signal.As<FileGenAck>();
  if (!ack) return;
  if (ack->code == FileGenAck::kNext) return SendPiece(signal.header().OrgSrcShelfNo);
  Own().send.reset();
}

void TakeMemorySample() {
  constexpr char kHistory[] = "/tmp/hist_free_mem";
  constexpr char kSample[] = "/tmp/free_mem_cmd";
  if (!FileExists(kHistory)) WriteFile(kHistory, "Master shelf memory usage. \n");
  RunCommandToFile({"/usr/bin/free", "free", "", "", "free", kSample});
  std::string entry = Format("\n\n%s :\n", FormatLocalTime("%FT%T", GetTime()).c_str());
  entry += ReadFile(kSample).value_or("");
  entry += "\n";
  AppendToFile(kHistory, entry);
  RemoveFile(kSample);
}

void StartMemoryTimer() { StartTimer(State().memory_history, State().release_build ? 86400000ms : 600000ms); }

}  // namespace

void ClearEngineeringTransfers() {
  for (ShelfTransfer& shelf : shelves) shelf = {};
}

void StartEngineeringCollection() {
  for (int shelf = 0; shelf < Run().shelves && shelf < kMaxShelves; ++shelf) {
    ShelfTransfer& transfer = shelves[shelf];
    transfer.ready = transfer.received = false;
    transfer.expected = 0;
  }
  SendMrEngDataReq(MrEngDataReq::kCollect);
}

void HandleMrEngDataCfm(const Signal& signal) {
  const auto* cfm = signal.As<MrEngDataCfm>();
  if (!cfm || cfm->action != MrEngDataReq::kCollect) return;
  LogMessage(kLogInfo, "MR report Total: %d OK: %d Fail: %d", static_cast<int>(cfm->asked),
             static_cast<int>(cfm->succeeded), static_cast<int>(cfm->failed));
  if (cfm->failed != 0) {
    NoteMissingSection("engineering data of the media cards",
                       Format("%u of %u media cards did not deliver theirs",
                              static_cast<unsigned>(cfm->failed), static_cast<unsigned>(cfm->asked)));
  }
  if (GetMyShelfNo() != Run().shelves) {
    StartTimer(State().engineering, kSeveralShelvesWait);
    return SendPrimitive(NewSignal(), FILE_GEN_COLLECT_req, kAllShelves);
  }
  CollectEngineeringData(GetMyShelfNo());
  SendMrEngDataReq(MrEngDataReq::kCleanUp);
  ReportSequencer();
  StartTimer(State().engineering, kOneShelfWait);
}

void HandleFileGenPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case FILE_GEN_COLLECT_req: return OnCollect(signal);
    case FILE_GEN_COLLECT_cfm: return OnCollected(signal);
    case FILE_GEN_SEND_req: return OnSend(signal);
    case FILE_GEN_DATA_ind: return OnData(signal);
    case FILE_GEN_DATA_res: return OnAck(signal);
    default:
      return LogMessage(kLogError, "Unknown FILE_GEN_PRIMITIVE Subevt:0x%02x in %s.", signal.sub_event(),
                        "HandleFileGenPrimitive");
  }
}

void CollectEngineeringData(uint8_t shelf) {
  if (FileExists(kEngineeringDirectory)) {
    ClearDirectory(kEngineeringDirectory);
  } else {
    mkdir(kEngineeringDirectory, 0775);
  }
  for (const CommandRecord& command : EngineeringCommands()) {
    if (command.argv0 == std::string_view{"cat"} && !FileExists(command.argument1)) continue;
    RunCommandToFile(command);
  }
  RunTop();
  WriteMaskedConfiguration();
  Arguments arguments{"-n", "19", "tar", "cvzf", ArchiveOf(shelf)};
  for (const char* path : {"/var/log", "/data/log", "/data1/cores", kMaskedConfigFile, kCommandOutput,
                           kTopOutput, "/bp_data/config/nvm_restart_reasons.txt", kMemoryUsageDirectory}) {
    if (FileExists(path)) arguments.push_back(path);
  }
  if (shelf == kMasterShelf && FileExists(kMediaResourceDirectory))
    arguments.push_back(kMediaResourceDirectory);
  SpawnCmd("/bin/nice", arguments, Wait::kYes);
}

void OnEngineeringTimer() {
  if (Run().engineering_completed) return;
  MarkComplete();
}

void RequestMemoryUsage() {
  // The supervision and timeslot programs are reached through their forwarders.
  for (const ProcessId process :
       {QSF_PROCESS_ID, QAP_IF_SCM_PROCESS_ID, SIO_PROCESS_ID, QAP_IF_TSI_PROCESS_ID, IF_MULTILINK_PROCESS_ID,
        ADMIN_PROCESS_ID, FILE_GEN_PROCESS_ID, QIF_TAP_PROCESS_ID}) {
    Signal request = NewSignal();
    request.header().DstShelfNo = kAllShelves;
    SendToServer(std::move(request), process, QSF_PRIMITIVE, 0);
  }
}

void StartMemoryHistory() { StartMemoryTimer(); }

void OnMemoryHistoryTimer() {
  TakeMemorySample();
  StartMemoryTimer();
}

void WriteMemoryHistory() {
  TakeMemorySample();
  WriteFile("/tmp/em_free_mem", ReadFile("/tmp/hist_free_mem").value_or("") + "\n");
  ReportSequencer();
}

}  // namespace filegen
