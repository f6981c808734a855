/*
 * Drives the event loop from the test's own thread. Settle makes passes without waiting until one
 * finds no work; Advance alternates it with clock jumps, and RunUntil follows it with short real
 * waits. What a Neighbour sends is settled before Send returns. What it is sent reaches Handle,
 * which gives it to a responder or queues it for Take.
 */
#include "tests/support/process_test.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

constexpr int kMaxPassesToSettle = 1'000'000;
constexpr auto kPollInterval = 5ms;

}  // namespace

void Settle() {
  // The bound turns a loop that always finds more work into a test failure instead of a hang.
  for (int pass = 0; pass < kMaxPassesToSettle; ++pass) {
    if (!QSFRunOnce(0ms)) return;
  }
  ADD_FAILURE() << "The event loop does not come to rest";
}

void Advance(std::chrono::milliseconds distance) {
  const auto end = GetClock() + distance;
  for (Settle(); GetClock() < end; Settle()) {
    const auto left = end - GetClock();
    // Goes to the next timer or the end, whichever is nearer. With 10 ms left and a single timer
    // due in 4 ms, the jumps are 4 ms and 6 ms.
    JumpClock(std::min(left, TimeToNextTimer().value_or(left)));
  }
}

bool RunUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (Settle(); !condition(); QSFRunOnce(kPollInterval)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

int BusyPasses(int passes) {
  int busy = 0;
  for (int pass = 0; pass < passes; ++pass) busy += QSFRunOnce(0ms) ? 1 : 0;
  return busy;
}

Fd ConnectIdle(uint16_t port, std::string_view first_bytes) {
  Fd fd{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)};
  if (!fd) return fd;
  connect(fd.get(), SockAddr::FromIpv4(kLoopbackIpv4, port).native(), sizeof(sockaddr_in));
  if (!first_bytes.empty()) {
    // The connect above does not wait, so send can fail until the connection is made; the loop
    // runs between the attempts.
    EXPECT_TRUE(
        RunUntil([&] { return send(fd.get(), first_bytes.data(), first_bytes.size(), MSG_NOSIGNAL) > 0; }));
  }
  return fd;
}

bool ClosedByOtherEnd(const Fd& socket) {
  char byte = 0;
  // This takes a waiting byte out of the stream and then reports the connection as open, so unread
  // data hides a close behind it.
  const ssize_t got = recv(socket.get(), &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

DescriptorShortage::DescriptorShortage(const std::vector<uint16_t>& ports) {
  getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit files = saved_;
  {
    // dup takes the lowest free number, and the block's end frees it again. If that is 7, the
    // limit becomes 23 and 22 is the highest number that can still be given out.
    const Fd lowest_free{dup(0)};
    files.rlim_cur = lowest_free.get() + 16;
  }
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  for (bool room = true; room;) {
    for (const uint16_t port : ports) {
      Fd peer = ConnectIdle(port);
      room = room && peer;
      if (peer) peers_.push_back(std::move(peer));
    }
    BusyPasses(20);
  }
  Lift();
  for (int peers = 0; peers < 2; ++peers) {
    for (const uint16_t port : ports) peers_.push_back(ConnectIdle(port));
  }
  // Lowering the limit again does not close the descriptors that are already above it.
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
}

void DescriptorShortage::Lift() { setrlimit(RLIMIT_NOFILE, &saved_); }

void DescriptorShortage::End() {
  Lift();
  peers_.clear();
}

Neighbour::Neighbour(ProcessId id, Reach reach) : id_(id) {
  // The handler holds this object's address, so a Neighbour must not move; the nodes of the
  // fixture's map stay in place.
  RegisterSignalHandler(
      id, [this](Signal signal) { Handle(std::move(signal)); }, reach);
}

void Neighbour::Send(Signal signal, ProcessId to, Event event, SubEvent sub_event) const {
  const ProcessScope scope{id_};
  if (signal.header().OrgSrcProcessId == QSF_PROCESS_ID) signal.header().OrgSrcProcessId = id_;
  SendSignal(std::move(signal), to, event, sub_event);
  Settle();
}

void Neighbour::On(Event event, SubEvent sub_event, SignalHandler responder) {
  responders_[{event, sub_event}] = std::move(responder);
}

Signal Neighbour::Take(Event event, SubEvent sub_event) {
  Settle();
  const auto found = std::find_if(received_.begin(), received_.end(), [&](const Signal& signal) {
    return signal && signal.event() == event && signal.sub_event() == sub_event;
  });
  if (found == received_.end()) return {};
  Signal signal = std::move(*found);
  received_.erase(found);
  return signal;
}

Signal Neighbour::Await(Event event, SubEvent sub_event) {
  Signal signal;
  EXPECT_TRUE(RunUntil([&] { return static_cast<bool>(signal = Take(event, sub_event)); }))
      << Format("Process %u waited in vain for event %u, subevent %u", id_, event, sub_event);
  return signal;
}

SignalQueue& Neighbour::received() {
  Settle();
  return received_;
}

void Neighbour::Handle(Signal signal) {
  const Event event = signal.event();
  if (const auto responder = responders_.find({event, signal.sub_event()}); responder != responders_.end()) {
    responder->second(std::move(signal));
  } else if (event != INITIALIZE_EVENT && event != QSF_EVENT_START) {
    received_.push_back(std::move(signal));
  }
}

ProcessTest::ProcessTest() {
  platform::FreezeMonotonicClock();
  QSFSetLogObserver([this](int, std::string_view text) {
    const std::lock_guard lock{log_mutex_};
    log_.append(text) += '\n';
  });
}

// The observer writes to this object's log, so it is removed before the members are destroyed.
ProcessTest::~ProcessTest() { QSFSetLogObserver({}); }

void ProcessTest::Host(ProcessId id, SignalHandler handler, Reach reach) {
  RegisterSignalHandler(id, std::move(handler), reach);
}

Neighbour& ProcessTest::Script(ProcessId id, Reach reach) {
  // A later call with the same id returns the existing process and ignores its reach.
  return neighbours_.try_emplace(id, id, reach).first->second;
}

void ProcessTest::Start(uint8_t shelf) {
  SetMyShelfNo(shelf);
  QSFStart();
  Settle();
}

bool ProcessTest::Logged(std::string_view text) {
  const std::lock_guard lock{log_mutex_};
  return Contains(log_, text);
}

size_t ProcessTest::TimesLogged(std::string_view text) {
  const std::lock_guard lock{log_mutex_};
  size_t times = 0;
  for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++times;
  return times;
}

void ProcessTest::ClearLog() {
  const std::lock_guard lock{log_mutex_};
  log_.clear();
}

}  // namespace test
