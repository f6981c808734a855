// The backplane bus: identities, card detection, and the coming and going of devices and modules.
#include "tests/drivers/test_card.h"

namespace test {
namespace {

using board::MakeEeprom;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Pair;

// Keeps each uevent, and for those that name a device node also a line such as "add /dev/test5".
class Bus : public TestCardTest {
 protected:
  Bus() {
    kernel::SetUeventListener([this](const kernel::Uevent& event) {
      events_.push_back(event);
      if (event.contains("DEVNAME")) nodes_.push_back(event.at("ACTION") + ' ' + event.at("DEVNAME"));
    });
  }
  // The listener captures this, and the base destructor unloads the modules after events_ and
  // nodes_ are gone, so it is taken away here.
  ~Bus() override { kernel::SetUeventListener({}); }

  std::vector<std::string> TakeNodeEvents() { return std::exchange(nodes_, {}); }

  std::vector<kernel::Uevent> events_;
  std::vector<std::string> nodes_;
};

TEST_F(Bus, CardsPresentAtStartShowTheirIdentity) {
  Insert(0, MakeEeprom({.device = 0x0F00}));
  Insert(5, MakeEeprom({.device = TestCard::kDevice,
                        .pcs = "12AB",
                        .serial_no = 0xC0FFEE,
                        .serial_crc32 = 0xDEADBEEF,
                        .production_time = "2019-03-04 05:06:07 UTC",
                        .sub_devices = {{0x0E000010}}}));
  EXPECT_THAT(TakeNodeEvents(), ElementsAre());
  StartDetection();
  Store("/sys/bus/qbp/dev_attach", "255");

  const std::pair<std::string, std::string> expected[] = {
      {"/sys/bus/qbp/card_present", "0\n5\n"},
      {"/sys/bus/qbp/version", "Q2\n"},
      {"/sys/bus/qbp/drivers/testcard/version", "1.0\n"},
      {"/sys/devices/qbp0/0:5:100/serial_no", "00c0ffee"},
      {"/sys/devices/qbp0/0:5:100/serial_crc32", "deadbeef"},
      {"/sys/devices/qbp0/0:5:100/pcs", "PCS12AB"},
      {"/sys/devices/qbp0/0:5:100/ptimestamp", "2019-03-04 05:06:07 "},
      {"/sys/devices/qbp0/0:5:100/sub_dev_num", "256"},
      {"/sys/devices/qbp0/0:5:100/n_sub_dev", "1"},
      {"/sys/devices/qbp0/0:5:100/0:5:00/name", "0001:0e00:0e000010"},
      {"/sys/devices/qbp0/0:5:100/peek", "ffff 1234"},
      {"/sys/devices/qbp0/0:0:100/serial_no", "<error 2>"},  // no driver matches
      {"/sys/devices/qbp0/0:9:100/device", "00000600"},
      {"/sys/devices/qbp0/0:9:100/ptimestamp", "2020-01-01 12:00:00"},
      {"/sys/devices/qbp0/0:9:100/irq", "0"},
  };
  // Slot 0 is listed as present, yet no driver took its card, so serial_no is missing and Show
  // gives error 2, ENOENT.
  for (const auto& [path, text] : expected) EXPECT_EQ(Show(path), text) << path;
  // The count is exact: 8192 / 16 = 512 reads up to here, so a second pass over the flash would
  // fail the test.
  EXPECT_EQ(board().backplane().flash_reads(), 8192u / 16);

  EXPECT_THAT(TakeNodeEvents(), ElementsAre("add /dev/test5"));
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_THAT(events_[1], IsSupersetOf({Pair("QBP_ID", "0001:0E00"), Pair("QBP_SUBSYS_ID", "00000000:100")}));
  EXPECT_THAT(events_[2], IsSupersetOf({Pair("PHYSDEVDRIVER", "testcard"), Pair("MINOR", "5")}));
}

TEST_F(Bus, DescriptorsGiveWindowsAndDataOnlyWithinBounds) {
  // The first record gets 8192 - 8000 = 192 bytes and the window from 0x100 up to, but without,
  // 0x200. The second ends one past 8192; the third has an empty window and data that ends before
  // it begins.
  Insert(1, MakeEeprom({.device = TestCard::kDevice,
                        .sub_devices = {
                            {1, 0x100, 0x200, 8000, 8192}, {2, 0, 0, 8000, 8193}, {3, 0x200, 0x200, 9, 8}}}));
  const char* const expected[] = {"0:1:00: window 88200100-882001ff, 192 bytes",
                                  "0:1:01: window 0-0, 0 bytes", "0:1:02: window 0-0, 0 bytes",
                                  "Invalid address range"};
  for (const char* text : expected) {
    // Logged empties the log at each question, so a single attach could answer only the first
    // text. The detach frees the slot again, as a slot in use is refused.
    Store("/sys/bus/qbp/dev_attach", "1");
    EXPECT_TRUE(Logged(text)) << text;
    Store("/sys/bus/qbp/dev_detach", "1");
  }
}

TEST_F(Bus, AnInterruptTakesASettlingCardOffUntilThePeriodEnds) {
  StartDetection();
  Insert(2);
  Ticks(4999);
  Insert(3);
  // Card 3 arrives one tick before card 2 has had its 5000, so card 2 goes and the period starts
  // over: 4999 more ticks bring nothing, the next one brings it back.
  EXPECT_THAT(TakeNodeEvents(), ElementsAre("add /dev/test2", "remove /dev/test2", "add /dev/test3"));
  Ticks(4999);
  EXPECT_THAT(TakeNodeEvents(), ElementsAre());
  Ticks(1);
  EXPECT_THAT(TakeNodeEvents(), ElementsAre("add /dev/test2"));
  Ticks(5000);
  EXPECT_TRUE(Logged("##All cards attached are OK"));

  Pull(3);
  EXPECT_THAT(TakeNodeEvents(), ElementsAre("remove /dev/test3"));
  EXPECT_EQ(Show("/sys/devices/qbp0/0:3:100/pcs"), "<error 2>");
}

TEST_F(Bus, BadSlotsAndUnreadableCardsGiveNoDevice) {
  Insert(4, Bytes(100));
  Insert(6);
  Store("/sys/bus/qbp/dev_attach", "6");
  // Slot 6 was attached only to be found in use below; its events are dropped so that the final
  // check sees just the refused commands.
  events_.clear();
  const char* const cases[][3] = {
      {"dev_attach", "4", "EEPROM read failed: slot 4. (nrd=100)"},
      {"dev_attach", "7", "EEPROM read failed: slot 7."},
      {"dev_attach", "6", "slot 6 already in use"},
      {"dev_attach", "9", "slot (9) out of range"},
      {"dev_detach", "9", "slot (9) out of range"},
      {"dev_detach", "4", "slot 4 is not in use"},
  };
  for (const auto& [attribute, slot, complaint] : cases) {
    // The write itself succeeds with its one character taken; the refusal shows in the log alone.
    EXPECT_EQ(Store(std::string{"/sys/bus/qbp/"} + attribute, slot), 1);
    EXPECT_TRUE(Logged(complaint)) << complaint;
  }
  EXPECT_THAT(events_, ElementsAre());
}

TEST_F(Bus, HousekeepingCountsMultiframesOnceDetectionRuns) {
  EXPECT_FALSE(kernel::AttributeExists("/proc/housekeeping"));
  StartDetection();
  // These 125 ticks hold three whole periods of 40; the 5 left over do not count as a fourth, so
  // the first eight digits are 3.
  Ticks(3 * 40 + 5);
  EXPECT_EQ(Show("/proc/housekeeping"), "0000000300000014");
}

TEST_F(Bus, ModulesComeAndGoAndACardIsPulledWithItsNodeOpen) {
  for (int round = 0; round < 2; ++round) {
    Insert(0, MakeEeprom({.device = TestCard::kDevice, .sub_devices = {{1}, {2}}}));
    Insert(1);
    StartDetection();
    Ticks(5000);
    {
      // The open file outlives the card and fails with ENODEV, while a new open finds no node. It
      // also keeps the module busy until the block ends and ~Node closes it.
      Node node{"/dev/test1"};
      Pull(1);
      node.Read(1);
      EXPECT_EQ(node.result(), -ENODEV);
      EXPECT_EQ(Node{"/dev/test1"}.result(), -ENOENT);
      EXPECT_EQ(Unload("test_card"), -EBUSY);
    }
    ASSERT_EQ(Unload("test_card"), 0);
    ASSERT_TRUE(board().UnloadModules());
    EXPECT_TRUE(Logged("removing 0:0:100"));
    EXPECT_FALSE(kernel::AttributeExists("/sys/bus/qbp/version"));
    ASSERT_TRUE(board().LoadModules());
    ASSERT_EQ(Load("test_card"), 0);
    EXPECT_FALSE(Logged("fail"));
  }
}

}  // namespace
}  // namespace test
