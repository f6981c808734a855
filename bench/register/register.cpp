// The users register with Digest at Kamailio, over TCP and over UDP: against baresip with as many accounts
// doing the same work, and 4096 of them against a quarter. Each side must send Kamailio two REGISTERs a user,
// the first challenged, and Kamailio's own count of what it received shows that they did. Over UDP the peers'
// sockets get receive buffers that hold a whole burst of answers, so that nobody's processor time is that
// of resending what was lost.
#include <algorithm>
#include <optional>

#include "bench/support/bench.h"
#include "host/launcher/layout.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/scm.h"
#include "server/db/users.h"
#include "tests/server/subscribers.h"
#include "tests/support/peers.h"
#include "tests/support/sip_servers.h"
#include "tests/support/sip_text.h"

namespace {

using bench::ProcessorSeconds;
using namespace test;

constexpr int kFirstNumber = 10000;
constexpr int kRegistersOfAUser = 2;  // challenged, then with credentials
constexpr double kMaxResidentMegabytes = 64;

struct Cost {
  double whole = 0;  // processor seconds, with the start of the program
  double registering = 0;
  double resident = 0;  // MB
  int registers = 0;    // that Kamailio received
};

enum class Transport { kTcp, kUdp };
const char* NameOf(Transport transport) { return transport == Transport::kTcp ? "tcp" : "udp"; }

// baresip sends all its REGISTERs at once. Over UDP the answers to 4096 overflow the largest receive buffer
// that a network namespace allows, and on a loaded machine those to 2048 can wait unread until its timer
// sends a REGISTER again; both sides register a quarter of the users over UDP, so that each does the same
// work.
int UsersOver(Transport transport) { return transport == Transport::kTcp ? kMaxUsers : kMaxUsers / 4; }

StartOptions PeerOptions(Transport transport) {
  if (transport == Transport::kTcp) return {};
  return {
      .environment = {std::string{"LD_PRELOAD="} + launcher::kBuildFolder + "/benchbin/receive_buffer.so"}};
}

// Both sides run on the same processor, and their registrars on two others, so that neither meets a
// neighbour that the other does not: two processors of a shared machine can differ in pace by a third.
struct Placement {
  std::vector<int> program, registrar;
};

Placement PlaceOn(const std::vector<int>& allowed) {
  if (allowed.size() < 3) return {{allowed.back()}, allowed};
  const auto last = allowed.end() - 1;
  return {{*last}, {last - 2, last}};
}

void AwaitUsers(const Kamailio& kamailio, int users) {
  EXPECT_TRUE(WaitUntil([&] { return kamailio.RegisteredUsers() == users; }, 5min))
      << kamailio.RegisteredUsers();
}

void HaveUsers(int users) {
  for (int id = db_get_highest_UserId(); id > users; --id) db::DeleteUser(id);
  for (int i = db_get_highest_UserId(); i < users; ++i)
    AddUser(
        {.local_no = std::to_string(kFirstNumber + i), .line_type = kLineSip, .auth_password = kSipPassword});
}

Cost ServerCost(const Placement& cores, int users, Transport transport) {
  HaveUsers(users);
  RunProgram({"config", "set", "sip.transport", NameOf(transport)});
  std::optional<bench::OnCores> on{std::in_place, cores.registrar};
  const Kamailio kamailio{PeerOptions(transport)};
  on.emplace(cores.program);
  Program server{{"qgap", "--watchdog", "0", "-q", "-s"}};
  on.reset();
  EXPECT_TRUE(WaitUntil([] { return TcpPortListens(5060); }));

  const double idle = ProcessorSeconds(server.pid());
  SendSignal(NewSignal(), APP_DB_PROCESS_ID, SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req);
  AwaitUsers(kamailio, users);
  const double whole = ProcessorSeconds(server.pid());
  const std::string status = test::ReadFile(Format("/proc/%d/status", server.pid()));
  const Cost cost{whole, whole - idle,
                  static_cast<double>(LeadingNumber(Between(status, "VmRSS:", "kB"))) / 1024,
                  kamailio.ReceivedRegisters()};
  server.Stop();
  return cost;
}

Cost BaresipCost(const Placement& cores, int users, Transport transport) {
  std::string accounts;
  for (int i = 0; i < users; ++i) {
    accounts += Format("<sip:%d@example.com>;auth_pass=%s;outbound=\"sip:%s:%u;transport=%s\";regint=3600\n",
                       kFirstNumber + i, kSipPassword, kLoopback, kKamailioPort, NameOf(transport));
  }
  test::WriteFile("/tmp/baresip/accounts", accounts);
  test::WriteFile("/tmp/baresip/config",
                  "sip_listen 127.0.0.1:5070\nmodule_path /usr/lib/baresip/modules\nmodule "
                  "g711.so\nmodule_tmp account.so\n");
  std::optional<bench::OnCores> on{std::in_place, cores.registrar};
  const Kamailio kamailio{PeerOptions(transport)};
  on.emplace(cores.program);
  const Program baresip{{"baresip", "-f", "/tmp/baresip"}, PeerOptions(transport)};
  on.reset();
  AwaitUsers(kamailio, users);
  return {.whole = ProcessorSeconds(baresip.pid()), .registers = kamailio.ReceivedRegisters()};
}

std::string Join(const std::vector<int>& cores) {
  std::string text;
  for (const int core : cores) text += (text.empty() ? "" : ",") + std::to_string(core);
  return text;
}

void ExpectRegisters(const char* who, Transport transport, const std::vector<Cost>& costs, int users) {
  const auto most = std::ranges::max(costs, {}, &Cost::registers).registers;
  const auto fewest = std::ranges::min(costs, {}, &Cost::registers).registers;
  const int target = kRegistersOfAUser * users;
  const bool met = fewest == target && most == target;
  printf(
      "count      %12d     REGISTERs from %s over %s at Kamailio, the most of a round (fewest %d); target: "
      "%d, %s\n",
      most, who, NameOf(transport), fewest, target, met ? "met" : "MISSED");
  EXPECT_TRUE(met) << who << " over " << NameOf(transport);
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

  // Each round takes every figure once, beside its reference.
  constexpr Transport kTransports[] = {Transport::kTcp, Transport::kUdp};
  std::vector<bench::Rounds> against_baresip;
  std::vector<std::vector<Cost>> ours(2), theirs(2);
  for (const Transport transport : kTransports) {
    against_baresip.emplace_back(Format("qgap, %d users over %s", UsersOver(transport), NameOf(transport)),
                                 Format("baresip, as many accounts over %s", NameOf(transport)), "s");
  }
  bench::Rounds against_quarter{"registering 4096 users over tcp", "1024 users", "s"};
  const Placement cores = PlaceOn(bench::AllowedCores());
  printf("cores      %12s     programs on %s, Kamailio on %s\n", "", Join(cores.program).c_str(),
         Join(cores.registrar).c_str());
  // A round that is not counted brings both sides' programs and files into memory alike.
  for (const Transport transport : kTransports) {
    ServerCost(cores, UsersOver(transport), transport);
    BaresipCost(cores, UsersOver(transport), transport);
  }
  ServerCost(cores, kMaxUsers / 4, Transport::kTcp);
  double resident = 0;
  for (int round = 0; round < bench::kRounds; ++round) {
    for (const Transport transport : kTransports) {
      const auto t = static_cast<size_t>(transport);
      ours[t].push_back(ServerCost(cores, UsersOver(transport), transport));
      theirs[t].push_back(BaresipCost(cores, UsersOver(transport), transport));
      against_baresip[t].Add(ours[t].back().whole, theirs[t].back().whole);
      resident = std::max(resident, ours[t].back().resident);
    }
    const Cost quarter = ServerCost(cores, kMaxUsers / 4, Transport::kTcp);
    against_quarter.Add(ours[0].back().registering, quarter.registering);
  }

  for (const Transport transport : kTransports) {
    const auto t = static_cast<size_t>(transport);
    ExpectRegisters("qgap", transport, ours[t], UsersOver(transport));
    ExpectRegisters("baresip", transport, theirs[t], UsersOver(transport));
    against_baresip[t].ExpectRatioAtMost(0.5);
  }
  against_quarter.ExpectRatioAtMost(5);
  bench::ExpectRatioAtMost(1, {"qgap resident, the most of a round", resident, "MB"},
                           {"allowed", kMaxResidentMegabytes, "MB"});
}

}  // namespace
