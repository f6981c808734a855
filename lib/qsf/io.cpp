// The loop's epoll set. A watch is known by an id that is never used again, so an event that was fetched
// for a watch that has since ended reaches nobody, even when its descriptor's number is back in use.
#include "lib/qsf/io.h"

#include <array>
#include <cerrno>
#include <unordered_map>

#include "lib/qsf/internal.h"
#include "lib/qsf/qsf.h"

namespace {

constexpr size_t kMaxEventsInOnePass = 64;

struct Watch {
  int fd;
  ProcessId process;
  IoCallback callback;
  std::string name;
};

struct Watches {
  const Fd epoll{epoll_create1(EPOLL_CLOEXEC)};
  std::unordered_map<uint64_t, std::shared_ptr<const Watch>> by_id;
  uint64_t last_id = 0;
};

Watches& watches() { return qsf::Immortal<Watches>(); }

std::shared_ptr<const Watch> FindWatch(uint64_t id) {
  const auto found = watches().by_id.find(id);
  return found == watches().by_id.end() ? nullptr : found->second;
}

bool Control(int operation, int fd, uint32_t events, uint64_t id) {
  epoll_event event{.events = events, .data = {.u64 = id}};
  return epoll_ctl(watches().epoll.get(), operation, fd, &event) == 0;
}

void Run(const Watch& watch, uint32_t events) {
  const ProcessScope scope{watch.process};
  qsf::HandlerWatch time;
  watch.callback(events);
  if (const auto overrun = time.Overrun(); overrun > 0ms) {
    LogMessage(time.log_level(), "I/O handler %s took %d ms", watch.name.c_str(),
               static_cast<int>(overrun.count()));
  }
}

}  // namespace

IoHandler& IoHandler::operator=(IoHandler&& other) noexcept {
  const IoHandler replaced{std::exchange(id_, std::exchange(other.id_, 0))};
  return *this;
}

IoHandler::~IoHandler() {
  const auto watch = FindWatch(id_);
  if (!watch) return;
  Control(EPOLL_CTL_DEL, watch->fd, 0, id_);
  watches().by_id.erase(id_);
}

IoHandler RegisterIOHandler(int fd, uint32_t events, IoCallback callback, std::string_view name) {
  auto watch = std::make_shared<Watch>(Watch{fd, CurrentProcess(), std::move(callback), std::string{name}});
  const uint64_t id = ++watches().last_id;
  if (!Control(EPOLL_CTL_ADD, fd, events, id)) {
    LogMessage(kLogCritical, "RegisterIOHandler: cannot watch descriptor %d for %s: %m", fd,
               watch->name.c_str());
    return {};
  }
  watches().by_id.emplace(id, std::move(watch));
  return IoHandler{id};
}

void ModifyIOHandler(IoHandler& handler, uint32_t events) {
  const auto watch = FindWatch(handler.id());
  if (!watch)
    return LogMessage(kLogCritical, "ModifyIOHandler: process %u has no such handler", CurrentProcess());
  if (!Control(EPOLL_CTL_MOD, watch->fd, events, handler.id())) {
    LogMessage(kLogCritical, "ModifyIOHandler: descriptor %d of %s: %m", watch->fd, watch->name.c_str());
  }
}

void RemoveIOHandler(IoHandler& handler) { handler = {}; }

bool qsf::RunReadyDescriptors(std::chrono::milliseconds max_wait) {
  std::array<epoll_event, kMaxEventsInOnePass> ready;
  const int count =
      epoll_wait(watches().epoll.get(), ready.data(), ready.size(), static_cast<int>(max_wait.count()));
  if (count < 0 && errno != EINTR) LogMessage(kLogCritical, "epoll_wait: %m");
  for (int i = 0; i < count; ++i) {
    // The copy keeps a callback alive while it ends its own watch.
    if (const auto watch = FindWatch(ready[i].data.u64)) Run(*watch, ready[i].events);
  }
  return count > 0;
}
