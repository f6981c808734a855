// The EMD service on a system of two shelves of real programs.
#include <gmock/gmock.h>

#include <map>

#include "host/services/logd/control_protocol.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/system_firmware.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Sends requests to the EMD service as a client and checks what they do on two shelves, the second
// of which runs on a machine of its own. Firmware sent once over one connection must be burnt on
// both, while an access request names the shelf whose CPU it opens. Effects are read from each
// machine's files, recorded commands and ports, so a request that reaches the wrong shelf shows.
class EmdShelves : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shelves_[0].AttachCards()); }

  // Declared before the shelves because the second one keeps its address: it must exist before
  // them and outlive them.
  const Machine second_{"shelf2", "192.168.0.2"};
  Shelf shelves_[2] = {Shelf{{.board = {"--shelf", "1/2"}}},
                       Shelf{{.board = {"--shelf", "2/2"}, .machine = &second_}}};
};

TEST_F(EmdShelves, EveryShelfBurnsTheImageThatTheClientSendsToOne) {
  const Machine& second = second_;
  EmdConnection client;
  // A packet is one checksum byte, the sum of the data modulo 256, and then the data. The lambda
  // returns the sum as well, since the burn request needs the total.
  const auto packet = [&](std::string_view data) {
    uint8_t sum = 0;
    for (const char c : data) sum += static_cast<uint8_t>(c);
    client.Send(SystemOptionsEvent, FIRMWARE_PACKET_REQ, wire::Writer{}.u8(sum).chars(data).view());
    return std::pair{client.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), sum};
  };
  client.Send(SystemOptionsEvent, FIRMWARE_START_REQ);
  EXPECT_EQ(client.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), Bytes{0});
  uint8_t total = 0;
  // "first " adds up to 584, which is 72 in a byte, and "second" to 636, which is 124, so the burn
  // request carries 196.
  for (const std::string_view data : {"first ", "second"}) {
    const auto [answer, sum] = packet(data);
    EXPECT_EQ(answer, Bytes{0});
    total += sum;
  }
  client.Send(SystemOptionsEvent, FIRMWARE_PACKET_REQ, Bytes{0});
  EXPECT_EQ(client.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), Bytes{0});
  client.Send(SystemOptionsEvent, FIRMWARE_BURN_REQ, Bytes{total});

  // Each shelf's progress, by its number, up to "Done".
  std::map<uint8_t, std::vector<uint8_t>> statuses;
  // Four statuses are expected from each shelf, in any interleaving. Should one send five and the
  // other three, the loop ends too, and the comparisons below fail.
  while (statuses[1].size() + statuses[2].size() < 8) {
    const Bytes progress = client.Await(SystemOptionsEvent, FIRMWARE_PROGRESS_IND);
    ASSERT_GE(progress.size(), 3U);
    statuses[progress[0]].push_back(progress[1]);
  }
  const std::vector<uint8_t> burnt = {3, 4, 5, 6};  // verifying, erasing, writing, done
  EXPECT_EQ(statuses[1], burnt);
  EXPECT_EQ(statuses[2], burnt);
  EXPECT_EQ(ReadFile("/tmp/vxr5400-flash.bin"), "first second");
  EXPECT_EQ(ReadFile(second.Path("/tmp/vxr5400-flash.bin")), "first second");
  EXPECT_THAT(RecordedCommands(second), testing::Contains("vxr5400_bin_burn_reboot.sh noreboot"));
  // Each confirmation awaited above was taken from the client, so one left over would be a second
  // answer to the same request.
  EXPECT_FALSE(client.Take(SystemOptionsEvent, FIRMWARE_PACKET_CFM)) << "only the first shelf answers";
}

// Method, on or off, shelf, card 0: the shelf's CPU.
TEST_F(EmdShelves, AnotherShelfsCpuIsOpenedToSshForAMinuteAndToRemoteLogging) {
  EmdConnection client;
  const auto access = [&](uint8_t method, uint8_t enable) {
    return client.Ask(AdminOptionsEvent, REMOTE_ACCESS_REQ, Bytes{method, enable, 2, 0});
  };
  const auto ssh_runs = [&] { return RunShell(second_, "test -e /var/run/dropbear.pid").status == 0; };
  const auto ssh_calls = [](const std::vector<std::string>& commands) {
    std::vector<std::string> calls;
    std::ranges::copy_if(commands, std::back_inserter(calls),
                         [](const std::string& call) { return call.starts_with("dropbear"); });
    return calls;
  };
  EXPECT_EQ(access(1, 1), Bytes{0});
  EXPECT_TRUE(ssh_runs());
  EXPECT_EQ(access(1, 1), Bytes{0});
  // Nobody asks for the stop here: SSH has to end by itself as the clock moves on.
  EXPECT_TRUE(JumpUntil([&] { return !ssh_runs(); }, 2min, 10s));
  EXPECT_EQ(access(1, 0), Bytes{0}) << "it is stopped already";
  // The second request while SSH runs restarts it, and the last one, after the time has run out,
  // adds no second stop.
  EXPECT_EQ(ssh_calls(RecordedCommands(second_)),
            (std::vector<std::string>{"dropbear start", "dropbear restart", "dropbear stop"}));
  EXPECT_TRUE(ssh_calls(RecordedCommands()).empty()) << "the first shelf's own CPU stays closed";

  // Remote logging opens the log daemon's control port to the LAN.
  const auto log_port_open = [&](std::chrono::milliseconds patience) {
    return static_cast<bool>(TcpPeer::Connect(kLogControlPort, second_.address(), patience));
  };
  EXPECT_EQ(access(2, 1), Bytes{0});
  EXPECT_TRUE(log_port_open(kPatience));
  EXPECT_EQ(access(2, 0), Bytes{0});
  EXPECT_FALSE(log_port_open(200ms));
  // Methods 1 and 2 were answered with 0; method 3 is refused.
  EXPECT_EQ(access(3, 1), Bytes{2});
}

}  // namespace
}  // namespace test
