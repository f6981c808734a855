// The real-time thread and its handlers.
//
// An epoll event names a channel and the serial number of one of its handlers, and the handler is looked up
// with the channel locked. So an event that is already on its way when its handler is removed finds nothing.
// Sockets are armed for one event at a time, and putting one aside is no more than not arming it again.
#include <sys/eventfd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>

#include "lib/qmedia/engine.h"
#include "lib/qsf/log.h"

namespace qmedia {
namespace {

constexpr int kEventsAtOnce = 64;
constexpr int kPriorityBelowTop = 20;

struct EventKey {
  enum Source : uint16_t { kStop, kSocket, kDevice };

  Source source;
  uint16_t channel = 0;
  uint32_t serial = 0;
};

int Control(int operation, int fd, uint32_t events, EventKey key) {
  epoll_event event{.events = events, .data{.u64 = std::bit_cast<uint64_t>(key)}};
  return epoll_ctl(engine->epoll.get(), operation, fd, &event);
}

bool IsSocket(const qmedia_io_handler& handler) { return handler.events & EPOLLONESHOT; }

int Control(int operation, const qmedia_io_handler& handler) {
  const auto source = IsSocket(handler) ? EventKey::kSocket : EventKey::kDevice;
  return Control(operation, handler.fd, handler.events,
                 {source, static_cast<uint16_t>(handler.channel.id), handler.serial});
}

qmedia_io_handler* FindHandler(const qmedia_channel& channel, uint32_t serial) {
  const auto found =
      std::ranges::find(channel.handlers, serial, [](const auto& handler) { return handler->serial; });
  return found == channel.handlers.end() ? nullptr : found->get();
}

void qmedia_rearm_handlers(const qmedia_channel& channel) {
  for (const auto& handler : channel.handlers) {
    if (IsSocket(*handler)) Control(EPOLL_CTL_MOD, *handler);
  }
}

// The second try is for a holder that let go just before the flag was raised, and so has not seen it.
bool LockOrDefer(qmedia_channel& channel) {
  if (channel.mutex.try_lock()) return true;
  channel.has_deferred.exchange(true);
  return channel.mutex.try_lock();
}

void Dispatch(EventKey key, uint32_t events) {
  qmedia_channel& channel = engine->channels[key.channel];
  if (key.source == EventKey::kDevice) {
    channel.mutex.lock();
  } else if (!LockOrDefer(channel)) {
    return QMEDIA_TRACE(1, "Deferring RT I/O handler of channel %u", channel.id);
  }
  const ChannelLock lock{channel, std::adopt_lock};
  const qmedia_io_handler* handler = FindHandler(channel, key.serial);
  if (!handler) return;
  handler->function(handler->fd, events, handler->argument);
  if (key.source != EventKey::kSocket) return;
  handler = FindHandler(channel, key.serial);  // it may have removed itself
  if (handler) Control(EPOLL_CTL_MOD, *handler);
}

void BecomeRealTime() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const sched_param priority{.sched_priority = sched_get_priority_max(SCHED_FIFO) - kPriorityBelowTop};
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // without the right, it runs as it is
}

void* qmedia_rt_thread(void*) {
  BecomeRealTime();
  std::array<epoll_event, kEventsAtOnce> events;
  for (;;) {
    const int count = epoll_wait(engine->epoll.get(), events.data(), kEventsAtOnce, -1);
    if (count < 0 && errno != EINTR) {
      LogMessage(kLogError, "qmedia_rt_thread epoll: %s", std::strerror(errno));
      std::abort();
    }
    for (int i = 0; i < count; ++i) {
      const auto key = std::bit_cast<EventKey>(uint64_t{events[i].data.u64});
      if (key.source == EventKey::kStop) return nullptr;
      Dispatch(key, events[i].events);
    }
  }
}

void qmedia_io_dispatch(const qmedia_io_handler& handler, uint32_t events) {
  const ChannelLock lock{handler.channel};
  handler.function(handler.fd, events, handler.argument);
}

}  // namespace

ChannelLock::ChannelLock(qmedia_channel& channel) : channel_(channel) { channel.mutex.lock(); }

ChannelLock::~ChannelLock() {
  channel_.mutex.unlock();
  while (channel_.has_deferred.exchange(false)) {
    const std::lock_guard lock{channel_.mutex};
    qmedia_rearm_handlers(channel_);
  }
}

bool StartMediaThread() {
  engine->epoll.reset(epoll_create1(EPOLL_CLOEXEC));
  engine->stop_event.reset(eventfd(0, EFD_CLOEXEC));
  if (Control(EPOLL_CTL_ADD, engine->stop_event.get(), EPOLLIN, {EventKey::kStop}) != 0) {
    std::perror("qmedia_init:epoll_create");
    return false;
  }
  errno = pthread_create(&engine->thread, nullptr, qmedia_rt_thread, nullptr);
  if (errno == 0) return true;
  std::perror("qmedia_init:pthread_create");
  return false;
}

void StopMediaThread() {
  eventfd_write(engine->stop_event.get(), 1);
  pthread_join(engine->thread, nullptr);
}

qmedia_io_handler* AddHandler(qmedia_channel& channel, Runner runner, int fd, uint32_t events,
                              ice_io_handler function, void* argument, const char* name) {
  qmedia_io_handler& handler = *channel.handlers.emplace_back(
      new qmedia_io_handler{channel, ++channel.last_serial, fd, events, function, argument});
  if (runner == Runner::kEventLoop) {
    handler.in_event_loop = RegisterIOHandler(
        fd, events, [&handler](uint32_t ready) { qmedia_io_dispatch(handler, ready); }, name);
    return &handler;
  }
  handler.events |= runner == Runner::kMediaSocket ? EPOLLONESHOT : EPOLLET;
  if (Control(EPOLL_CTL_ADD, handler) != 0) {
    LogMessage(kLogError, "epoll_ctl ADD failed on fd %d: %s", fd, std::strerror(errno));
  }
  return &handler;
}

void RemoveHandler(qmedia_io_handler& handler) {
  if (!handler.in_event_loop) {
    QMEDIA_TRACE(1, "Deleting RT I/O handler on fd %d", handler.fd);
    Control(EPOLL_CTL_DEL, handler);
  }
  std::erase_if(handler.channel.handlers,
                [gone = &handler](const auto& entry) { return entry.get() == gone; });
}

}  // namespace qmedia
