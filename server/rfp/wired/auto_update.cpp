// The automatic firmware update of the wired RFPs: one firmware for each generation, of which only
// generation 6 can hold one. RFPs that report an older PCS text are gathered for 20 s and handed to the
// flashing as one list; while calls are active the start waits, unless forced.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/files.h"
#include "server/core/statistics.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr std::chrono::milliseconds kGathering = 20000ms;
constexpr std::chrono::milliseconds kConditionRetry = 10000ms;
constexpr std::chrono::milliseconds kWatchdog = 300000ms;
// One past the last wired RFP number, so it can never equal a real one.
constexpr RfpNo kNoLoopCheck = kWiredRfpCount;
constexpr uint32_t kLoopLimit = 3;
constexpr uint32_t kUpdatableDevice = 2;  // generation 6
constexpr char kAutoUpdateDirectory[] = "/data1/autoupdate";

// IDLE also covers the 20 s of gathering and the wait for the start time. CONDITION holds lists
// that are ready but postponed because of active calls. UPDATE lasts from the request to the
// flashing until its job ends, fails or times out.
enum AuState : uint8_t { IDLE = 0, CONDITION = 1, UPDATE = 2 };
// The values index the names in EventName, so both must keep the same order. The two timeouts and
// CFG come without a signal; the handlers of the other events dereference theirs.
enum AuEvent : uint8_t {
  CHECK = 0,
  FIRMWARE_IMPORT = 1,
  FIRMWARE_DELETE = 2,
  UPDATE_CFM = 3,
  UPDATE_TIMEOUT = 4,
  START_TIMEOUT = 5,
  FIRMWARE_STATUS = 6,
  CFG = 7,
};
enum StartResult { kNothingToDo = 0, kStarted = 1, kPostponed = 2 };
enum AnswerResult : uint32_t { kAnswerDone = 0, kAnswerUpdateRuns = 1, kAnswerFailed = 2 };

struct DRfpAuDevice {
  uint32_t id = 0;
  bool firmware_present = false;
  std::string version;
  std::string model_name;
  std::string loaded_image;
  std::string loaded_version;
  std::string builtin_version;
  // The RFPs for the next job, not those of a running one: DRfpAuStartNextUpdate empties the list
  // as soon as it has sent it.
  Bitmap<kWiredRfpCount> update_list{};
  uint32_t update_count = 0;
  // The RFP that serves as a probe: the first one reported as flashed while none is noted. If it
  // then still reports a different version, the flashing did not help, and loop_count counts such
  // reports.
  RfpNo loop_check = kNoLoopCheck;
  uint32_t loop_count = 0;
};

struct DRfpAuState {
  bool enabled = false;
  uint32_t source = kRfpFirmwareBuiltin;
  bool source_changed = false;
  int start_slot = kImmediateSlot;
  bool force = false;
  AuState state = IDLE;
  Timer update_timer;
  Timer start_timer;
  std::array<DRfpAuDevice, 3> devices;
} au;

const char* SourceName(uint32_t source) {
  constexpr const char* kNames[] = {"BUILTIN", "LOADED", "MANUAL"};
  return source < std::size(kNames) ? kNames[source] : "UNKNOWN";
}

const char* StateName(uint8_t state) {
  constexpr const char* kNames[] = {"IDLE", "CONDITION", "UPDATE"};
  return state < std::size(kNames) ? kNames[state] : "UNKNOWN";
}

const char* EventName(uint8_t event) {
  constexpr const char* kNames[] = {"CHECK",          "FIRMWARE_IMPORT", "FIRMWARE_DELETE", "UPDATE_CFM",
                                    "UPDATE_TIMEOUT", "START_TIMEOUT",   "FIRMWARE_STATUS", "CFG"};
  return event < std::size(kNames) ? kNames[event] : "UNKNOWN";
}

// The comparison is exact. Any other text gives 3, which SourceName prints as UNKNOWN and for
// which DRfpAuLoadVersion has no path, so no device gets a firmware and nothing is updated.
uint32_t ReadSource() {
  const std::string text = ConfigGetStringUpdate("rfp.auto.source_digital", "builtin");
  if (text == "builtin") return kRfpFirmwareBuiltin;
  if (text == "loaded") return kRfpFirmwareLoaded;
  return 3;
}

