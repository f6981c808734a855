// Descriptors watched by the event loop.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "lib/platform/fd.h"

// Dropping it ends the watch, even from inside its own callback. It must go before its descriptor is
// closed, so in a record it is declared after the Fd.
class IoHandler {
 public:
  IoHandler() = default;
  explicit IoHandler(uint64_t id) : id_(id) {}
  IoHandler(IoHandler&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  IoHandler& operator=(IoHandler&& other) noexcept;
  ~IoHandler();

  explicit operator bool() const { return id_ != 0; }
  uint64_t id() const { return id_; }

 private:
  uint64_t id_ = 0;
};

using IoCallback = std::function<void(uint32_t events)>;

// Calls back whenever `fd` is ready for `events` (EPOLLIN, EPOLLOUT). The name shows in the loop's log lines.
// The handle is empty, and the cause logged, when the descriptor is negative, already watched or unwatchable.
[[nodiscard]] IoHandler RegisterIOHandler(int fd, uint32_t events, IoCallback callback,
                                          std::string_view name);

void ModifyIOHandler(IoHandler& handler, uint32_t events);
void RemoveIOHandler(IoHandler& handler);
