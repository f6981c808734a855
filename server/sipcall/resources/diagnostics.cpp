// Packet traces and engineering data of the media resources on other machines. There is one request of each
// kind at a time; a new one drops the downloads of the old, so that their late ends count for nothing.
#include <sys/stat.h>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "server/sipcall/resources/download.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

constexpr uint32_t kTracedInternalPortBase = 57000;
constexpr char kTraceDirectory[] = "/tmp/tcpdump";
constexpr std::chrono::seconds kDownloadSpacing = 2s;
constexpr auto kEngDataTimeout = 30s;

using Downloads = std::vector<std::unique_ptr<Download>>;

struct TraceRequest {
  MrPcapTraceReq request;
  size_t outstanding = 0;
  Downloads downloads;
};

struct MrEngDataRequest {
  MrEngDataReq request;
  std::set<unsigned> awaited;  // media resources that have not confirmed
  uint32_t asked = 0;
  uint32_t succeeded = 0;
  uint32_t failed = 0;
  Timer timeout;
  Downloads downloads;
};

TraceRequest trace;
MrEngDataRequest eng_data;

// The context of an EngDataReq names the request as well as the media resource, so that a late answer to a
// request that has been replaced (the report generator cleans up twice) counts for nothing.
uint32_t eng_data_sequence = 0;

uint32_t EngDataContext(const MediaResourceEntry& entry) {
  return eng_data_sequence * kMaxMediaResources + entry.number();
}

void AnswerTrace() {
  auto cfm = NewSignal<MrPcapTraceCfm>();
  cfm->context = trace.request.context;
  cfm->action = trace.request.action;
  SendSignal(std::move(cfm), trace.request.reply_process);
}

void FetchTrace(const MediaResourceEntry& entry) {
  const std::chrono::seconds delay = trace.outstanding++ * kDownloadSpacing;
  trace.downloads.push_back(
      StartMRFileDownload(entry.info.peer, "tcpdump.cap",
                          Format("%s/mr_%04x.cap", kTraceDirectory, entry.shelf_and_card()), delay, [](bool) {
                            if (--trace.outstanding == 0) AnswerTrace();
                          }));
}

// Whoever has not succeeded by now has failed.
void AnswerEngData() {
  const MrEngDataRequest done = std::exchange(eng_data, {});
  auto cfm = NewSignal<MrEngDataCfm>();
  cfm->header.DstShelfNo = done.request.header.OrgSrcShelfNo;
  cfm->action = done.request.action;
  cfm->asked = done.asked;
  cfm->succeeded = done.succeeded;
  cfm->failed = done.asked - done.succeeded;
  SendSignal(std::move(cfm), done.request.header.OrgSrcProcessId);
}

void CountEngData(bool success) {
  ++(success ? eng_data.succeeded : eng_data.failed);
  if (eng_data.succeeded + eng_data.failed == eng_data.asked) AnswerEngData();
}

}  // namespace

void OnPcapTraceReq(const Signal& signal) {
  const auto* request = signal.As<MrPcapTraceReq>();
  if (!request) return;
  trace = {.request = *request};

  pb::Arena arena;
  auto& message = arena.New(media_resource__pcap_trace_req__init);
  PB_SET(message, action, request->action);
  PB_SET(message, filter, request->filter.value());
  PB_SET(message, external_port_base, manager().settings.external_port_base);
  PB_SET(message, internal_port_base, kTracedInternalPortBase);
  message.custom = arena.TextUnlessEmpty(wire::TextUpToNul(signal.Tail<MrPcapTraceReq>()));
  if (request->action == MrPcapTraceReq::kFetch) MakeDirectories(kTraceDirectory);  // /tmp starts empty
  for (MediaResourceEntry* entry : RemoteResources()) {
    MrSendMessage(*entry, mr_link::kPcapTraceReq, message.base);
    if (request->action == MrPcapTraceReq::kFetch) FetchTrace(*entry);
  }
  if (trace.outstanding == 0) AnswerTrace();
}

void HandleMrEngDataReq(const Signal& signal) {
  const auto* request = signal.As<MrEngDataReq>();
  if (!request) return;
  eng_data = {.request = *request};
  ++eng_data_sequence;
  if (request->action == MrEngDataReq::kCollect) {
    if (request->directory.empty()) {
      LogMessage(kLogError, "%s - Missing required file path", __func__);
      return AnswerEngData();
    }
    mkdir(request->directory.str().c_str(), S_IRWXU);
  }
  for (MediaResourceEntry* entry : RemoteResources()) {
    MediaResource__EngDataReq message = MEDIA_RESOURCE__ENG_DATA_REQ__INIT;
    PB_SET(message, context, EngDataContext(*entry));
    PB_SET(message, action, request->action.value());
    MrSendMessage(*entry, mr_link::kEngDataReq, message.base);
    eng_data.awaited.insert(entry->number());
    ++eng_data.asked;
  }
  if (eng_data.asked == 0) return AnswerEngData();
  eng_data.timeout = NewTimeout(AnswerEngData, kEngDataTimeout);
}

void OnEngDataCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__eng_data_cfm__unpack, body, "ENG_DATA_CFM");
  if (!message || !message->has_context || message->context != EngDataContext(entry) ||
      !eng_data.awaited.erase(entry.number()))
    return;
  const bool success = message->has_status && message->status == 0;
  if (!success || eng_data.request.action != MrEngDataReq::kCollect) return CountEngData(success);
  const std::string path =
      Format("%s/mr_eng_%04x.tar.gz", eng_data.request.directory.str().c_str(), entry.shelf_and_card());
  eng_data.downloads.push_back(StartMRFileDownload(entry.info.peer, "mr_eng.tar.gz", path,
                                                   eng_data.asked * kDownloadSpacing, CountEngData));
}

}  // namespace mr
