// The host's log, timers and I/O handlers, as the rest of the library uses them.
#pragma once

#include <atomic>

#include "lib/qice/ice.h"

// The arguments are evaluated only when the line is wanted.
#define QICE_LOG(module, level, format, ...)                                                        \
  do {                                                                                              \
    if (ice::module##_log_level.load(std::memory_order_relaxed) >= (level))                         \
      ice::ice_log(level, #module, "%s:%d " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
  } while (false)
#define ICE_LOG(...) QICE_LOG(ice, __VA_ARGS__)
#define STUN_LOG(...) QICE_LOG(stun, __VA_ARGS__)

// An address as an argument for "%s".
#define ADDRESS_TEXT(address) q_sockaddr_to_str(address).c_str()

namespace ice {

extern std::atomic<int> ice_log_level;
extern std::atomic<int> stun_log_level;

void ice_log(int level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// One of the host's timers, which comes into being when it is first started.
class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // `on_expiry` may restart or destroy the timer.
  void Start(void* owner, std::chrono::milliseconds delay, std::function<void()> on_expiry);
  // With the same callback; the timer must have been started before.
  void Restart(std::chrono::milliseconds delay);
  void Stop();
  bool running() const { return running_; }

 private:
  static void Expire(void* argument);

  void* handle_ = nullptr;
  bool running_ = false;
  std::function<void()> on_expiry_;
};

struct IoRemover {
  void operator()(void* handle) const;
};
using IoHandle = std::unique_ptr<void, IoRemover>;

enum class Thread { kEventLoop, kRealTime };

IoHandle AddIoHandler(void* owner, int fd, uint32_t events, Thread thread, ice_io_handler handler,
                      void* argument, const char* name);

}  // namespace ice
