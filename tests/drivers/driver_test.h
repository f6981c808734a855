// Runs the drivers on a simulated board in the test's own process. Time stands still unless the test, or a
// call that sleeps, lets it pass. Results are the drivers' own: a negative errno for a failure.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>

#include <memory>
#include <optional>

#include "host/board/board.h"
#include "host/kernel/kernel.h"
#include "host/kernel/user_space.h"

namespace test {

// An open device node.
class Node {
 public:
  explicit Node(const std::string& path, int flags = O_RDWR | O_NONBLOCK);
  ~Node();

  // That of the last call, the open included.
  long result() const { return result_; }

  Bytes Read(size_t size);
  long Write(const Bytes& bytes) { return WriteText(std::string{wire::AsText(bytes)}); }
  long Seek(int64_t position);
  long Ioctl(uint32_t request, unsigned long value = 0);
  unsigned Poll();

  template <typename Record>
  long WriteRecord(const Record& record) {
    return WriteText({reinterpret_cast<const char*>(&record), sizeof record});
  }

  // A record that is a variable gets what the driver left in it.
  template <typename Record>
  long IoctlWith(uint32_t request, Record&& record) {
    return IoctlWithBytes(request, {reinterpret_cast<char*>(&record), sizeof record});
  }

 private:
  long Call(const std::function<long(kernel::File&)>& call);
  long WriteText(const std::string& bytes);
  long IoctlWithBytes(uint32_t request, std::span<char> record);

  std::unique_ptr<kernel::File> file_;
  long result_ = 0;
};

class DriverTest : public testing::Test {
 protected:
  ~DriverTest() override;

  // Switches the board on, anew if it was, and loads its modules.
  void Boot(const board::Options& options = {});
  board::Board& board() { return *board_; }

  static void Ticks(unsigned count) { kernel::Advance(count * kernel::kTick); }
  static int Load(const std::string& module);
  static int Unload(const std::string& module);

  // "<error N>" for an attribute that cannot be read.
  static std::string Show(const std::string& path);
  static long Store(const std::string& path, const std::string& text);

  // Whether the drivers have logged the text since this was last asked.
  bool Logged(std::string_view text);
  // All that they have logged since then.
  std::string TakeLog() { return std::exchange(log_, {}); }

 private:
  std::string log_;
  std::optional<board::Board> board_;
};

}  // namespace test
