// The EMD service on a system of two shelves of real programs.
#include <gmock/gmock.h>

#include <map>

#include "proto/emd/system_firmware.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

TEST(EmdShelves, EveryShelfBurnsTheImageThatTheClientSendsToOne) {
  const Machine second{"shelf2", "192.168.0.2"};
  Shelf shelves[] = {Shelf{{.board = {"--shelf", "1/2"}}},
                     Shelf{{.board = {"--shelf", "2/2"}, .machine = &second}}};
  ASSERT_TRUE(shelves[0].AttachCards());
  EmdConnection client;
  const auto packet = [&](std::string_view data) {
    uint8_t sum = 0;
    for (const char c : data) sum += static_cast<uint8_t>(c);
    client.Send(SystemOptionsEvent, FIRMWARE_PACKET_REQ, wire::Writer{}.u8(sum).chars(data).view());
    return std::pair{client.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), sum};
  };
  client.Send(SystemOptionsEvent, FIRMWARE_START_REQ);
  EXPECT_EQ(client.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), Bytes{0});
  uint8_t total = 0;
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
  EXPECT_FALSE(client.Take(SystemOptionsEvent, FIRMWARE_PACKET_CFM)) << "only the first shelf answers";
}

}  // namespace
}  // namespace test
