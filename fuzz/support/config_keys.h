// For targets of what a program makes of its configuration keys: the input's keys go into the program's own
// mirror of the store, as the configuration daemon would hand them over, and the readers find them there.
//
// The daemon's end is scripted, in a thread of its own so that the program's first wait for the store is
// answered: it has no key to give, and it acknowledges every change without keeping it. So the program's
// writes leave its queue of those on their way, as they do with a daemon, and each input starts afresh.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "fuzz/support/process.h"
#include "lib/qsf/config.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/text.h"
#include "lib/qsf/unix_socket.h"
#include "lib/wire/reader.h"

namespace fuzz {
namespace config_daemon {

inline bool WriteAll(int socket, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(socket, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Answers the frames of one connection until the program closes it.
inline void Serve(int socket) {
  Bytes pending;
  uint8_t buffer[4096];
  for (;;) {
    pollfd readable{socket, POLLIN, 0};
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return;  // a child's end interrupts it
    const ssize_t got = read(socket, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    if (got > 0) pending.insert(pending.end(), buffer, buffer + got);
    for (;;) {
      wire::Reader in{pending};
      const uint32_t length = in.be32();
      const uint32_t type = in.be32();
      if (!in.ok() || pending.size() < length) break;
      pending.erase(pending.begin(), pending.begin() + std::max<size_t>(length, sizeof(FrameHeader)));
      const uint8_t stored[] = {1};
      if (type == CONFIG_SNAPSHOT_req && !WriteAll(socket, MakeFrame(CONFIG_SNAPSHOT_cfm))) return;
      if (type >= CONFIG_SET && type <= CONFIG_CLEAR &&
          !WriteAll(socket, MakeFrame(CONFIG_CHANGE_cfm, stored)))
        return;
    }
  }
}

inline void Run(Fd listener) {
  for (;;) {
    pollfd waiting{listener.get(), POLLIN, 0};
    if (poll(&waiting, 1, -1) < 0) continue;
    const Fd connection{accept(listener.get(), nullptr, nullptr)};
    if (connection) Serve(connection.get());
  }
}

}  // namespace config_daemon

// Until the daemon has acknowledged what the program wrote: it answers within microseconds.
inline void SettleWithDaemon() {
  while (QSFRunOnce(std::chrono::milliseconds{1})) {
  }
}

// Before the program's first look at its configuration.
inline void StartConfigDaemon() {
  static const bool started = [] {
    Fd listener = BindAbstractSocket(kConfigSocketName, SOCK_STREAM);
    if (!listener) abort();
    std::thread{config_daemon::Run, std::move(listener)}.detach();
    return true;
  }();
  (void)started;
}

// The input as lines of "key=value"; the values may hold any byte but a line end and NUL, as stored ones may.
// Each key that changes is announced to the program's subscribers.
inline void SetConfigKeys(ByteView input) {
  for (const std::string_view line : Split(wire::AsText(input), '\n')) {
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) ConfigSetString(line.substr(0, equals), line.substr(equals + 1));
  }
  SettleWithDaemon();
}

// The store as it is before anything has been set, for the next input.
inline void ClearConfigKeys() {
  ConfigClear("*");
  SettleWithDaemon();
}

}  // namespace fuzz
