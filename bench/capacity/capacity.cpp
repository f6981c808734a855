// The system at full size: 4096 users with their handsets on 1024 IP base stations and the 64 wired ones of
// a shelf, all at their links, calling SIPp 1000 at a time while an application sends them messages, and then
// called by SIPp 1000 at a time. The server's processes share the benchmark's loop with the simulated base
// stations and handsets, whose work for a call is the same at any size. A system of 64 users is the
// reference for the processor time of a call, and the first 2000 calls and messages are that of memory.
// A round lasts until the transactions and timers that its calls left behind have ended, less what that
// time costs a system without calls, and the processor time of a call is the median over the rounds. The two
// sizes cannot take turns, as the small system grows into the large one.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/support/bench.h"
#include "proto/signal/rfp_process.h"
#include "tests/server/loaded_system.h"
#include "tests/support/sip_text.h"

namespace test {
namespace {

constexpr int kSmallUsers = 64;
constexpr int kSmallIpBases = 16;
constexpr int kSmallWiredBases = 8;
constexpr int kSmallRounds = 30;

constexpr int kIpBases = 1024;
constexpr int kWiredBases = kRfpPortsPerShelf;  // the ports of the shelf whose link server runs here
constexpr int kCallsAtOnce = 1000;
constexpr int kCalls = 20000;
constexpr int kFirstCalls = 2000;  // and as many messages: memory after them is the reference
constexpr auto kHold = 6s;         // of a call from SIPp: SIPp starts 1000 in 2 s
constexpr uint16_t kServerSipPort = 5060;

double ProcessorSeconds() { return bench::ProcessorSeconds(getpid()); }

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? NAN : values[values.size() / 2];
}

double ResidentMegabytes() {
  const std::string status = ReadFile("/proc/self/status");
  return static_cast<double>(LeadingNumber(Between(status, "VmRSS:", "kB"))) / 1024;
}

void ExpectCount(const char* what, int count, int target) {
  printf("count      %12d     %s, target: %d, %s\n", count, what, target, count == target ? "met" : "MISSED");
  EXPECT_EQ(count, target) << what;
}

class Capacity : public LoadedSystem {
 protected:
  // What the clock's move over a round's ending costs with no call: the base stations and users have timers
  // of their own, which grow with their number and belong to no call, so this is taken off each round.
  static double IdleEnding() {
    LetTransactionsEnd();  // what earlier work left
    std::vector<double> endings;
    for (int i = 0; i < 3; ++i) {
      const double start = ProcessorSeconds();
      LetTransactionsEnd();
      endings.push_back(ProcessorSeconds() - start);
    }
    return Median(endings);
  }
};

TEST_F(Capacity, FullSize) {
  Grow(kSmallUsers, kSmallIpBases, kSmallWiredBases);
  const double small_idle = IdleEnding();
  int small_calls = 0;
  std::vector<double> small_call;  // seconds, of each round
  for (int round = 0; round < kSmallRounds; ++round) {
    const double start = ProcessorSeconds();
    const Round these = Calls(handsets_);
    LetTransactionsEnd();
    small_call.push_back((ProcessorSeconds() - start - small_idle) / these.tried);
    small_calls += these.succeeded;
  }
  ASSERT_EQ(small_calls, kSmallUsers * kSmallRounds);
  ForgetWhatIsKept();
  ASSERT_EQ(Left().calls, 0);

  Grow(kMaxUsers, kIpBases, kWiredBases);
  const int descriptors = Descriptors();
  const double idle = IdleEnding();
  Round calls, messages;
  int fewest_at_once = kCallsAtOnce;
  std::vector<double> call;
  double first_resident = 0;
  constexpr size_t kStep = kMaxUsers / kCallsAtOnce;  // each round calls from a quarter and writes to another
  for (size_t round = 0; calls.tried < kCalls; ++round) {
    const double start = ProcessorSeconds();
    const Round these = Calls(EveryNth(round, kStep, kCallsAtOnce));
    LetTransactionsEnd();
    call.push_back((ProcessorSeconds() - start - idle) / these.tried);
    calls.tried += these.tried;
    calls.succeeded += these.succeeded;
    fewest_at_once = std::min(fewest_at_once, these.succeeded);
    const Round shown = Messages(EveryNth(round + 1, kStep, kCallsAtOnce));
    messages.tried += shown.tried;
    messages.succeeded += shown.succeeded;
    LetTransactionsEnd();  // those of the messages, outside the figure
    ForgetWhatIsKept();
    if (calls.tried == kFirstCalls) first_resident = ResidentMegabytes();
  }
  const double last_resident = ResidentMegabytes();
  int incoming_at_once = 0;
  const Round incoming = IncomingCalls(EveryNth(2, kStep, kCallsAtOnce), kHold, incoming_at_once);
  const Leftovers left = Left();

  printf("idle       %12.2f ms  a round's ending without calls, 4096 users; %.2f ms with 64, taken off\n",
         1e3 * idle, 1e3 * small_idle);
  ExpectCount("calls at once, the fewest of a round", fewest_at_once, kCallsAtOnce);
  ExpectCount("calls failed", calls.tried - calls.succeeded, 0);
  ExpectCount("messages not shown", messages.tried - messages.succeeded, 0);
  ExpectCount("calls from SIPp at once", incoming_at_once, kCallsAtOnce);
  ExpectCount("calls from SIPp unanswered", incoming.tried - incoming.succeeded, 0);
  ExpectCount("datagrams that the SIP socket dropped for a full buffer, the kernel's count",
              UdpDrops(kServerSipPort), 0);
  bench::ExpectRatioAtMost(1.5, {"processor time of a call, 4096 users, median", 1e3 * Median(call), "ms"},
                           {"64 users, median", 1e3 * Median(small_call), "ms"});
  bench::ExpectRatioAtMost(1.05, {"resident after 20000 calls and messages", last_resident, "MB"},
                           {"after 2000", first_resident, "MB"});
  ExpectCount("call instances left", left.calls, 0);
  ExpectCount("SIP calls left", left.sip_calls, 0);
  ExpectCount("messaging dialogues left", left.dialogues, 0);
  ExpectCount("media channels left", left.channels, 0);
  ExpectCount("media sessions left", left.sessions, 0);
  ExpectCount("voice paths left", left.voice_paths, 0);
  ExpectCount("descriptors left", left.descriptors - descriptors, 0);
}

}  // namespace
}  // namespace test
