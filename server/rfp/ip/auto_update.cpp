#include "server/rfp/ip/auto_update.h"

#include <sys/stat.h>

#include <set>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "server/core/files.h"
#include "server/rfp/ip/process.h"
#include "server/rfp/ip/requests.h"

namespace ip_rfp {
namespace {

constexpr char kFolder[] = "/data1/autoupdate";
constexpr char kImageFile[] = "/data1/autoupdate/firmware_rfp.bin";
constexpr char kVersionFile[] = "/data1/autoupdate/firmware_rfp.ver";
constexpr char kUrlPath[] = "autoupdate/firmware_rfp.bin";

constexpr auto kPollInterval = 10s;  // also between repeats of a refused request
constexpr auto kRebootInterval = 5s;
constexpr int kMaxRetries = 3;

enum State { IDLE, UPDATE, REBOOT };
constexpr const char* kStateNames[] = {"IDLE", "UPDATE", "REBOOT"};

enum AuEvent {
  CHECK,
  FIRMWARE_IMPORT,
  FIRMWARE_DELETE,
  UPDATE_CFM,
  TIMEOUT,
  FIRMWARE_STATUS,
  INFO_ALL,
  STAT_ALL,
  CFG
};
constexpr const char* kEventNames[] = {"CHECK",      "FIRMWARE_IMPORT", "FIRMWARE_DELETE",
                                       "UPDATE_CFM", "TIMEOUT",         "FIRMWARE_STATUS",
                                       "INFO_ALL",   "STAT_ALL",        "CFG"};

// Consecutive RFP numbers.
struct Run {
  RfpNo first;
  RfpNo last;
};

struct RfpAuState {
  bool enabled = false;
  bool force = false;  // reboot also those that carry calls
  int start_slot = kImmediateSlot;
  std::optional<VersionFileInfo> firmware;

  State state = IDLE;
  Timer timer;
  std::set<RfpNo> update_list;
  Run window{};         // being updated
  int retry_count = 0;  // refused requests for the window
  bool held_back = false;

