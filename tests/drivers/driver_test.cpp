/*
 * Runs each driver call of a test as a task of the simulated kernel and hands its result back. A
 * Node keeps the open file and the result of its last call, while the DriverTest helpers reach
 * attributes and modules by path or name. The fixture owns the board and the log text, and Boot
 * has to come before any use of board().
 */
#include "tests/drivers/driver_test.h"

#include <utility>

namespace test {
namespace {

long InTask(const std::function<long()>& call) {
  long result = 0;
  kernel::RunTask([&] { result = call(); });
  return result;
}

}  // namespace

// file_ is declared before result_ and so already exists when Open fills it; the members must keep
// that order.
Node::Node(const std::string& path, int flags)
    : result_(InTask([&] { return kernel::Open(path, flags, file_); })) {}

Node::~Node() {
  kernel::RunTask([this] { file_.reset(); });
}

// After a failed open there is no file: the call gives -EBADF, which replaces the open's own error
// in result_.
long Node::Call(const std::function<long(kernel::File&)>& call) {
  return result_ = file_ ? InTask([&] { return call(*file_); }) : -EBADF;
}

Bytes Node::Read(size_t size) {
  std::string bytes(size, '\0');
  return Call([&](kernel::File& file) { return file.Read(bytes); }) < 0 ? Bytes{}
                                                                        : Bytes{bytes.begin(), bytes.end()};
}

long Node::WriteText(const std::string& bytes) {
  return Call([&](kernel::File& file) { return file.Write(bytes); });
}

long Node::Seek(int64_t position) {
  return Call([&](kernel::File& file) { return file.Seek(position); });
}

long Node::Ioctl(uint32_t request, unsigned long value) {
  return Call([&](kernel::File& file) { return file.Ioctl(request, value); });
}

long Node::IoctlWithBytes(uint32_t request, std::span<char> record) {
  std::string bytes{record.begin(), record.end()};
  Call([&](kernel::File& file) { return file.IoctlWith(request, bytes); });
  bytes.copy(record.data(), record.size());
  return result_;
}

unsigned Node::Poll() {
  return Call([](kernel::File& file) { return file.Poll(); });
}

DriverTest::~DriverTest() {
  // The modules go while their board still exists, and the log listener goes last because
  // unloading may still write to log_.
  EXPECT_TRUE(!board_ || board_->UnloadModules());
  board_.reset();
  kernel::SetLog({});
}

void DriverTest::Boot(const board::Options& options) {
  kernel::SetLog([this](int, const std::string& text) {
    log_ += text;
    fputs(text.c_str(), stdout);
  });
  board_.emplace(options);
  ASSERT_TRUE(board_->LoadModules());
}

int DriverTest::Load(const std::string& module) {
  return InTask([&] { return kernel::LoadModule(module); });
}

int DriverTest::Unload(const std::string& module) {
  return InTask([&] { return kernel::UnloadModule(module); });
}

std::string DriverTest::Show(const std::string& path) {
  std::string text;
  const long result = InTask([&] { return kernel::ReadAttribute(path, text); });
  return result < 0 ? "<error " + std::to_string(-result) + '>' : text;
}

long DriverTest::Store(const std::string& path, const std::string& text) {
  return InTask([&] { return kernel::WriteAttribute(path, text); });
}

// Empties the log whether or not the text is found, so the next question sees later text only.
bool DriverTest::Logged(std::string_view text) {
  return std::exchange(log_, {}).find(text) != std::string::npos;
}

}  // namespace test