std::string StartTimeText() { return ConfigGetString("rfp.auto.start_time_digital", "immediately"); }

void LogSettings(const char* operation) {
  LogMessage(kLogDebug, "%s - Enable: %d Source: %s Force: %d StartTime: %s", operation, au.enabled,
             SourceName(au.source), au.force, StartTimeText().c_str());
}

// One timer serves three purposes, and the state tells them apart when it expires: the end of
// gathering in IDLE, the next try in CONDITION, the watchdog in UPDATE. Starting it for one
// purpose therefore replaces the other.
void StartUpdateTimer(std::chrono::milliseconds delay) {
  if (!au.update_timer) au.update_timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kAutoUpdateTimer);
  StartTimer(au.update_timer, delay);
}

void ClearList(DRfpAuDevice& device) {
  bitmap_zero(device.update_list);
  device.update_count = 0;
}

void ClearLists() {
  for (DRfpAuDevice& device : au.devices) ClearList(device);
}

void ClearVersion(DRfpAuDevice& device) {
  device.firmware_present = false;
  device.version.clear();
}

// Returns 0 when the device has a firmware to offer, otherwise -1 with firmware_present false,
// which keeps the device out of every list and job. That happens for any device but number 2, for
// a source without a path, and when the version file gives no information.
int DRfpAuLoadVersion(DRfpAuDevice& device) {
  ClearVersion(device);
  if (device.id != kUpdatableDevice) return -1;
  const std::string* path = au.source == kRfpFirmwareBuiltin  ? &device.builtin_version
                            : au.source == kRfpFirmwareLoaded ? &device.loaded_version
                                                              : nullptr;
  const auto info = path ? AutoUpdateGetVersionFileInfo(*path) : std::nullopt;
  if (!info) return -1;
  device.firmware_present = true;
  // The first three characters are not part of the comparison, just as PcsVersion drops the first
  // five of what an RFP reports. A text of three characters or fewer leaves an empty version.
  device.version = info->version.size() > 3 ? info->version.substr(3) : "";
  // The probe belonged to the firmware before this one; the next RFP that is flashed becomes the
  // new probe.
  device.loop_check = kNoLoopCheck;
  return 0;
}

std::string PcsVersion(const LineRfpRecord& record) {
  return record.pcs.size() > 5 ? record.pcs.substr(5) : "";
}