  // The first to be rebooted. If it comes back out of date, image and version file do not belong together.
  std::optional<RfpNo> loop_check_rfp;
} au;

// --- Requests to the link server

template <typename Layout>
SignalOf<Layout> NewRequest() {
  auto request = NewSignal<Layout>();
  request->requester.answer_to = BIP_PROCESS_ID;
  return request;
}

void Request(SubEvent what) {
  SendSignal(NewRequest<IpRfpRequest>(), BIP_PROCESS_ID, RFP_MANAGE_PRIMITIVE, what);
}

void RequestUpdateOfWindow() {
  auto request = NewRequest<IpRfpUpdateReq>();
  request->first = au.window.first;
  request->last = au.window.last;
  request->http_port = ConfigGetInt("network.http-port", 80);
  request->image_file = kImageFile;
  request->url_path = kUrlPath;
  request->keep_file = true;
  SendSignal(std::move(request), BIP_PROCESS_ID);
}

void RequestReboot(Run run) {
  auto request = NewRequest<IpRfpRestartReq>();
  request->command = IpRfpRestartReq::kReboot;
  request->first = run.first;
  request->last = run.last;
  SendSignal(std::move(request), BIP_PROCESS_ID);
}

std::span<const IpRfpInfoEntry> EntriesOf(const IpRfpInfoCfm& cfm) {
  return std::span{cfm.entries}.first(std::min<size_t>(cfm.count, cfm.entries.size()));
}

// --- Steps

void Wait(std::chrono::milliseconds time) {
  au.timer = NewTimer(BIP_PROCESS_ID, kAutoUpdateTimer);
  StartTimer(au.timer, time);
}

bool RfpAuStartTimeReached() {
  if (au.start_slot == kImmediateSlot) return true;
  if (au.timer) return false;
  const auto start = GetAutoRestartClock(au.start_slot);
  const auto wait = start - GetClock();
  if (wait <= 0ms) return true;
  LogMessage(kLogDebug, "RFP: Auto update waiting %llu ms", static_cast<unsigned long long>(wait.count()));
  Wait(wait);
  return false;
}

bool MayStart() { return au.enabled && au.firmware && RfpAuStartTimeReached(); }

// A base station reports at most the beginning of its build.
bool IsOutOfDate(std::string_view version, std::string_view build) {
  return au.firmware && !(EqualsIgnoreCase(version, au.firmware->version) &&
                          StartsWithIgnoreCase(au.firmware->build, build));
}

// True when the base station joins the list.
bool RfpAuAddFromCheckReq(const Signal& signal) {
  const auto* check = signal.As<IpRfpFirmwareCheckReq>();
  if (!check) return false;
  const RfpNo rfp = check->rfp;
  const bool watched = au.loop_check_rfp == rfp;
  if (!IsOutOfDate(check->sw_pcs.view(), check->build.view())) {
    if (watched) au.loop_check_rfp.reset();
    return false;
  }
  if (watched) {
    au.update_list.clear();
    au.firmware.reset();
    LogMessage(kLogError, "RFP %d auto update Loop detected - Ver and Bin file is misconfigured!", rfp);
    return false;
  }
  au.update_list.insert(rfp);
  return true;
}

// Takes the lowest run off the list and asks for its update. False when the list is empty.
bool TryUpdateNextDevices() {
  if (au.update_list.empty()) return false;
  const RfpNo first = au.update_list.extract(au.update_list.begin()).value();
  au.window = {first, first};
  while (au.update_list.erase(au.window.last + 1)) ++au.window.last;
  au.retry_count = 0;
  RequestUpdateOfWindow();
  LogMessage(kLogDebug, "%s - NoStart: %d NoEnd: %d", __func__, au.window.first, au.window.last);
  return true;
}

void RemoveFirmware() {
  au.firmware.reset();
  RemoveFile(kImageFile);
  RemoveFile(kVersionFile);
}

bool RfpAuNewFirmwareParse(const IpRfpFirmwareImportReq& request) {
  const std::string image_file = request.image_file.str();
  const std::string version_file = request.version_file.str();
  LogMessage(kLogDebug, "FileBin: %s FileVer: %s", image_file.c_str(), version_file.c_str());
  if (image_file.empty() || version_file.empty()) return false;
  const std::optional<VersionFileInfo> firmware = AutoUpdateGetVersionFileInfo(version_file);
  if (!firmware) return false;

  mkdir(kFolder, S_IRWXU);
  RemoveFirmware();
  if (!MoveFiles(image_file, version_file, kImageFile, kVersionFile)) {
    LogMessage(kLogError, "RFP: Failed to move file");
    return false;
  }
  au.firmware = firmware;
  au.loop_check_rfp.reset();
  return true;
}

bool Import(const Signal& signal) {
  const auto* request = signal.As<IpRfpFirmwareImportReq>();
  if (!request) return false;
  const bool imported = RfpAuNewFirmwareParse(*request);
  SendResult(request->requester, IP_RFP_FIRMWARE_IMPORT_cfm,
             imported ? kIpRfpFirmwareOk : kIpRfpFirmwareFailed);
  return imported;
}

void Answer(const Signal& signal, SubEvent sub_event, IpRfpFirmwareResult result) {
  if (const auto* request = signal.As<IpRfpRequest>()) SendResult(request->requester, sub_event, result);
}

// --- Actions. Each returns the next state.

State Stay(const Signal&) { return au.state; }

State IdleCheck(const Signal& signal) {
  return MayStart() && RfpAuAddFromCheckReq(signal) && TryUpdateNextDevices() ? UPDATE : IDLE;
}

State IdleImport(const Signal& signal) {
  if (Import(signal) && MayStart()) Request(IP_RFP_INFO_ALL_req);
  return IDLE;
}

State IdleDelete(const Signal& signal) {
  DeleteTimer(au.timer);
  if (au.firmware) RemoveFirmware();
  Answer(signal, IP_RFP_FIRMWARE_DELETE_cfm, kIpRfpFirmwareOk);
  return IDLE;
}

State IdleStartTime(const Signal&) {
  if (au.enabled && au.firmware) Request(IP_RFP_INFO_ALL_req);
  return IDLE;
}

State IdleNewSettings(const Signal&) {
  DeleteTimer(au.timer);
  if (MayStart()) Request(IP_RFP_INFO_ALL_req);
  return IDLE;
}

State IdleScan(const Signal& signal) {
  const auto* cfm = signal.As<IpRfpInfoCfm>();
  if (!cfm) return IDLE;
  if (cfm->first) au.update_list.clear();
  for (const IpRfpInfoEntry& entry : EntriesOf(*cfm)) {
    const RfpRecordImage& image = entry.record;
    if (image.state > kIpRfpKnown && IsRemoteBaseStation(image.rfp) &&
        IsOutOfDate(image.sw_pcs.view(), image.build.view())) {
      au.update_list.insert(image.rfp);
    }
  }
  return cfm->last && TryUpdateNextDevices() ? UPDATE : IDLE;
}

State UpdateCheck(const Signal& signal) {
  RfpAuAddFromCheckReq(signal);
  return UPDATE;
}

State UpdateRefuseImport(const Signal& signal) {
  Answer(signal, IP_RFP_FIRMWARE_IMPORT_cfm, kIpRfpFirmwareBusy);
  return UPDATE;
}

State UpdateRefuseDelete(const Signal& signal) {
  Answer(signal, IP_RFP_FIRMWARE_DELETE_cfm, kIpRfpFirmwareBusy);
  return UPDATE;
}

State UpdateAnswered(const Signal& signal) {
  const auto* cfm = signal.As<IpRfpResultCfm>();
  if (!cfm) return UPDATE;
  if (cfm->result == kIpRfpFirmwareOk) {
    au.retry_count = 0;
  } else {
    LogMessage(kLogInfo, "Updating firmware failed Status: %d NoStart: %d NoEnd: %d Retry: %d",
               cfm->result.value(), au.window.first, au.window.last, au.retry_count);
    ++au.retry_count;
  }
  if (au.retry_count <= kMaxRetries) {
    Wait(kPollInterval);
    return UPDATE;
  }
  LogMessage(kLogInfo, "RFP automatic update give up - Start: %d End: %d", au.window.first, au.window.last);
  return TryUpdateNextDevices() ? UPDATE : IDLE;
}

State UpdatePoll(const Signal&) {
  au.retry_count != 0 ? RequestUpdateOfWindow() : Request(IP_RFP_UPDATE_STATUS_req);
  return UPDATE;
}

State RebootPoll(const Signal&) {
  au.held_back = false;
  Request(IP_RFP_STAT_ALL_req);
  return REBOOT;
}

State UpdateStatus(const Signal& signal) {
  const auto* cfm = signal.As<IpRfpUpdateStatusCfm>();
  if (!cfm) return UPDATE;
  LogMessage(kLogDebug, "Status: %d CurrentRfpNo: %d RfpsUpdated: %d", cfm->running.value(),
             cfm->current_rfp.value(), cfm->updated.value());
  if (cfm->running > 1) return IDLE;
  if (cfm->running) {
    Wait(kPollInterval);
    return UPDATE;
  }
  // An update that ended early has left the rest of its window undone.
  for (int rfp = std::max<int>(cfm->current_rfp + 1, au.window.first); rfp <= au.window.last; ++rfp)
    au.update_list.insert(rfp);
  return TryUpdateNextDevices() ? UPDATE : RebootPoll(signal);
}

State RebootCheck(const Signal& signal) {
  if (!RfpAuAddFromCheckReq(signal) || !TryUpdateNextDevices()) return REBOOT;
  DeleteTimer(au.timer);
  return UPDATE;
}

State RebootImport(const Signal& signal) {
  if (!Import(signal)) return REBOOT;
  DeleteTimer(au.timer);
  Request(IP_RFP_INFO_ALL_req);
  return IDLE;
}

State RebootDelete(const Signal& signal) {
  RemoveFirmware();
  Answer(signal, IP_RFP_FIRMWARE_DELETE_cfm, kIpRfpFirmwareOk);
  return REBOOT;
}

State RebootPass(const Signal& signal) {
  const auto* cfm = signal.As<IpRfpInfoCfm>();
  if (!cfm) return REBOOT;
  std::vector<Run> runs;
  for (const IpRfpInfoEntry& entry : EntriesOf(*cfm)) {
    const RfpNo rfp = entry.record.rfp;
    if (entry.record.firmware_status != RFP__UPDATE_FIRMWARE_CFM__STATUS__UPDATED) continue;
    if (!au.force && entry.statistics.active != 0) {
      au.held_back = true;
      continue;
    }
    if (!au.loop_check_rfp) au.loop_check_rfp = rfp;
    if (runs.empty() || runs.back().last + 1 != rfp) runs.push_back({rfp, rfp});
    runs.back().last = rfp;
  }
  for (const Run& run : runs) RequestReboot(run);
  if (!cfm->last) return REBOOT;
  if (!au.held_back) return IDLE;
  Wait(kRebootInterval);
  return REBOOT;
}

// --- The machine

using Action = State (*)(const Signal&);

// Null is an unexpected event.
// clang-format off
constexpr Action kActions[][std::size(kStateNames)] = {
    //                     IDLE             UPDATE              REBOOT
    /* CHECK           */ {IdleCheck,       UpdateCheck,        RebootCheck},
    /* FIRMWARE_IMPORT */ {IdleImport,      UpdateRefuseImport, RebootImport},
    /* FIRMWARE_DELETE */ {IdleDelete,      UpdateRefuseDelete, RebootDelete},
    /* UPDATE_CFM      */ {nullptr,         UpdateAnswered,     nullptr},
    /* TIMEOUT         */ {IdleStartTime,   UpdatePoll,         RebootPoll},
    /* FIRMWARE_STATUS */ {nullptr,         UpdateStatus,       nullptr},
    /* INFO_ALL        */ {IdleScan,        nullptr,            nullptr},
    /* STAT_ALL        */ {nullptr,         Stay,               RebootPass},
    /* CFG             */ {IdleNewSettings, Stay,               Stay},
};
// clang-format on

constexpr const char* kActionNames[] = {"StateAutoIdleAction(ip)", "StateAutoUpdatingAction",
                                        "StateAutoRebootAction"};

void RfpAutoUpdateSM(AuEvent event, const Signal& signal = {}) {
  LogMessage(kLogDebug, "%s - State: %s Event: %s", __func__, kStateNames[au.state], kEventNames[event]);
  if (const Action action = kActions[event][au.state]) {
    au.state = action(signal);
  } else {
    LogMessage(kLogError, "%s - Unexpected event: %d", kActionNames[au.state], event);
  }
  LogMessage(kLogDebug, "%s - Changed State: %s", __func__, kStateNames[au.state]);
}

}  // namespace

void RfpAuInit() {
  const std::string start_time = ConfigGetString("rfp.auto.start_time", "immediately");
  au = {.enabled = ConfigGetBool("rfp.auto.enable", false),
        .force = ConfigGetBool("rfp.auto.force", false),
        .start_slot = ParseStartSlot(start_time),
        .firmware = AutoUpdateGetVersionFileInfo(kVersionFile)};
  const VersionFileInfo firmware = au.firmware.value_or(VersionFileInfo{});
  LogMessage(kLogDebug, "%s - Enable: %d Force: %d StartTime: %s SWPCS: %s Build: %s", __func__, au.enabled,
             au.force, start_time.c_str(), firmware.version.c_str(), firmware.build.c_str());
}

void RfpAuStop() { DeleteTimer(au.timer); }

void RfpAuConfigChanged(std::string_view key, std::string_view value) {
  if (key == "rfp.auto.enable") {
    au.enabled = value == "true";
  } else if (key == "rfp.auto.force") {
    au.force = value == "true";
  } else if (key == "rfp.auto.start_time") {
    au.start_slot = ParseStartSlot(std::string{value});
  } else {
    return;
  }
  RfpAutoUpdateSM(CFG);
}

void HandleRfpAuSignals(const Signal& signal) {
  switch (signal.sub_event()) {
    case IP_RFP_FIRMWARE_CHECK_req: return RfpAutoUpdateSM(CHECK, signal);
    case IP_RFP_FIRMWARE_IMPORT_req: return RfpAutoUpdateSM(FIRMWARE_IMPORT, signal);
    case IP_RFP_FIRMWARE_DELETE_req: return RfpAutoUpdateSM(FIRMWARE_DELETE, signal);
    case IP_RFP_UPDATE_cfm: return RfpAutoUpdateSM(UPDATE_CFM, signal);
    case IP_RFP_UPDATE_STATUS_cfm: return RfpAutoUpdateSM(FIRMWARE_STATUS, signal);
    case IP_RFP_INFO_ALL_cfm: return RfpAutoUpdateSM(INFO_ALL, signal);
    case IP_RFP_STAT_ALL_cfm: return RfpAutoUpdateSM(STAT_ALL, signal);
    case IP_RFP_RESTART_cfm: return;
    default: return LogMessage(kLogError, "%s - Unhandled subevent: %d", __func__, signal.sub_event());
  }
}

void HandleRfpAuTimeout() {
  DeleteTimer(au.timer);
  RfpAutoUpdateSM(TIMEOUT);
}

}  // namespace ip_rfp
