// All users register with Digest at Kamailio: against baresip with as many accounts, and against a quarter of
// them.
#include <algorithm>

#include "bench/support/bench.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/scm.h"
#include "tests/server/subscribers.h"
#include "tests/support/peers.h"
#include "tests/support/sip_servers.h"
#include "tests/support/sip_text.h"

namespace {

using bench::ProcessorSeconds;
using namespace test;

constexpr int kFirstNumber = 10000;
constexpr double kMaxResidentMegabytes = 64;

struct Cost {
  double whole;  // processor seconds, with the start of the program
  double registering;
  double resident;  // MB
};

void AwaitUsers(const Kamailio& kamailio, int users) {
  EXPECT_TRUE(WaitUntil([&] { return kamailio.RegisteredUsers() == users; }, 5min))
      << kamailio.RegisteredUsers();
}

Cost ServerCost(int users) {
  for (int i = db_get_highest_UserId(); i < users; ++i)
    AddUser(
        {.local_no = std::to_string(kFirstNumber + i), .line_type = kLineSip, .auth_password = kSipPassword});
  const Kamailio kamailio;
  Program server{{"qgap", "--watchdog", "0", "-q", "-s"}};
  EXPECT_TRUE(WaitUntil([] { return TcpPortListens(5060); }));

  const double idle = ProcessorSeconds(server.pid());
  SendSignal(NewSignal(), APP_DB_PROCESS_ID, SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req);
  AwaitUsers(kamailio, users);
  const double whole = ProcessorSeconds(server.pid());
  const std::string status = test::ReadFile(Format("/proc/%d/status", server.pid()));
  const Cost cost{whole, whole - idle,
                  static_cast<double>(LeadingNumber(Between(status, "VmRSS:", "kB"))) / 1024};
  server.Stop();
  return cost;
}

// Other work on the machine only ever adds time, so the cheapest of a few runs is the truest.
Cost CheapestServerCost(int users) {
  constexpr int kRuns = 3;
  Cost best = ServerCost(users);
  for (int run = 1; run < kRuns; ++run) {
    const Cost next = ServerCost(users);
    best = {std::min(best.whole, next.whole), std::min(best.registering, next.registering),
            std::max(best.resident, next.resident)};
  }
  return best;
}

double BaresipSeconds(int users) {
  std::string accounts;
  for (int i = 0; i < users; ++i) {
    accounts += Format("<sip:%d@example.com>;auth_pass=%s;outbound=\"sip:%s:%u\";regint=3600\n",
                       kFirstNumber + i, kSipPassword, kLoopback, kKamailioPort);
  }
  test::WriteFile("/tmp/baresip/accounts", accounts);
  test::WriteFile("/tmp/baresip/config",
                  "sip_listen 127.0.0.1:5070\nmodule_path /usr/lib/baresip/modules\nmodule "
                  "g711.so\nmodule_tmp account.so\n");
  const Kamailio kamailio;
  const Program baresip{{"baresip", "-f", "/tmp/baresip"}};
  AwaitUsers(kamailio, users);
  return ProcessorSeconds(baresip.pid());
}

TEST(Register, AllUsers) {
  const Program log{{"logd"}};
  const Program settings{{"configd"}};
  ASSERT_TRUE(WaitUntil([] {
    return RunProgram({"config", "set", "sip.proxy.domain", kLoopback}).status == 0;
  }));
  RunProgram({"config", "set", "sip.proxy.port", std::to_string(kKamailioPort)});
  QSFInit("register_bench");
  SetMyShelfNo(kMasterShelf);
  RegisterSignalHandler(
      ADMIN_PROCESS_ID, [](Signal) {}, Reach::kExternal);
  const ProcessScope scope{ADMIN_PROCESS_ID};
  db::LoadState();

  const Cost quarter = CheapestServerCost(kMaxUsers / 4);
  const Cost all = CheapestServerCost(kMaxUsers);
  bench::ExpectRatioAtMost(0.5, {"qgap, 4096 users", all.whole, "s"},
                           {"baresip", BaresipSeconds(kMaxUsers), "s"});
  bench::ExpectRatioAtMost(5, {"registering 4096 users", all.registering, "s"},
                           {"1024 users", quarter.registering, "s"});
  bench::ExpectRatioAtMost(1, {"qgap resident", all.resident, "MB"},
                           {"allowed", kMaxResidentMegabytes, "MB"});
}

}  // namespace