// Only equality counts, not which version is higher, so an RFP with a newer text is listed too and
// gets the device's version. Case is ignored: "7.1A" equals "7.1a", but "7.1" and "7.10" differ.
bool IsUpToDate(const LineRfpRecord& record, const DRfpAuDevice& device) {
  const std::string version = PcsVersion(record);
  return std::equal(version.begin(), version.end(), device.version.begin(), device.version.end(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

void AddToList(DRfpAuDevice& device, RfpNo rfp) {
  bitmap_set(device.update_list, rfp, true);
  // Counts calls, not set bits. Apart from the log, only whether it is zero matters.
  ++device.update_count;
}

// Builds the list anew from the RFP table, so it also finds RFPs whose check request was not
// recorded. Without a firmware it returns before clearing, which is why callers that drop a
// firmware source clear the lists themselves.
void AddUpdateListFromInfoAll(DRfpAuDevice& device) {
  if (!device.firmware_present) return;
  ClearList(device);
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    const LineRfpRecord& record = GetLineRfpTable()[rfp];
    if (record.state != kRfpUp) continue;
    LogMessage(kLogDebug, "%s - RfpNo: %d %s|%s compare %s|%s", "AddUpdateListFromInfoAll", rfp,
               device.model_name.c_str(), device.version.c_str(), record.model_name.c_str(),
               record.pcs.c_str());
    if (record.model_name == device.model_name && record.pcs.size() > 6 && !IsUpToDate(record, device))
      AddToList(device, rfp);
  }
  LogMessage(kLogDebug, "%d of %s auto update to %s\n", device.update_count, device.model_name.c_str(),
             device.version.c_str());
}

void AddUpdateListsFromInfoAll() {
  for (DRfpAuDevice& device : au.devices) AddUpdateListFromInfoAll(device);
}

// True only if the RFP was added, which is what lets the IDLE state start gathering. The range
// check keeps IP base stations out and protects the bitmap, which has bits for wired RFPs only.
bool AddUpdateListFromCheckReq(const Signal& signal) {
  const auto* check = signal.As<RfpPortReq>();
  if (!check || check->rfp >= kWiredRfpCount) return false;
  const RfpNo rfp = check->rfp;
  const LineRfpRecord& record = GetLineRfpTable()[rfp];
  const auto found = std::ranges::find(au.devices, record.model_name, &DRfpAuDevice::model_name);
  if (found == au.devices.end() || !found->firmware_present) return false;
  DRfpAuDevice& device = *found;
  LogMessage(kLogDebug, "%s - DeviceId: %d RfpNo: %d SwPCS: %s Generation: %s dbg PCS: %s Compare: |%s|%s|",
             "AddUpdateListFromCheckReq", device.id, rfp, device.version.c_str(), record.model_name.c_str(),
             record.pcs.c_str(), device.version.c_str(), PcsVersion(record).c_str());
  // The probe came back with the wanted version, so the flashing works and the loop check ends.
  if (IsUpToDate(record, device)) {
    if (device.loop_check == rfp) {
      device.loop_check = kNoLoopCheck;
      device.loop_count = 0;
    }
    return false;
  }
  // Counting from 0, the probe's first and second report of a different version list it again; the
  // third reaches the limit of 3. The device's firmware then counts as absent until
  // DRfpAuLoadVersion succeeds again, which stops the endless flashing of all its RFPs.
  if (device.loop_check == rfp && ++device.loop_count >= kLoopLimit) {
    ClearList(device);
    device.firmware_present = false;
    LogMessage(kLogError, "RFP %d auto update loop detected - Ver and Bin file is misconfigured!", rfp);
    return false;
  }
  AddToList(device, rfp);
  return true;
}

// More than a question: if the start time lies ahead, it starts the timer that will bring
// START_TIMEOUT. A target one hour away gives a one-hour timer and false; while that runs the
// answer stays false without a new calculation. A caller that wants a changed start time to count
// must delete the timer first.
bool DRfpAuStartTimeReached() {
  if (au.start_slot == kImmediateSlot) return true;
  if (au.start_timer && IsTimerRunning(au.start_timer)) return false;
  const auto target = GetAutoRestartClock(au.start_slot);
  const auto now = GetClock();
  if (target <= now) return true;
  LogMessage(kLogDebug, "RDFP: Auto update waiting %llu ms",
             static_cast<unsigned long long>((target - now).count()));
  if (!au.start_timer) au.start_timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kAutoUpdateStartTimer);
  StartTimer(au.start_timer, target - now);
  return false;
}

// Starts one job, for the first device that has both a firmware and listed RFPs. Others wait until
// StartNext is called again at the end of the job. When postponed, the list is kept.
StartResult DRfpAuStartNextUpdate() {
  const auto device = std::ranges::find_if(
      au.devices, [](const DRfpAuDevice& d) { return d.firmware_present && d.update_count != 0; });
  if (device == au.devices.end()) return kNothingToDo;
  if (!au.force && GetActiveCallCount() != 0) return kPostponed;
  auto request = NewSignal<RfpFirmwareUpdateReq>();
  // The status signals return this context, and OnFirmwareStatus uses it as the index of the
  // device.
  request->requester.context = device->id;
  request->requester.answer_to = RFP_MANAGEMENT_PROCESS_ID;
  request->requester.device = device->id;
  request->source = au.source;
  request->rfps = device->update_list;
  SendSignal(std::move(request), RFP_MANAGEMENT_PROCESS_ID);
  // Emptied only after it was copied into the request. RFPs that ask for a check during the job
  // then form the list of the next one.
  ClearList(*device);
  return kStarted;
}

// "Start next", and where it leads when there is nothing to do.
void StartNext(AuState otherwise) {
  switch (DRfpAuStartNextUpdate()) {
    case kStarted: au.state = UPDATE; return;
    case kPostponed:
      // The expiry in CONDITION leads back here, so the start is tried every 10 s until no call is
      // active or the update is forced.
      StartUpdateTimer(kConditionRetry);
      au.state = CONDITION;
      return;
    case kNothingToDo: au.state = otherwise; return;
  }
}

bool AnyFirmware() { return std::ranges::any_of(au.devices, &DRfpAuDevice::firmware_present); }

// Import requests are read through the delete request's layout as well, as only the requester is
// needed. A signal that does not yield it gets no answer.
void Answer(const Signal& request, SubEvent sub_event, uint32_t result) {
  const auto* requester = request.As<RfpFirmwareDeleteReq>();
  if (!requester) return;
  auto cfm = NewSignal<RfpFirmwareCfm>();
  cfm->context = requester->requester.context;
  cfm->result = result;
  SendSignal(std::move(cfm), requester->requester.answer_to, RFP_MANAGEMENT_PRIMITIVE, sub_event);
}

// Null when the device number is out of range. DRfpAutoUpdateSM tests this before the IDLE and
// CONDITION handlers run, so those may dereference the result.
DRfpAuDevice* DeviceOf(const Signal& request) {
  const auto* requester = request.As<RfpFirmwareDeleteReq>();
  return requester && requester->requester.device < au.devices.size()
             ? &au.devices[requester->requester.device]
             : nullptr;
}

uint32_t NewFirmwareParse(DRfpAuDevice& device, const Signal& signal) {
  const auto* request = signal.As<RfpFirmwareImportReq>();
  if (!request) return kAnswerFailed;
  LogMessage(kLogInfo, "DeviceId: %d Bin: %s Ver: %s", request->requester.device.value(),
             request->image_file.str().c_str(), request->version_file.str().c_str());
  // Tested before anything is removed: a request without both file names leaves the present
  // firmware as it is. Once the old files are gone, a failed move leaves the device without a
  // firmware.
  if (request->image_file.empty() || request->version_file.empty()) return kAnswerFailed;
  // Errors are not looked at here; without a usable directory the move below has to fail.
  std::error_code ignored;
  std::filesystem::create_directories(kAutoUpdateDirectory, ignored);
  std::filesystem::permissions(kAutoUpdateDirectory, std::filesystem::perms::owner_all, ignored);
  RemoveFile(device.loaded_image);
  RemoveFile(device.loaded_version);
  device.firmware_present = false;
  if (!MoveFiles(request->image_file.str(), request->version_file.str(), device.loaded_image,
                 device.loaded_version)) {
    LogMessage(kLogError, "DRFP: Failed to move file DeviceId: %d", device.id);
    return kAnswerFailed;
  }
  // Which version is read depends on the configured source, not on the import. With the builtin
  // source the new files are stored, but the device goes on offering the builtin version.
  return DRfpAuLoadVersion(device) == 0 ? kAnswerDone : kAnswerFailed;
}

void DeleteFirmware(DRfpAuDevice& device, const Signal& signal) {
  ClearList(device);
  if (device.firmware_present) {
    ClearVersion(device);
    RemoveFile(device.loaded_image);
    RemoveFile(device.loaded_version);
  }
  // Deleting where no firmware is present is answered as done too.
  Answer(signal, RFP_FIRMWARE_DELETE_cfm, kAnswerDone);
}

// Clears SourceChanged, and reloads the firmware of every device.
void ReloadVersions(bool and_lists) {
  // Has to be cleared here, or the next CFG event would reload again and drop the lists once more.
  au.source_changed = false;
  for (DRfpAuDevice& device : au.devices) {
    DRfpAuLoadVersion(device);
    if (and_lists) AddUpdateListFromInfoAll(device);
  }
}

void StateAutoIdleAction(uint8_t event, const Signal* signal) {
  switch (event) {
    case CHECK:
      // The order matters: the last two calls have side effects. While the update is off or no
      // device has a firmware, no start timer is set, and before the start time no RFP is listed;
      // START_TIMEOUT then collects them from the table.
      if (au.enabled && AnyFirmware() && DRfpAuStartTimeReached() && AddUpdateListFromCheckReq(*signal))
        StartUpdateTimer(kGathering);
      return;
    case FIRMWARE_IMPORT: {
      DRfpAuDevice& device = *DeviceOf(*signal);
      const uint32_t result = NewFirmwareParse(device, *signal);
      Answer(*signal, RFP_FIRMWARE_IMPORT_cfm, result);
      if (result != kAnswerDone) return;
      // Both waits are void now: the start time is worked out afresh below, and StartNext takes
      // over what was being gathered. The lists of other devices are kept and may be served first.
      DeleteTimer(au.start_timer);
      SuspendTimer(au.update_timer);
      if (!au.enabled || !DRfpAuStartTimeReached()) return;
      AddUpdateListFromInfoAll(device);
      return StartNext(IDLE);
    }
    case FIRMWARE_DELETE: return DeleteFirmware(*DeviceOf(*signal), *signal);
    case UPDATE_TIMEOUT: return StartNext(IDLE);
    case START_TIMEOUT: AddUpdateListsFromInfoAll(); return StartNext(IDLE);
    case CFG:
      DeleteTimer(au.start_timer);
      // RFPs gathered under the old settings must not be flashed when the update is off or the
      // firmware comes from elsewhere. The versions are read again before the lists are rebuilt,
      // because the comparison needs the new ones.
      if (!au.enabled || au.source_changed) {
        SuspendTimer(au.update_timer);
        ClearLists();
        if (au.source_changed) ReloadVersions(false);
      }
      if (!au.enabled || !DRfpAuStartTimeReached()) return;
      AddUpdateListsFromInfoAll();
      return StartNext(IDLE);
    default: return LogMessage(kLogError, "%s(rfp_au) - Unexpected event: %d", "StateAutoIdleAction", event);
  }
}

void StateAutoConditionAction(uint8_t event, const Signal* signal) {
  switch (event) {
    // No timer is started, since the retry timer already runs and will take this RFP along.
    case CHECK: AddUpdateListFromCheckReq(*signal); return;
    case FIRMWARE_IMPORT: {
      DRfpAuDevice& device = *DeviceOf(*signal);
      const uint32_t result = NewFirmwareParse(device, *signal);
      Answer(*signal, RFP_FIRMWARE_IMPORT_cfm, result);
      if (result != kAnswerDone) return;
      // StartNext decides at once and starts the timer again if calls are still active.
      SuspendTimer(au.update_timer);
      AddUpdateListFromInfoAll(device);
      return StartNext(IDLE);
    }
    case FIRMWARE_DELETE: return DeleteFirmware(*DeviceOf(*signal), *signal);
    case UPDATE_TIMEOUT: return StartNext(IDLE);
    case CFG:
      // Nothing that affects the waiting lists has changed, so the retry timer simply runs on. A
      // changed force setting takes effect at its next expiry.
      if (au.enabled && DRfpAuStartTimeReached() && !au.source_changed) return;
      SuspendTimer(au.update_timer);
      ClearLists();
      if (!au.source_changed) {
        // Switched off, or the start time now lies ahead. In the second case the call above has
        // set the start timer, and its expiry in IDLE rebuilds the lists.
        au.state = IDLE;
        return;
      }
      ReloadVersions(true);
      return StartNext(IDLE);
    default: return LogMessage(kLogError, "%s - Unexpected event: %d", "StateAutoConditionAction", event);
  }
}

void OnFirmwareStatus(const Signal& signal) {
  const auto* ind = signal.As<RfpFirmwareStatusInd>();
  if (!ind || ind->context >= au.devices.size()) return;
  DRfpAuDevice& device = au.devices[ind->context];
  if (ind->code == kRfpUpdateRfpDone) {
    // Only the first RFP becomes the probe; later ones of the job leave it unchanged.
    if (device.loop_check == kNoLoopCheck && ind->rfp < kWiredRfpCount) device.loop_check = ind->rfp;
    // Each finished RFP grants another 300 s, so the limit applies to the gap between two reports
    // and not to the whole job. Ten RFPs at four minutes each pass, though they take 40 minutes.
    StartUpdateTimer(kWatchdog);
    return LogMessage(kLogDebug, "Auto update success RfpNo: %d", ind->rfp.value());
  }
  if (ind->code != kRfpUpdateJobDone) return;
  SuspendTimer(au.update_timer);
  LogMessage(kLogDebug, "Auto update completed: %s", device.model_name.c_str());
  // No probe is noted at the end of the job. The device is then passed over until a version is
  // loaded for it again, so that the job is not repeated endlessly.
  if (device.loop_check == kNoLoopCheck) {
    ClearList(device);
    device.firmware_present = false;
    LogMessage(kLogError, "DRFP auto update failed!");
  }
  // Goes on with another device, or with RFPs that were listed during this job.
  StartNext(IDLE);
}

void StateAutoUpdateAction(uint8_t event, const Signal* signal) {
  switch (event) {
    case CHECK: AddUpdateListFromCheckReq(*signal); return;
    // The files may be in use by the flashing, so import and delete are refused with
    // kAnswerUpdateRuns and the requester has to ask again later.
    case FIRMWARE_IMPORT: return Answer(*signal, RFP_FIRMWARE_IMPORT_cfm, kAnswerUpdateRuns);
    case FIRMWARE_DELETE: return Answer(*signal, RFP_FIRMWARE_DELETE_cfm, kAnswerUpdateRuns);
    case UPDATE_CFM: {
      const auto* cfm = signal->As<RfpFirmwareCfm>();
      if (!cfm) return;
      // This confirms the job's start, not its end, and sets the watchdog for the first time. The
      // end comes as a status with kRfpUpdateJobDone.
      if (cfm->result == RfpFirmwareCfm::kDone) return StartUpdateTimer(kWatchdog);
      LogMessage(kLogError, "Updating firmware failed Status: %d Id: %d", cfm->result.value(),
                 cfm->context.value());
      return StartNext(IDLE);
    }
    case UPDATE_TIMEOUT:
      // The state machine gives up waiting and forgets the RFPs listed meanwhile; new check
      // requests can list them again. A status that still arrives in IDLE is only logged as
      // unexpected.
      ClearLists();
      au.state = IDLE;
      return LogMessage(kLogError, "DRFP auto update watchdog timeout.");
    case FIRMWARE_STATUS: return OnFirmwareStatus(*signal);
    case CFG:
      // A change does not stop the running job, and the state stays UPDATE. Only the lists for
      // what follows are dropped, and rebuilt if the source is a different one.
      if (au.enabled && !au.source_changed) return;
      ClearLists();
      if (au.source_changed) ReloadVersions(true);
      return;
    default: return LogMessage(kLogError, "%s - Unexpected event: %d", "StateAutoUpdateAction", event);
  }
}

// The only way into the state handlers. A request for an unknown device is answered kAnswerFailed
// in IDLE and CONDITION, but kAnswerUpdateRuns in UPDATE, where the device is not looked at.
void DRfpAutoUpdateSM(uint8_t event, const Signal* signal = nullptr) {
  const bool logged = event != FIRMWARE_STATUS;
  if (logged)
    LogMessage(kLogDebug, "%s - State: %s Event: %s", "DRfpAutoUpdateSM", StateName(au.state),
               EventName(event));
  // An import or delete for no device is refused at once, but while an update runs.
  if ((event == FIRMWARE_IMPORT || event == FIRMWARE_DELETE) && au.state != UPDATE && !DeviceOf(*signal)) {
    Answer(*signal, event == FIRMWARE_IMPORT ? RFP_FIRMWARE_IMPORT_cfm : RFP_FIRMWARE_DELETE_cfm,
           kAnswerFailed);
  } else {
    switch (au.state) {
      case IDLE: StateAutoIdleAction(event, signal); break;
      case CONDITION: StateAutoConditionAction(event, signal); break;
      case UPDATE: StateAutoUpdateAction(event, signal); break;
      default: return LogMessage(kLogError, "%s - Unhandled state: %d", "DRfpAutoUpdateSM", au.state);
    }
  }
  if (logged) LogMessage(kLogDebug, "%s - Changed State: %s", "DRfpAutoUpdateSM", StateName(au.state));
}

struct DeviceRow {
  const char* model_name;
  const char* generation;
};
// The row number is the device's id, so generation 6 must stay at index 2 to match
// kUpdatableDevice, and there must be a row for each entry of au.devices.
constexpr DeviceRow kDevices[] = {{"BSG4-QA", "4"}, {"BSG5-Q", "5"}, {"BSG6-Q", "6"}};

}  // namespace

