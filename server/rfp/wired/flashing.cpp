// Writing new firmware into wired RFPs over their line cards: one job at a time, in which the RFPs of one
// card are flashed one after another and different cards at once. While a job runs, a marker file keeps the
// server from rebooting, so an RFP that falls silent while it is flashed is given up after a while.
#include <algorithm>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/trace.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

using namespace line_rfp;

constexpr char kMarkerPath[] = "/tmp/image_burning_started";
constexpr char kUploadedImagePath[] = "/tmp/rfp_runtime.bin";
constexpr uint8_t kFirstGeneration = 4;
constexpr uint8_t kLastGeneration = 6;
constexpr uint8_t kOldestUpdatableBsg4 = 9;  // the number in its PCS text
constexpr size_t kSlots = 8;
constexpr size_t kPorts = 8;
// The line card reports a final status for every flashing, but an RFP or card that goes away takes it along.
constexpr auto kLongestFlashing = 600s;

enum SlotState : uint8_t { kNothingSelected = 0, kWaiting = 1, kFlashing = 2, kAllFinished = 3 };
enum PortState : uint8_t { kNotSelected = 0, kSelected = 1, kPortFlashing = 2, kFinished = 3 };

struct PortEntry {
  PortState state = kNotSelected;
  uint8_t generation = 0;
  RfpNo rfp = 0;
};

struct SlotRecord {
  uint8_t count = 0;
  SlotState state = kNothingSelected;
  std::array<PortEntry, kPorts> ports{};
  Timer silence;  // while one of its RFPs is flashed
};

struct Job {
  bool in_progress = false;
  uint32_t remaining = 0;
  EmdEvent emd_event = 0;  // of the request that started or last asked about the job
  EmdSubEvent emd_sub_event = 0;
  EmdOrigin emd_origin;
  uint32_t source = 0;
  uint8_t generation = 0;
  bool by_primitive = false;
  uint32_t context = 0;
  ProcessId requester = 0;
  std::array<std::array<SlotRecord, kSlots>, kMaxShelves> slots{};
} job;

std::string Generation(uint8_t generation) { return Format("%d", generation); }

std::string RuntimeImage(uint32_t source, uint8_t generation) {
  switch (source) {
    case kRfpFirmwareBuiltin: return "/lib/firmware/BSG" + Generation(generation) + "_1G8.bin";
    case kRfpFirmwareLoaded: return "/data1/autoupdate/firmware_bsg" + Generation(generation) + ".bin";
    default: return kUploadedImagePath;
  }
}

std::string MonitorImage(uint8_t generation) {
  return "/lib/firmware/BSG" + Generation(generation == 5 || generation == 6 ? generation : 4) +
         "_monitor.bin";
}

bool IsRfpFirmwareAvailable(uint32_t source, uint8_t generation) {
  switch (source) {
    case kRfpFirmwareBuiltin: return FileExists(RuntimeImage(source, generation));
    case kRfpFirmwareLoaded:
      return FileExists("/data1/autoupdate/firmware_bsg" + Generation(generation) + ".ver");
    case kRfpFirmwareManual: return ReadFile(kUploadedImagePath).has_value();
    default: return false;
  }
}

bool IsModelOf(const LineRfpRecord& record, uint8_t generation) {
  switch (generation) {
    case 4:
      return record.model_name == "BSG4-QA" && record.pcs.size() > 5 &&
             LeadingNumber(std::string_view{record.pcs}.substr(5)) >= kOldestUpdatableBsg4;
    case 5: return record.model_name == "BSG5-Q";
    case 6: return record.model_name == "BSG6-Q";
    default: return false;
  }
}

PortEntry& PortOf(Job& of, RfpNo rfp) { return of.slots[rfp / 64][rfp / 8 % 8].ports[rfp % 8]; }
SlotRecord& SlotOf(Job& of, RfpNo rfp) { return of.slots[rfp / 64][rfp / 8 % 8]; }

