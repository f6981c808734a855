// The process-wide table of host operations and the log levels.
#include "lib/qice/host.h"

#include <cstdarg>
#include <cstdio>

namespace ice {
namespace {

constexpr size_t kLogLineSize = 1024;

ice_host_ops host;

}  // namespace

std::atomic<int> ice_log_level;
std::atomic<int> stun_log_level;

void ice_log(int level, const char* module, const char* format, ...) {
  char text[kLogLineSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  host.log(level, module, text);
}

Timer::~Timer() {
  if (handle_) host.timer_delete(handle_);
}

void Timer::Start(void* owner, std::chrono::milliseconds delay, std::function<void()> on_expiry) {
  on_expiry_ = std::move(on_expiry);
  if (handle_) return Restart(delay);
  handle_ = host.timer_new(owner, Expire, this, delay, "");
  running_ = true;
}

void Timer::Restart(std::chrono::milliseconds delay) {
  host.timer_start(handle_, delay);
  running_ = true;
}

void Timer::Stop() {
  if (running_) host.timer_stop(handle_);
  running_ = false;
}

void Timer::Expire(void* argument) {
  auto& timer = *static_cast<Timer*>(argument);
  timer.running_ = false;
  const auto on_expiry = timer.on_expiry_;  // it may outlive the timer
  on_expiry();
}

void IoRemover::operator()(void* handle) const { host.io_remove(handle); }

IoHandle AddIoHandler(void* owner, int fd, uint32_t events, Thread thread, ice_io_handler handler,
                      void* argument, const char* name) {
  return IoHandle{host.io_add(owner, fd, events, thread == Thread::kRealTime, handler, argument, name)};
}

}  // namespace ice

void ice_init(const ice_host_ops& ops) { ice::host = ops; }
void ice_set_log_level(int level) { ice::ice_log_level = level; }
void ice_set_rtlog_level(int level) { ice::ice_log_level = level; }
void stun_set_log_level(int level) { ice::stun_log_level = level; }