void DRfpAuInit() {
  au = DRfpAuState{};
  au.enabled = ConfigGetBool("rfp.auto.enable_digital", false);
  au.force = ConfigGetBool("rfp.auto.force_digital", false);
  au.start_slot = ParseStartSlot(StartTimeText());
  // The source, like each device's id and paths below, must be set before DRfpAuLoadVersion uses
  // it. Nothing is started here; the first check request, import or change of settings does that.
  au.source = ReadSource();
  LogSettings("DRfpAuInit");
  for (uint32_t id = 0; id < au.devices.size(); ++id) {
    DRfpAuDevice& device = au.devices[id];
    const std::string generation = kDevices[id].generation;
    device.id = id;
    device.model_name = kDevices[id].model_name;
    device.loaded_image = std::string{kAutoUpdateDirectory} + "/firmware_bsg" + generation + ".bin";
    device.loaded_version = std::string{kAutoUpdateDirectory} + "/firmware_bsg" + generation + ".ver";
    device.builtin_version = "/etc/swpcs_bsg" + generation;
    DRfpAuLoadVersion(device);
    LogMessage(kLogDebug, "%s - DeviceId: %d SWPCS: %s Build: %s", "DRfpAuInit", id, device.version.c_str(),
               "");
  }
}

void DRfpAuTerminate() {
  DeleteTimer(au.update_timer);
  DeleteTimer(au.start_timer);
}

