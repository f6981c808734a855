// The process that schedules handset firmware updates: it keeps the handset firmware file that was uploaded
// last, has the line application update each handset that a client names, and passes the progress on to the
// clients.
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/handset_firmware.h"
#include "proto/emd/user_data.h"
#include "proto/signal/suota.h"
#include "proto/signal/system_option.h"

namespace emdd {
namespace {

// Where the web server serves the uploaded image, on network.http-port.
constexpr char kImageLocation[] = "upload/handset.bin";

// The transfer of the image, as the handsets take it.
constexpr uint16_t kPayloadSize = 512;
constexpr uint16_t kWindowSize = 8;
constexpr uint16_t kElementValue3 = 3;
constexpr uint16_t kElementValue1 = 1;

constexpr uint8_t kStarted = 0;
constexpr uint8_t kNoFirmwareFile = 1;
constexpr uint8_t kNoHandsets = 2;

constexpr uint8_t kUpdateList = 1;  // the modes that name handsets
constexpr uint8_t kUpdateListForced = 2;
constexpr size_t kTypeTextSize = 6;
constexpr size_t kMaxDescription = 29;

// A handset's progress, while its user's number is asked for.
struct Progress {
  uint8_t status;
  Ppid ppid;
  std::string text;
  Timer expiry;
};

constexpr uint16_t kFirstNumberTag = kLastUserFileTag + 1;
constexpr uint16_t kNumberTags = 254;
constexpr auto kNumberTime = 1s;  // then the progress goes without it

struct Scheduler {
  std::string firmware_file;
  uint8_t handset_type = 0;
  std::map<uint16_t, Progress> progress;  // by the tag of the number's request
  uint16_t next_tag = 0;
} scheduler;

void OnFirmwareFile(const Signal& signal) {
  const auto* ind = signal.As<HandsetFirmwareInd>();
  if (!ind) return;
  scheduler.firmware_file = wire::Reader{signal.Tail<HandsetFirmwareInd>()}.text();
  LogMessage(kLogInfo, "Handset firmware file %s", scheduler.firmware_file.c_str());
}

void AskForUpdate(Ppid ppid, uint8_t job) {
  auto request = NewSignal<SuotaUpdateReq>(sizeof(kImageLocation));
  SetPpAddress(request->header, PpidToPmid(ppid));
  request->ppid = ppid;
  request->job = job;
  request->payload_size = kPayloadSize;
  request->window_size = kWindowSize;
  request->element_value3 = kElementValue3;
  request->element_value1 = kElementValue1;
  wire::Writer{request.tail()}.text(kImageLocation);
  SendSignal(std::move(request), APP_CC_SUOTA_PROCESS_ID);
}

void Update(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t mode = in.u8();
  const uint8_t handset_type = in.u8();
  in.skip(1 + kTypeTextSize);
  const uint16_t count = in.le16();
  in.skip(2);
  if (!in.ok()) return LogMalformedEmd(request);
  const bool listed = (mode == kUpdateList || mode == kUpdateListForced) && in.remaining() >= 2 * count;
  uint8_t error = kStarted;
  if (scheduler.firmware_file.empty()) {
    error = kNoFirmwareFile;
  } else if (!listed || count == 0) {
    error = kNoHandsets;
  } else {
    scheduler.handset_type = handset_type;
    for (uint16_t i = 0; i < count; ++i) {
      const Ppid ppid = in.le16();
      if (ppid >= 1 && ppid <= kMaxPpid) AskForUpdate(ppid, i);
    }
  }
  Answer(request, FUOTA_UPDATE_CFM, wire::Writer{}.u8(handset_type).u8(error).view());
}

void AnswerUploadStatus(const EmdMessage& request) {
  const bool uploaded = !scheduler.firmware_file.empty();
  Answer(request, FUOTA_FILE_STATUS_CFM,
         wire::Writer{}
             .u8(scheduler.handset_type)
             .u8(uploaded ? kStarted : kNoFirmwareFile)
             .text(uploaded ? scheduler.firmware_file : "No handset firmware file")
             .view());
}

// The handset firmware files that were uploaded: the one kept, while it is there. Its image carries no part
// number or PCS that could be read, so those are "-" and the description is the file's name.
void AnswerUploadedFiles(const EmdMessage& request) {
  const std::string& file = scheduler.firmware_file;
  wire::Writer out;
  if (file.empty() || !FileExists(file)) {
    out.u8(0);
  } else {
    const std::string_view name = std::string_view{file}.substr(file.rfind('/') + 1);
    out.u8(1).text("-").text(name.substr(0, kMaxDescription)).text("-");
  }
  Answer(request, UPLOADED_FILES_CFM, out.view());
}

// Every client hears how each handset's update goes, and of which user's handset.
void SendProgress(uint16_t tag, std::string_view local_no) {
  const auto found = scheduler.progress.find(tag);
  if (found == scheduler.progress.end()) return;
  const Progress& progress = found->second;
  wire::Writer out;
  out.u8(scheduler.handset_type).u8(progress.status).le16(progress.ppid);
  out.text(local_no.empty() ? "None" : local_no).text(progress.text.empty() ? "-" : progress.text);
  Deliver({SystemOptionsEvent, FUOTA_PROGRESS_IND, out.view(), EmdOrigin{}});
  scheduler.progress.erase(found);
}

void OnJobStatus(const Signal& signal) {
  const auto* ind = signal.As<SuotaJobStatusInd>();
  if (!ind) return;
  const uint16_t tag = kFirstNumberTag + scheduler.next_tag++ % kNumberTags;
  SendProgress(tag, "");  // one that is still waiting after so many others
  scheduler.progress[tag] = {.status = static_cast<uint8_t>(ind->status.value()),
                             .ppid = ind->ppid,
                             .text = std::string{ind->text.view()},
                             .expiry = NewTimeout([tag] { SendProgress(tag, ""); }, kNumberTime)};
  wire::Writer ask;
  ask.le32(kReadKeyPpid);
  WriteInfoSpec(ask, BitOf(UserField::kLocalNo));
  ask.le16(ind->ppid);
  const Bytes payload = ask.ToBytes();
  RouteRequest({UserDataEvent, EMD_USER_READ_req, payload, OwnRequestOrigin(tag)});
}

}  // namespace

void UpdateHandsets(const EmdMessage& request) { Update(request); }
void AnswerHandsetFileStatus(const EmdMessage& request) { AnswerUploadStatus(request); }
void ListUploadedFiles(const EmdMessage& request) { AnswerUploadedFiles(request); }

void OnHandsetNumber(uint16_t tag, const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const auto status = in.record<EmdUserStatus>();
  const InfoSpec spec = ReadInfoSpec(in);
  const std::string_view local_no = spec & BitOf(UserField::kLocalNo) ? in.text() : "";
  SendProgress(tag, in.ok() && status.status == DbStatus::kOk ? local_no : "");
}

void SuotaManagerSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
      return SendSignal(NewSignal(), SYSTEM_OPTION_PROCESS_ID, SUOTA_MANAGER_PRIMITIVE,
                        WIRED_CHANNEL_COUNT_req);
    case TERMINATE_EVENT: return;
    case SYSTEM_OPTION_PRIMITIVE:
      if (signal.sub_event() == HANDSET_FIRMWARE_ind || signal.sub_event() == HANDSET_FIRMWARE_ONLY_ind)
        return OnFirmwareFile(signal);
      return;
    case SUOTA_MANAGER_PRIMITIVE:
      if (const auto* cfm = signal.As<WiredChannelCountCfm>();
          cfm && signal.sub_event() == WIRED_CHANNEL_COUNT_cfm)
        LogMessage(kLogInfo, "Wired base stations have %u channels", cfm->channels.value());
      return;
    case APP_CC_SUOTA_PRIMITIVE:
      if (signal.sub_event() == SUOTA_JOB_STATUS_IND) return OnJobStatus(signal);
      return;
    default: return LogSignalError(signal, "Unexpected signal");
  }
}

}  // namespace emdd
