// A pseudo-terminal in place of one end of the backplane's serial line.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>

#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/wire/reader.h"
#include "proto/link/mrc.h"

namespace test {

class Terminal {
 public:
  // The program opens `path`; what it writes goes to `on_output`, from the test's loop.
  Terminal(const std::string& path, std::function<void(ByteView)> on_output) {
    int master = -1, slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    master_.reset(master);
    slave_.reset(slave);
    unlink(path.c_str());  // such as the serial line of a simulated board, which leads elsewhere
    EXPECT_EQ(symlink(ttyname(slave), path.c_str()), 0);
    readable_ = RegisterIOHandler(
        master, EPOLLIN,
        [master, on_output](uint32_t) {
          Bytes block(4096);
          block.resize(std::max<ssize_t>(read(master, block.data(), block.size()), 0));
          on_output(block);
        },
        "terminal");
  }

  void Type(ByteView bytes) { EXPECT_TRUE(WriteAll(master_.get(), bytes)); }

 private:
  Fd master_;
  Fd slave_;  // keeps the line up while the program has it closed
  IoHandler readable_;
};

// Takes the whole card-link frames off the front of what the line has brought, and gives the body of the
// first of that type; those before it are passed over. Nothing while the frame is still incomplete.
inline std::optional<Bytes> TakeCardFrame(Bytes& stream, uint32_t type) {
  std::optional<Bytes> body;
  while (!body) {
    wire::Reader in{stream};
    const auto header = in.record<mrc::MrcMsgHeader>();
    const ByteView bytes = in.bytes(header.length);
    if (!in.ok()) break;
    if (header.type == type) body = wire::ToBytes(bytes);
    stream = wire::ToBytes(in.rest());
  }
  return body;
}

}  // namespace test