void DRfpAuConfigChanged(std::string_view key, std::string_view value) {
  if (key == "rfp.auto.enable_digital") {
    au.enabled = value == "true";
  } else if (key == "rfp.auto.start_time_digital") {
    au.start_slot = ParseStartSlot(std::string{value});
  } else if (key == "rfp.auto.force_digital") {
    au.force = value == "true";
  } else if (key == "rfp.auto.source_digital") {
    const uint32_t before = au.source;
    // Read from the configuration again instead of taken from the value passed in. Each state's
    // CFG handling clears source_changed through ReloadVersions, so the flag never outlasts this
    // call.
    au.source = ReadSource();
    au.source_changed = au.source != before;
  } else {
    return;
  }
  LogSettings("DRfpAuConfigChanged");
  DRfpAutoUpdateSM(CFG);
}

void HandleDRfpAuSignals(const Signal& signal) {
  switch (signal.sub_event()) {
    case RFP_FIRMWARE_IMPORT_req: return DRfpAutoUpdateSM(FIRMWARE_IMPORT, &signal);
    case RFP_FIRMWARE_IMPORT_cfm: return;
    case RFP_FIRMWARE_UPDATE_cfm: return DRfpAutoUpdateSM(UPDATE_CFM, &signal);
    case RFP_FIRMWARE_STATUS_ind: return DRfpAutoUpdateSM(FIRMWARE_STATUS, &signal);
    case RFP_FIRMWARE_DELETE_req: return DRfpAutoUpdateSM(FIRMWARE_DELETE, &signal);
    case RFP_FIRMWARE_CHECK_req: return DRfpAutoUpdateSM(CHECK, &signal);
    default:
      return LogMessage(kLogError, "%s - Unhandled subevent: %d", "HandleDRfpAuSignals", signal.sub_event());
  }
}

void HandleDRfpAuTimeout(SubEvent timer) {
  if (timer == kAutoUpdateStartTimer) {
    // The expired timer is deleted first, so that a later DRfpAuStartTimeReached creates a new one
    // if it has to wait again.
    DeleteTimer(au.start_timer);
    return DRfpAutoUpdateSM(START_TIMEOUT);
  }
  if (timer == kAutoUpdateTimer) return DRfpAutoUpdateSM(UPDATE_TIMEOUT);
  LogMessage(kLogError, "%s - Unhandled subevent: %d", "HandleDRfpAuTimeout", timer);
}

}  // namespace wired
