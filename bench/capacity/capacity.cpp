// The system at full size: 4096 users with their handsets on 1024 IP base stations and the 64 wired ones of
// a shelf, all at their links, calling SIPp 1000 at a time while an application sends them messages, and then
// called by SIPp 1000 at a time. The server's processes share the benchmark's loop with the simulated base
// stations and handsets, whose work for a call is the same at any size. A system of 64 users is the
// reference for the processor time of a call, and the first 2000 calls and messages are that of memory.
// A round lasts until the transactions and timers that its calls left behind have ended, less what that
// time costs a system without calls. The small system runs in a sandbox of its own, with its own clock, and
// takes a round of its 64 calls after each round of the large one, when asked on its input.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
constexpr char kSmallSystem[] = "Capacity.DISABLED_SmallSystemOnRequest";
constexpr auto kPatienceForARound = 5min;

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

  // The processor seconds of one round of calls from `callers`, to the end of what they left.
  double CallRound(const std::vector<radio::Handset*>& callers, Round& round) {
    Settle();  // what came due while the other system took its round
    const double start = ProcessorSeconds();
    round = Calls(callers);
    LetTransactionsEnd();
    return ProcessorSeconds() - start;
  }
};

// The small system's side: it waits, running its loop, for a byte on its input, takes a round for each and
// prints "round SECONDS TRIED SUCCEEDED", and ends with its input.
bool AwaitRequest() {
  for (;;) {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN};
    if (!RunUntil([&] { return poll(&input, 1, 0) > 0; })) continue;
    char request = 0;
    return read(STDIN_FILENO, &request, 1) == 1;
  }
}

TEST_F(Capacity, DISABLED_SmallSystemOnRequest) {
  Grow(kSmallUsers, kSmallIpBases, kSmallWiredBases);
  printf("ready %.9f\n", IdleEnding());
  fflush(stdout);
  while (AwaitRequest()) {
    Round these;
    const double seconds = CallRound(handsets_, these);
    ForgetWhatIsKept();
    printf("round %.9f %d %d\n", seconds, these.tried, these.succeeded);
    fflush(stdout);
  }
}

// The small system in a sandbox of its own, and the lines that it prints.
class SmallSystem {
 public:
  SmallSystem()
      : program_{{std::string{launcher::kBuildFolder} + "/bin/sandbox",
                  std::filesystem::read_symlink("/proc/self/exe"), "--here",
                  "--gtest_also_run_disabled_tests", std::string{"--gtest_filter="} + kSmallSystem}} {}

  // The idle ending that it measured, once it is up; NAN when it did not come up.
  double Ready() { return Await("ready ").value_or(NAN); }

  // Its processor seconds for one round, and its calls.
  std::optional<double> TakeRound(Round& round) {
    program_.Type("r");
    const auto seconds = Await("round ");
    if (seconds) sscanf(line_.c_str(), "round %*f %d %d", &round.tried, &round.succeeded);
    return seconds;
  }

 private:
  // The first number of the next line that begins with `tag`, while the loop runs.
  std::optional<double> Await(const std::string& tag) {
    const auto found = [&] {
      const std::string output = "\n" + program_.Output();
      const size_t at = output.find("\n" + tag, seen_);
      const size_t end = at == std::string::npos ? at : output.find('\n', at + 1);
      if (end == std::string::npos) return false;
      line_ = output.substr(at + 1, end - at - 1);
      seen_ = end;  // in the output with its leading line end
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatienceForARound;
    while (!RunUntil(found)) {
      if (!program_.Running() || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the small system gave no \"" << tag << "\"\n" << program_.Output();
        return std::nullopt;
      }
    }
    return std::stod(line_.substr(tag.size()));
  }

  Program program_;
  size_t seen_ = 0;
  std::string line_;
};

TEST_F(Capacity, FullSize) {
  SmallSystem small;
  const double small_idle = small.Ready();
  ASSERT_FALSE(std::isnan(small_idle));

  Grow(kMaxUsers, kIpBases, kWiredBases);
  const int descriptors = Descriptors();
  const double idle = IdleEnding();
  Round calls, messages, small_calls;
  int fewest_at_once = kCallsAtOnce;
  bench::Rounds call{"processor time of a call, 4096 users", "64 users", "ms"};
  double first_resident = 0;
  constexpr size_t kStep = kMaxUsers / kCallsAtOnce;  // each round calls from a quarter and writes to another
  for (size_t round = 0; calls.tried < kCalls; ++round) {
    Round these;
    const double seconds = CallRound(EveryNth(round, kStep, kCallsAtOnce), these);
    calls.tried += these.tried;
    calls.succeeded += these.succeeded;
    fewest_at_once = std::min(fewest_at_once, these.succeeded);
    Round small_round;
    const double small_seconds = small.TakeRound(small_round).value_or(NAN);
    small_calls.tried += small_round.tried;
    small_calls.succeeded += small_round.succeeded;
    call.Add(1e3 * (seconds - idle) / these.tried, 1e3 * (small_seconds - small_idle) / small_round.tried);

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
  ExpectCount("calls of the small system failed", small_calls.tried - small_calls.succeeded, 0);
  ExpectCount("messages not shown", messages.tried - messages.succeeded, 0);
  ExpectCount("calls from SIPp at once", incoming_at_once, kCallsAtOnce);
  ExpectCount("calls from SIPp unanswered", incoming.tried - incoming.succeeded, 0);
  ExpectCount("datagrams that the SIP socket dropped for a full buffer, the kernel's count",
              UdpDrops(kServerSipPort), 0);
  call.ExpectRatioAtMost(1.5);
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
