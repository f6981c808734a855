// The resources, the queue of downloads, and the meeting of the two threads. The media thread only plays
// frames and parses replies; the event loop acts on the replies, runs the timers and reports.
#include "lib/qsuota/qsuota.h"

#include <sys/eventfd.h>

#include <boost/container/static_vector.hpp>
#include <deque>
#include <mutex>

#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "lib/qsuota/downloader.h"
#include "lib/qsuota/pp_parser.h"
#include "lib/qsuota/suota_dll.h"

namespace suota {
namespace {

constexpr auto kAckTimeout = 1000ms;
constexpr size_t kMaxFileName = 49;
constexpr size_t kMaxLoggedOutput = 200;

// A reply that finds no room is lost like any other, and the timer makes up for it.
using Replies = boost::container::static_vector<Reply, 64>;

struct Resource {
  SuotaStatusCallback callback;
  Timer ack_timer;

  std::mutex mutex;  // guards the rest; only the event loop sets and drops the link
  std::unique_ptr<SuotaDllResource> link;
  pp_parser parser;
  Replies replies;
};

struct SuotaJob {
  uint32_t resource;
  SuotaRequest request;
};

struct {
  std::array<Resource, MAX_QSUOTA_RESOURCE> resources;
  std::deque<SuotaJob> jobs;
  Downloader wget{"/usr/bin/wget", "/tmp/.qsuota_wget_output"};
  std::optional<uint32_t> downloading;  // for this resource
  Fd reply_event;
  IoHandler reply_handler;
} state;

void DllFree(Resource& resource) {
  DeleteTimer(resource.ack_timer);
  const std::lock_guard lock{resource.mutex};
  resource.link.reset();
  resource.parser = {};
  resource.replies.clear();
}

// By way of a copy, since the callback may stop or configure the resource.
void Report(const Resource& resource, const SuotaStatus& status) {
  if (const SuotaStatusCallback callback = resource.callback) callback(status);
}

template <class... Parameters>
void HandleEvent(Resource& resource, SuotaDllResource::Outcome (SuotaDllResource::*event)(Parameters...),
                 Parameters... parameters) {
  if (!resource.link) return;
  std::unique_lock lock{resource.mutex};
  const SuotaDllResource::Outcome outcome = (*resource.link.*event)(parameters...);
  lock.unlock();

  if (outcome.restart_timer) StartTimer(resource.ack_timer, kAckTimeout);
  if (!outcome.report) return;
  if (outcome.report->state != SuotaState::kUpdate) DllFree(resource);
  Report(resource, *outcome.report);
}

void HandleReplies() {
  eventfd_t count;
  eventfd_read(state.reply_event.get(), &count);
  for (Resource& resource : state.resources) {
    std::unique_lock lock{resource.mutex};
    const Replies replies = std::exchange(resource.replies, {});
    lock.unlock();
    for (const Reply& reply : replies) {
      HandleEvent(resource,
                  reply.type == ReplyType::kAck ? &SuotaDllResource::OnAck : &SuotaDllResource::OnNack,
                  reply.head.block.value());
    }
  }
}

std::string GetDestinationFromURL(std::string_view url) {
  const size_t slash = url.rfind('/');
  const std::string name{slash == url.npos ? "" : url.substr(slash + 1, kMaxFileName)};
  return "/tmp/" + (name.empty() || name == "." || name == ".." ? "not_founded.bin" : name);
}

void DllAlloc(const SuotaJob& job) {
  Resource& resource = state.resources[job.resource];
  auto link = std::make_unique<SuotaDllResource>(job.resource, GetDestinationFromURL(job.request.url),
                                                 job.request.data_size, job.request.window);
  resource.ack_timer = NewTimeout([&resource] { HandleEvent(resource, &SuotaDllResource::OnTimeout); });
  const std::lock_guard lock{resource.mutex};
  resource.link = std::move(link);
}

void SuotaDownloadCallback(SuotaState status, const SuotaJob& job) {
  LogMessage(kLogDebug, "Suota Download status: %d ResourceId: %d", static_cast<int>(status), job.resource);
  if (status == SuotaState::kDownloadOk && job.request.data_size == 0) {
    RemoveFile(GetDestinationFromURL(job.request.url));
    status = SuotaState::kUpdateFailed;
  }
  if (status == SuotaState::kDownloadOk) DllAlloc(job);
  Report(state.resources[job.resource], {status});
}

void StartQueuedJobs();

void OnWgetEnded(const SuotaJob& job, Downloader::Result result, const std::string& output) {
  state.downloading.reset();
  if (result != Downloader::Result::kCancelled) {
    if (!output.empty())
      LogMessage(kLogError, "Firmware download: %s", output.substr(0, kMaxLoggedOutput).c_str());
    SuotaDownloadCallback(
        result == Downloader::Result::kDone ? SuotaState::kDownloadOk : SuotaState::kDownloadFailed, job);
  }
  StartQueuedJobs();
}

// No download is running, so a file that exists is the whole image of an earlier request.
void SuotaStartFileDownload(const SuotaJob& job) {
  const std::string destination = GetDestinationFromURL(job.request.url);
  if (FileExists(destination)) return SuotaDownloadCallback(SuotaState::kDownloadOk, job);
  state.downloading = job.resource;
  state.wget.Start({"-q", "-O", destination, job.request.url}, destination,
                   std::bind_front(OnWgetEnded, job));
}

void StartQueuedJobs() {
  while (!state.wget.busy() && !state.jobs.empty()) {
    const SuotaJob job = std::move(state.jobs.front());
    state.jobs.pop_front();
    SuotaStartFileDownload(job);
  }
}

}  // namespace
}  // namespace suota

