// Hosts processes in the test's own event loop and plays their neighbours. The monotonic clock stands still
// unless the test advances it, so a timer can be checked to the millisecond.
//
//   Host(APP_CC_PROCESS_ID, AppCCSignalHandler);
//   Neighbour& iwu = Script(IWU_PROCESS_ID);
//   Start();
//   iwu.Send(std::move(setup), APP_CC_PROCESS_ID);
//   Advance(10s);
//   EXPECT_TRUE(iwu.Take(IWU_PRIMITIVE, CC_RELEASE_prim));
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "lib/platform/fd.h"
#include "lib/qsf/qsf.h"

namespace test {

// Runs the loop until nothing is left to do just now.
void Settle();

// Moves the clock on, stopping at each timer, so that a periodic one fires as often as it really would.
void Advance(std::chrono::milliseconds distance);

// Runs the loop until the condition holds: for what takes real time, such as another program's answer.
[[nodiscard]] bool RunUntil(const std::function<bool()>& condition);

// Passes of the loop that had work to do, out of `passes`.
int BusyPasses(int passes);

// Peers of a listener that runs in this thread. A connection that is made without waiting and then sends
// nothing, or only `first_bytes`; empty when no descriptor is left for it.
Fd ConnectIdle(uint16_t port, std::string_view first_bytes = {});
// Whether the other end has closed it, without waiting.
bool ClosedByOtherEnd(const Fd& socket);

// Lowers the limit on descriptors to a few above those open now and fills it with idle peers of the ports and
// the listeners' ends of them; then two more peers wait in each listener's queue, on descriptors above the
// limit. The limit is lifted when the shortage is dropped.
class DescriptorShortage {
 public:
  explicit DescriptorShortage(const std::vector<uint16_t>& ports);
  DescriptorShortage(const DescriptorShortage&) = delete;
  ~DescriptorShortage() { Lift(); }

  // The sanitizers need descriptors of their own to check a call.
  void Lift();
  // Lifts the limit and lets the peers go.
  void End();

 private:
  rlimit saved_{};
  std::deque<Fd> peers_;
};

// A process that keeps what it is sent, and sends what the test tells it to.
class Neighbour {
 public:
  Neighbour(ProcessId id, Reach reach);
  Neighbour(const Neighbour&) = delete;

  // Sends as this process, which also becomes the signal's originator, and settles.
  void Send(Signal signal, ProcessId to, Event event, SubEvent sub_event) const;
  template <SignalLayout T>
  void Send(SignalOf<T> signal, ProcessId to) const {
    Send(std::move(signal), to, T::kEvent, T::kSubEvent);
  }

  // From now on such a signal goes to `responder` and is not kept.
  void On(Event event, SubEvent sub_event, SignalHandler responder);

  // The oldest such signal, or an empty one. Take looks after settling; Await waits for it.
  Signal Take(Event event, SubEvent sub_event);
  Signal Await(Event event, SubEvent sub_event);
  template <SignalLayout T>
  SignalOf<T> Take() {
    return SignalOf<T>{Take(T::kEvent, T::kSubEvent)};
  }
  template <SignalLayout T>
  SignalOf<T> Await() {
    return SignalOf<T>{Await(T::kEvent, T::kSubEvent)};
  }

  // All that it has kept, oldest first, after settling.
  SignalQueue& received();

 private:
  void Handle(Signal signal);

  ProcessId id_;
  SignalQueue received_;
  std::map<std::pair<Event, SubEvent>, SignalHandler> responders_;
};

class ProcessTest : public testing::Test {
 public:
  ProcessTest();
  ~ProcessTest() override;

  static void Host(ProcessId id, SignalHandler handler, Reach reach = Reach::kLocal);

  // The scripted process of that id, made on first use.
  Neighbour& Script(ProcessId id, Reach reach = Reach::kLocal);

  // Takes the shelf number, initialises the processes and settles.
  static void Start(uint8_t shelf = kMasterShelf);

  // Whether a line that holds `text` has been logged.
  bool Logged(std::string_view text);
  size_t TimesLogged(std::string_view text);
  void ClearLog();

 private:
  std::map<ProcessId, Neighbour> neighbours_;
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace test
