/*
 * Joins two pseudo-terminals by copying whatever arrives at one master to the other. The
 * constructor opens both ends and gives each a symbolic link at its path, and the destructor
 * removes the links.
 */
#include "host/board/program/serial_line.h"

#include <fcntl.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>

namespace board {
namespace {

// As on a cable, what the other end has no room for is lost.
void Pass(const Fd& from, const Fd& to) {
  char bytes[4096];
  const ssize_t count = read(from.get(), bytes, sizeof bytes);
  [[maybe_unused]] const ssize_t passed = count > 0 ? write(to.get(), bytes, count) : 0;
}

}  // namespace

SerialLine::SerialLine(const std::string& near_path, const std::string& far_path)
    : ends_{{{near_path}, {far_path}}} {
  Open(ends_[0], ends_[1]);
  Open(ends_[1], ends_[0]);
}

SerialLine::~SerialLine() {
  for (const End& end : ends_) unlink(end.path.c_str());
}

void SerialLine::Open(End& end, const End& other) {
  end.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const char* name = end.master && unlockpt(end.master.get()) == 0 ? ptsname(end.master.get()) : nullptr;
  unlink(end.path.c_str());
  if (!name || symlink(name, end.path.c_str()) != 0) return perror(end.path.c_str());

  end.terminal.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios raw{};
  tcgetattr(end.terminal.get(), &raw);
  // Raw mode keeps the terminal from echoing or translating bytes.
  cfmakeraw(&raw);
  tcsetattr(end.terminal.get(), TCSANOW, &raw);
  // The handler refers to both ends inside ends_, so a SerialLine must not be copied or moved.
  end.on_readable = RegisterIOHandler(
      end.master.get(), EPOLLIN, [&](uint32_t) { Pass(end.master, other.master); }, "serial");
}

}  // namespace board