using namespace suota;

void qsuota_init() {
  LogMessage(kLogDebug, "qsuota_init");
  RemoveIOHandler(state.reply_handler);
  state.reply_event.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state.reply_handler = RegisterIOHandler(
      state.reply_event.get(), EPOLLIN, [](uint32_t) { HandleReplies(); }, "SUOTA replies");
}

void qsuota_shutdown() {
  LogMessage(kLogDebug, "qsuota_shutdown");
  for (uint32_t resource = 0; resource < MAX_QSUOTA_RESOURCE; ++resource) qsuota_stop(resource);
  RemoveIOHandler(state.reply_handler);
  state.reply_event.reset();
}

int qsuota_config(uint32_t resource, const SuotaRequest& request, SuotaStatusCallback callback) {
  if (qsuota_stop(resource) != 0) {
    LogMessage(kLogCritical, "SuotaStart failed - ResourceId must be less or equal to MAX_QSUOTA_RESOURCE");
    return -1;
  }
  state.resources[resource].callback = std::move(callback);
  state.jobs.push_back({resource, request});
  StartQueuedJobs();
  return 0;
}

int qsuota_start(uint32_t resource) {
  if (!SUOTA_CHECK("qsuota", resource < MAX_QSUOTA_RESOURCE)) return -1;
  if (!SUOTA_CHECK("qsuota", state.resources[resource].link != nullptr)) return -1;
  HandleEvent(state.resources[resource], &SuotaDllResource::Start);
  return 0;
}

int qsuota_stop(uint32_t resource) {
  if (resource >= MAX_QSUOTA_RESOURCE) return -1;
  std::erase_if(state.jobs, [&](const SuotaJob& job) { return job.resource == resource; });
  if (state.downloading == resource) state.wget.Cancel();
  DllFree(state.resources[resource]);
  state.resources[resource].callback = nullptr;
  return 0;
}

SuotaFrame qsuota_player_frame(uint32_t resource) {
  if (resource >= MAX_QSUOTA_RESOURCE) return kIdleFrame;
  Resource& record = state.resources[resource];
  const std::lock_guard lock{record.mutex};
  return record.link ? record.link->NextFrame() : kIdleFrame;
}

void qsuota_recorder_frame(uint32_t resource, std::span<const uint8_t> frame) {
  if (resource >= MAX_QSUOTA_RESOURCE) return;
  Resource& record = state.resources[resource];
  const std::lock_guard lock{record.mutex};
  if (!record.link) return;
  for (const uint8_t byte : frame) {
    for (const int nibble : {byte >> 4, byte & 0x0F}) {
      const auto reply = record.parser.Feed(static_cast<uint8_t>(nibble));
      if (!reply || record.replies.size() == record.replies.capacity()) continue;
      record.replies.push_back(*reply);
      eventfd_write(state.reply_event.get(), 1);
    }
  }
}
