// The ports on which base stations, media resources, interface processes and SIP peers connect: peers that
// connect and say nothing neither spin the loop once the descriptors have run out nor keep the real ones out
// for longer than they hold a descriptor, and none of them keeps a peer that says nothing, or half a frame,
// past its time.
#include <algorithm>

#include "host/radio/ip_base_station.h"
#include "host/radio/wired_base_station.h"
#include "lib/qsf/acceptor.h"
#include "lib/qsf/config.h"
#include "lib/qsockaddr/socket.h"
#include "proto/link/line_rfp.h"
#include "proto/link/media_resource.h"
#include "proto/link/qif.h"
#include "proto/link/rfp.h"
#include "proto/signal/multi_link.h"
#include "server/core/process_table.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

// The SIP port's connections, which carry no first message of their own, have a time of their own.
constexpr uint16_t kSipPort = 5060;

std::vector<uint16_t> LinkPorts() {
  return {rfp_link::kPort, mr_link::kPort, line_rfp::LinkPort(), QifLinkPort()};
}

std::vector<uint16_t> AllPorts() {
  std::vector<uint16_t> ports = LinkPorts();
  ports.push_back(kSipPort);
  return ports;
}

class Listeners : public ProcessTest {
 protected:
  Listeners() {
    ConfigSetString("sip.proxy.domain", kLoopback);
    RegisterServerProcesses({BIP_PROCESS_ID, DIST_PROCESS_ID, BIF_PROCESS_ID, MR_MANAGE_PROCESS_ID,
                             INTERFACE_HANDLER_PROCESS_ID, PROTOCOL_HANDLER_PROCESS_ID, RESOLVER_PROCESS_ID});
    Start();
    auto position = NewSignal<LinkPosition>();
    position->shelf = kMasterShelf;
    scm_.Send(std::move(position), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
    for (const uint16_t port : AllPorts()) EXPECT_TRUE(TcpPortListens(port)) << port;
  }
  ~Listeners() override {
    for (const ProcessId id :
         {BIP_PROCESS_ID, BIF_PROCESS_ID, MR_MANAGE_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID})
      scm_.Send(NewSignal(), id, TERMINATE_EVENT, 0);
  }

  // Whether a real interface process gets its link.
  bool InterfaceProcessIsLinked() {
    const Program tsi{{"qif_tsi"}};
    return RunUntil([&] { return Logged("Interface connection established with TSI_INTERFACE"); });
  }

  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  Neighbour& hl_me_ = Script(HL_ME_PROCESS_ID);
  Neighbour& rfp_process_ = Script(RFP_MANAGE_PROCESS_ID);
  Neighbour& management_ = Script(RFP_MANAGEMENT_PROCESS_ID);
  Neighbour& monitor_ = Script(MONITOR_PROCESS_ID);
};

TEST_F(Listeners, IdlePeersThatTakeEveryDescriptorNeitherSpinTheLoopNorKeepOthersOutOnceOneIsFree) {
  DescriptorShortage shortage{AllPorts()};
  BusyPasses(20);
  const int busy = BusyPasses(2000);
  shortage.Lift();
  EXPECT_LE(busy, 4);
  EXPECT_GE(TimesLogged("Accept on socket failed"), 1u);
  EXPECT_LE(TimesLogged("Accept on socket failed"), AllPorts().size());

  // Once the peers have gone, the listeners are back after their rest, for a base station, a line card's port
  // and an interface process.
  shortage.End();
  Advance(kListenerRest);
  radio::IpBaseStation base{{.serial = 1001}};
  EXPECT_TRUE(RunUntil([&] { return base.is_up(); }));
  radio::WiredBaseStation port{{.index = 3}};
  EXPECT_TRUE(RunUntil([&] { return port.link_running(); }));
  EXPECT_TRUE(InterfaceProcessIsLinked());
}

// A link's peer has the time for a first message; the SIP port's has the receive time of its connections,
// whose ageing counts whole seconds.
TEST_F(Listeners, APeerThatSaysNothingOrHalfAFrameIsClosedAfterItsTime) {
  using std::chrono::milliseconds;
  struct Case {
    uint16_t port;
    std::string_view first_bytes;
    milliseconds open_until;
    milliseconds closed_by;
  };
  std::vector<Case> cases;
  for (const uint16_t port : LinkPorts()) {
    cases.push_back({port, "", kIntroductionTime - 1ms, kIntroductionTime});
    cases.push_back({port, std::string_view{"\0\0\0\x40\0\0", 6},  // a frame header, cut short
                     kIntroductionTime - 1ms, kIntroductionTime});
  }
  cases.push_back({kSipPort, "", 120s - 1ms, 121s});
  cases.push_back({kSipPort, "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP", 120s - 1ms, 121s});
  std::vector<Fd> peers;
  for (const Case& each : cases) peers.push_back(ConnectIdle(each.port, each.first_bytes));
  Settle();

  std::vector<std::pair<milliseconds, size_t>> checks;  // a peer open before its time, closed after it
  for (size_t i = 0; i < cases.size(); ++i) {
    checks.emplace_back(cases[i].open_until, i);
    checks.emplace_back(cases[i].closed_by, i);
  }
  std::ranges::sort(checks);
  milliseconds now{0};
  for (const auto& [time, i] : checks) {
    Advance(time - now);
    now = time;
    const Case& each = cases[i];
    if (time == each.open_until) {
      EXPECT_FALSE(ClosedByOtherEnd(peers[i])) << each.port << " " << i;
    } else {
      EXPECT_TRUE(RunUntil([&] { return ClosedByOtherEnd(peers[i]); })) << each.port << " " << i;
    }
  }

  // One that has introduced itself stays.
  radio::IpBaseStation base{{.serial = 1001}};
  EXPECT_TRUE(RunUntil([&] { return base.is_up(); }));
  Advance(2 * kIntroductionTime);
  EXPECT_TRUE(base.is_up());
}

}  // namespace
}  // namespace test