void SelectRfpForUpdate(Job& into, RfpNo rfp) {
  if (rfp >= kWiredRfpCount) return;
  const LineRfpRecord& record = GetLineRfpTable()[rfp];
  if (record.state != kRfpUp || !IsModelOf(record, into.generation)) return;
  PortEntry& port = PortOf(into, rfp);
  if (port.state != kNotSelected) return;
  port = {kSelected, into.generation, rfp};
  SlotRecord& slot = SlotOf(into, rfp);
  slot.state = kWaiting;
  ++slot.count;
  ++into.remaining;
}

void NotifyRfpUpdateActive(bool active) {
  Signal signal = NewSignal();
  signal.header().Address.data()[0] = active ? 1 : 0;
  signal.header().DstShelfNo = kAllShelves;
  SendSignal(std::move(signal), RFP_MANAGEMENT_PROCESS_ID, RFP_MANAGE_PRIMITIVE, RFP_UPDATE_ACTIVE_ind);
}

void SendProgress(uint8_t code, RfpNo rfp, uint8_t percent) {
  if (job.by_primitive) {
    auto ind = NewSignal<RfpFirmwareStatusInd>();
    ind->context = job.context;
    ind->rfp = rfp;
    ind->code = code;
    ind->percent = percent;
    SendSignal(std::move(ind), job.requester);
  }
  if (job.emd_event == RfpManagementEvent &&
      (job.emd_sub_event == RfpUpdateStartReq || job.emd_sub_event == RfpUpdateStateReq)) {
    SendEmd(job.emd_origin, EMD_FROM_RFP_MANAGEMENT, RfpManagementEvent, RfpUpdateProgressInd,
            wire::Writer{}.u8(code).le16(rfp).u8(percent).view());
  }
}

void FinishRfp(RfpNo rfp, uint8_t status);

void GiveUpFlashing(RfpNo rfp) {
  LogMessage(kLogError, "RFP=%03d: no final flash status within %lld s", rfp,
             static_cast<long long>(kLongestFlashing.count()));
  FinishRfp(rfp, FLASH_RUNTIME_FAIL);
}

void StartRfpFlash(PortEntry& port, SlotRecord& slot) {
  slot.state = kFlashing;
  port.state = kPortFlashing;
  slot.silence = NewTimeout([rfp = port.rfp] { GiveUpFlashing(rfp); }, kLongestFlashing);
  auto request = NewSignal<RfpUpdateReq>();
  request->update.rfp = port.rfp;
  request->update.generation = port.generation;
  request->update.baud_rate = port.generation == 4 ? 9600 : 19200;
  request->update.monitor_path = MonitorImage(port.generation);
  request->update.runtime_path = RuntimeImage(job.source, port.generation);
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
}

void StartNextOfSlot(SlotRecord& slot) {
  if (slot.state != kWaiting) return;
  for (PortEntry& port : slot.ports) {
    if (port.state == kSelected) return StartRfpFlash(port, slot);
  }
}

void StartPendingRfpFlashes() {
  for (auto& shelf : job.slots) {
    for (SlotRecord& slot : shelf) StartNextOfSlot(slot);
  }
}

void StartJob(bool all) {
  job.in_progress = true;
  NotifyRfpUpdateActive(true);
  TracePrint(0, " ", "RFP update has been started for %s RFP%d (total %d RFP's)\n", all ? "all" : "selected",
             job.generation, job.remaining);
  uint8_t most = 0;
  for (const auto& shelf : job.slots) {
    for (const SlotRecord& slot : shelf) {
      if (slot.state == kWaiting) most = std::max(most, slot.count);
    }
  }
  const int seconds = job.generation == 4 ? 213 : job.generation >= 5 ? 74 : 0;
  TracePrint(0, " ", "Expected duration for RFP update is %d min \n", most * seconds / 60);
  StartPendingRfpFlashes();
}

