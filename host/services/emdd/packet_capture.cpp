// Packet captures of the media resources: a client sets them up and fetches them through the media-resource
// manager, which puts the traces in /tmp/tcpdump, and has them packed for the download.
#include <algorithm>
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/spawn.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/mr_maintenance.h"

namespace emdd {
namespace {

constexpr char kCaptureFolder[] = "/tmp/tcpdump";
constexpr char kArchive[] = "/tmp/tcpdump/tcpdump.tar.gz";
constexpr uint8_t kWithFilter = 1;  // the action whose text is a filter of the client's own
constexpr uint8_t kDone = 0;
constexpr uint8_t kFailed = 1;

struct Captures {
  std::map<uint32_t, EmdOrigin> clients;  // by the request's context
  uint32_t next_context = 1;
  ChildProcess packer;
} captures;

void SetUp(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t action = in.u8();
  const uint16_t filter = in.le16();
  const std::string_view text = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  // The manager fetches the traces into the folder, but does not make it.
  if (action == MrPcapTraceReq::kFetch && !MakeDirectories(kCaptureFolder)) {
    return Answer(request, PCAP_SETUP_CFM, wire::Writer{}.u8(action).u8(kFailed).view());
  }
  const uint32_t context = captures.next_context++;
  captures.clients[context] = request.origin;
  const std::string_view custom = action == kWithFilter ? text : "";
  auto ask = NewSignal<MrPcapTraceReq>(custom.empty() ? 0 : custom.size() + 1);
  ask->context = context;
  ask->reply_process = APP_EMD_PROCESS_ID;
  ask->action = action;
  ask->filter = filter;
  if (!custom.empty()) wire::Writer{ask.tail()}.text(custom);
  SendSignal(std::move(ask), MR_MANAGE_PROCESS_ID);
}

// The captures found, the server's own first and then card by card.
std::vector<std::string> CaptureFiles() {
  std::vector<std::string> files;
  for (const std::string& name : ListDirectory(kCaptureFolder)) {
    if (name.ends_with(".cap")) files.push_back(std::string{kCaptureFolder} + "/" + name);
  }
  std::ranges::sort(files, [](const std::string& a, const std::string& b) {
    return std::pair{!a.ends_with("/master.cap"), a} < std::pair{!b.ends_with("/master.cap"), b};
  });
  return files;
}

void AnswerPacked(const EmdOrigin& client, bool packed) {
  Deliver({AdminOptionsEvent, PCAP_PACK_CFM, wire::Writer{}.u8(packed ? kDone : kFailed).view(), client});
}

// The answer comes when tar is done.
void Pack(const EmdMessage& request) {
  const std::vector<std::string> files = CaptureFiles();
  if (files.empty() || captures.packer.running()) return AnswerPacked(request.origin, false);
  Arguments arguments{"-n", "19", "tar", "czf", kArchive};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const EmdOrigin client = request.origin;
  captures.packer = ChildProcess::Start("/usr/bin/nice", arguments,
                                        [client](int status) { AnswerPacked(client, status == 0); });
  if (!captures.packer.running()) AnswerPacked(client, false);
}

}  // namespace

bool ServeCaptureRequest(const EmdMessage& request) {
  if (request.event != AdminOptionsEvent) return false;
  switch (request.sub_event) {
    case PCAP_SETUP_REQ: SetUp(request); return true;
    case PCAP_PACK_REQ: Pack(request); return true;
    default: return false;
  }
}

void OnCaptureAnswer(const Signal& signal) {
  const auto* cfm = signal.sub_event() == MR_PCAP_TRACE_cfm ? signal.As<MrPcapTraceCfm>() : nullptr;
  if (!cfm) return;
  const auto found = captures.clients.find(cfm->context);
  if (found == captures.clients.end()) return;
  Deliver({AdminOptionsEvent, PCAP_SETUP_CFM,
           wire::Writer{}.u8(cfm->action).u8(cfm->status ? kFailed : kDone).view(), found->second});
  captures.clients.erase(found);
}

}  // namespace emdd