constexpr const char* kFlashStatusNames[] = {
    "LOAD_MON",    "ERASE FLASH",   "FLASH IS ERASED",    "FLASH_RUNTIME", "NO_STX",
    "NO_ACK",      "BUSY",          "BAD_INFO",           "RPN_NOT_EXIST", "MODEM_FAIL",
    "DRIVER_FAIL", "LOAD_MON_FAIL", "FLASH_RUNTIME_FAIL", "SUCCESS",
};

uint8_t ResultOf(uint8_t status) {
  // For NO_STX to SUCCESS.
  constexpr uint8_t kResults[] = {kRfpUpdateNoStx,        kRfpUpdateNoAck,         kRfpUpdateBusy,
                                  kRfpUpdateNoSuchRfp,    kRfpUpdateNoSuchRfp,     kRfpUpdateModemFailed,
                                  kRfpUpdateDriverFailed, kRfpUpdateMonitorFailed, kRfpUpdateFlashFailed,
                                  kRfpUpdateRfpDone};
  return kResults[status - NO_STX];
}

void FinishRfp(RfpNo rfp, uint8_t status) {
  PortEntry& port = PortOf(job, rfp);
  if (port.state != kPortFlashing) return;  // not of this job
  SendProgress(ResultOf(status), rfp, 100);
  port.state = kFinished;
  SlotRecord& slot = SlotOf(job, rfp);
  slot.silence = {};
  slot.state = kWaiting;
  --slot.count;
  --job.remaining;
  if (slot.count == 0) {
    slot.state = kAllFinished;
    TracePrint(2, " ", "All RFP's on shelf %d slot %d has been updated\n", rfp / 64 + 1, rfp / 8 % 8 + 1);
  }
  if (job.remaining == 0) {
    SendProgress(kRfpUpdateJobDone, kAllRfps, 100);
    job.in_progress = false;
    return NotifyRfpUpdateActive(false);
  }
  StartNextOfSlot(slot);
}

}  // namespace

// A refusal is told to whoever asked and leaves a running job alone.
void StartRfpUpdateFromEmd(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t generation = in.u8();
  const uint8_t source = in.u8();
  const uint8_t all = in.u8();
  const auto refuse = [&](uint8_t code) {
    SendEmd(request.origin, EMD_FROM_RFP_MANAGEMENT, RfpManagementEvent, RfpUpdateProgressInd,
            wire::Writer{}.u8(code).le16(kAllRfps).u8(0).view());
  };
  if (!in.ok() || generation < kFirstGeneration || generation > kLastGeneration)
    return refuse(kRfpUpdateBadGeneration);
  if (source > kRfpFirmwareManual || !IsRfpFirmwareAvailable(source, generation))
    return refuse(kRfpUpdateNoFirmware);
  Job next;
  next.source = source;
  next.generation = generation;
  if (all) {
    for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) SelectRfpForUpdate(next, rfp);
  } else {
    wire::Reader numbers{request.payload.subspan(std::min<size_t>(request.payload.size(), 3))};
    const size_t count = request.payload.size() >= 2 ? (request.payload.size() - 2) / 2 : 0;
    if (count == 0) return refuse(kRfpUpdateEmptyList);
    for (size_t i = 0; i < count && numbers.remaining() >= 2; ++i) SelectRfpForUpdate(next, numbers.le16());
  }
  if (next.remaining == 0) return refuse(kRfpUpdateNoSuchRfp);
  next.emd_event = request.event;
  next.emd_sub_event = request.sub_event;
  next.emd_origin = request.origin;
  job = std::move(next);
  SendProgress(kRfpUpdateJobStarted, kAllRfps, 0);
  StartJob(all != 0);
}

void ReplyRfpUpdateState(const EmdMessage& request) {
  wire::Writer out;
  out.u8(job.in_progress);
  if (job.in_progress) {
    out.u8(job.by_primitive).u8(job.generation).u8(static_cast<uint8_t>(job.source));
  } else {
    out.fill(3);
  }
  SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT, out.view());
  if (job.in_progress && job.by_primitive) {
    job.emd_event = request.event;
    job.emd_sub_event = request.sub_event;
    job.emd_origin = request.origin;
  }
}

void SendRFPUpdateFirmwareInfoCfm(const EmdMessage& request) {
  const uint8_t generation = wire::Reader{request.payload}.u8();
  const auto first_word = [](const std::string& path) {
    const auto text = ReadFile(path);
    if (!text) return std::string{};
    const std::string_view rest = Trim(*text);
    return std::string{rest.substr(0, std::min(rest.find_first_of(" \t\r\n"), size_t{10}))};
  };
  std::string shipped;
  std::string loaded;
  uint8_t error = 0;
  if (generation >= kFirstGeneration && generation <= kLastGeneration) {
    shipped = first_word("/etc/swpcs_bsg" + Generation(generation));
    loaded = first_word("/data1/autoupdate/firmware_bsg" + Generation(generation) + ".ver");
  } else {
    LogMessage(kLogError, "%s - Invalid rfp generation", "SendRFPUpdateFirmwareInfoCfm");
    error = 1;
  }
  SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT,
                wire::Writer{}.u8(generation).u8(error).text(shipped).text(loaded).view());
}

void StartRfpUpdateFromPrimitive(const Signal& signal) {
  const auto* request = signal.As<RfpFirmwareUpdateReq>();
  if (!request) return;
  const auto answer = [&](uint32_t result) {
    auto cfm = NewSignal<RfpFirmwareCfm>();
    cfm->context = request->requester.context;
    cfm->result = result;
    SendSignal(std::move(cfm), request->requester.answer_to, RFP_MANAGEMENT_PRIMITIVE,
               RFP_FIRMWARE_UPDATE_cfm);
  };
  const auto generation = static_cast<uint8_t>(request->requester.device + kFirstGeneration);
  if (!IsRfpFirmwareAvailable(request->source, generation)) return answer(RfpFirmwareCfm::kFailed);
  if (job.in_progress) return answer(RfpFirmwareCfm::kUpdateRuns);
  job = {};
  job.generation = generation;
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    if (bitmap_get(request->rfps, rfp)) SelectRfpForUpdate(job, rfp);
  }
  if (job.remaining == 0) return answer(RfpFirmwareCfm::kFailed);
  job.by_primitive = true;
  job.context = request->requester.context;
  job.requester = request->requester.answer_to;
  job.source = request->source;
  StartJob(false);
  answer(RfpFirmwareCfm::kDone);
}

void HandleRfpFlashStatus(const Signal& signal) {
  const auto* ind = signal.As<BifUpdateStatusInd>();
  if (!ind || ind->rfp >= kWiredRfpCount) return;
  const RfpNo rfp = ind->rfp;
  const uint8_t status = ind->progress.status;
  if (status > SUCCESS) return;
  if (status < FLASH_RUNTIME)
    return TracePrint(2, " ", "RFP=%03d: flash update status %s \n", rfp, kFlashStatusNames[status]);
  if (status == FLASH_RUNTIME) {
    TracePrint(2, " ", "RFP= %03d: flash update in progress %d%%\n", rfp, ind->percent);
    return SendProgress(kRfpUpdateProgress, rfp, ind->percent);
  }
  if (status != SUCCESS) TracePrint(2, " ", "RFP=%03d: ERROR status %s \n", rfp, kFlashStatusNames[status]);
  FinishRfp(rfp, status);
}

void SetImageBurningMarker(const Signal& signal) {
  if (signal.header().Address.data()[0] != 0) {
    if (!FileExists(kMarkerPath)) WriteFile(kMarkerPath, "");
    return;
  }
  RemoveFile(kMarkerPath);
  RemoveFile(kUploadedImagePath);
}

}  // namespace wired

bool IsRfpUpdateInProgress() { return wired::job.in_progress; }
