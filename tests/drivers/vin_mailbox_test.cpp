// The VIN chips' mailboxes: commands queued per box, written as the inbox has room, answers matched to them.
#include "host/board/models/analog_card.h"
#include "host/kernel/api/devices.h"
#include "tests/drivers/driver_test.h"

extern "C" {
extern struct bus_type qbp_bus_type;
// Left incomplete, as the tests just pass the pointer on.
struct vin_chip;
using vin_action = void (*)(vin_chip* chip, const u16* answer);
// The count is added into the low byte of cmd2: 0x4300 with two data words goes out as 0x4302.
int vin_cmd_send_array(vin_chip* chip, vin_action action, u16 cmd1, u16 cmd2, int count, const u16* data);
int vin_cmd_send(vin_chip* chip, vin_action action, u16 cmd1, u16 cmd2);
int vin_pkg_add_action(vin_chip* chip, vin_action action, u16 cmd1, u16 cmd2);
// The tests call this themselves, so that commands move and answers are handled at a point they
// choose.
void vin_mbox_manager(vin_chip* chip);
bool vin_mbox_empty(vin_chip* chip);
u16 vin_read_sc(vin_chip* chip, u16 command, int channel, int count, u16* words);
}

namespace test {
namespace {

using board::AnalogCard;
using board::VinChip;
using Words = std::vector<uint16_t>;

constexpr unsigned kSlot = 3;
constexpr unsigned kFirstChip = 4;  // its sub-device

// Global, since an action gets no argument of the test's own; the fixture's constructor empties
// it.
std::vector<Words> answers;  // as the actions saw them

// The low byte of the second word is the number of data words. 0xD016 has 0x16 = 22 of them, so 24
// words are copied with the two of the header.
void Keep(vin_chip* /*chip*/, const u16* answer) {
  answers.push_back(Words(answer, answer + 2 + (answer[1] & 0xff)));
}
void KeepSecond(vin_chip* chip, const u16* answer) {
  Keep(chip, answer);
  answers.back().push_back(0xFFFF);  // marks this action
}

class VinMailboxTest : public DriverTest {
 protected:
  // Loads the driver again that the constructor took out.
  ~VinMailboxTest() override { Load("ana16card"); }

  VinMailboxTest() {
    answers.clear();
    Boot();
    // Must come before the card is inserted, or that driver could take the card and its chips.
    Unload("ana16card");  // the blocks alone, without the card's own driver
    Store("/sys/bus/qbp/dev_attach", "0xff\n");
    auto card = std::make_unique<AnalogCard>(kSlot, AnalogCard::Lines::k16);
    card_ = card.get();
    // Set before the card goes into the backplane. card_ stays usable after the move, as the
    // backplane then holds the same object.
    card_->chip(0).SetAnswering(false);  // the test answers
    board().backplane().SetCard(kSlot, std::move(card));
    Ticks(2000);
    // For slot 3 and sub-device 4 this is "0:3:04".
    const std::string name = "0:" + std::to_string(kSlot) + ":0" + std::to_string(kFirstChip);
    device* dev = bus_find_device_by_name(&qbp_bus_type, nullptr, name.c_str());
    EXPECT_NE(dev, nullptr);
    // A constructor cannot use ASSERT, so a missing device leaves chip_ NULL and each test checks
    // it first.
    if (!dev) return;
    chip_ = static_cast<vin_chip*>(dev_get_drvdata(dev));
    // Gives back the reference that bus_find_device_by_name took.
    put_device(dev);
  }

  VinChip& model() { return card_->chip(0); }

  AnalogCard* card_ = nullptr;
  vin_chip* chip_ = nullptr;
};

TEST_F(VinMailboxTest, AReadWaitsForRoomForItsAnswerAndNothingOvertakesIt) {
  ASSERT_NE(chip_, nullptr);
  const u16 data[] = {0x8E10, 0x0001};
  vin_cmd_send_array(chip_, nullptr, 0x0601, 0x4300, 2, data);
  vin_cmd_send(chip_, Keep, 0x8600, 0xD016);  // asks for 22 words
  vin_cmd_send_array(chip_, nullptr, 0x0602, 0x4300, 1, data);
  // Four words are just enough for the first write: two of header and two of data.
  model().SetInboxFree(4, 255);
  vin_mbox_manager(chip_);
  EXPECT_EQ(model().commands(), (std::vector<Words>{{0x0601, 0x4302, 0x8E10, 0x0001}}))
      << "the read needs room for 24 words, and the write behind it waits";

  // One word short of the 22 data words and two of header that the answer will have, so the read
  // still stays back, and with it the write that would fit.
  model().SetInboxFree(23, 255);
  vin_mbox_manager(chip_);
  EXPECT_EQ(model().commands().size(), 1U);
  model().SetInboxFree(24, 255);
  vin_mbox_manager(chip_);
  EXPECT_EQ(
      model().commands(),
      (std::vector<Words>{{0x0601, 0x4302, 0x8E10, 0x0001}, {0x8600, 0xD016}, {0x0602, 0x4301, 0x8E10}}));
  EXPECT_FALSE(vin_mbox_empty(chip_)) << "the read waits for its answer";

  Words answer{0x8600, 0xD016};
  for (uint16_t i = 0; i < 22; ++i) answer.push_back(i);
  // The answer repeats the two command words, by which it is matched to the waiting read.
  model().Answer(VinChip::Box::kCommand, answer);
  vin_mbox_manager(chip_);
  EXPECT_EQ(answers, std::vector<Words>{answer});
  EXPECT_TRUE(vin_mbox_empty(chip_));
  EXPECT_THAT(model().overfills(), testing::IsEmpty()) << "nothing went beyond the room that was free";
}

TEST_F(VinMailboxTest, AnswersGoToThePendingReadsInTheirOrderAndAStrayOneIsDropped) {
  ASSERT_NE(chip_, nullptr);
  // Both reads have the same command words, so their order alone decides which action gets which
  // answer; the 0xFFFF of KeepSecond shows it.
  vin_cmd_send(chip_, Keep, 0x8100, 0x0601);
  vin_cmd_send(chip_, KeepSecond, 0x8100, 0x0601);
  vin_mbox_manager(chip_);
  ASSERT_EQ(model().commands().size(), 2U);

  model().Answer(VinChip::Box::kCommand, {0x8300, 0x4001, 0x2484});  // asked by none
  model().Answer(VinChip::Box::kCommand, {0x8100, 0x0601, 0x0011});
  vin_mbox_manager(chip_);
  EXPECT_TRUE(Logged("msg to match: 8300 4001 2484"));
  // The stray answer came first, yet it neither reached an action nor used up the waiting read.
  EXPECT_EQ(answers, (std::vector<Words>{{0x8100, 0x0601, 0x0011}}));
  model().Answer(VinChip::Box::kCommand, {0x8100, 0x0601, 0x0022});
  vin_mbox_manager(chip_);
  EXPECT_EQ(answers, (std::vector<Words>{{0x8100, 0x0601, 0x0011}, {0x8100, 0x0601, 0x0022, 0xFFFF}}));
}

TEST_F(VinMailboxTest, AnEventActionTakesPacketsOfEveryChannel) {
  ASSERT_NE(chip_, nullptr);
  // Registered with 0x9400 and 0x0000, yet the packet has 0x9402 and 0x0002: neither the channel
  // in the first word nor the length in the second has to agree.
  vin_pkg_add_action(chip_, Keep, 0x9400, 0x0000);
  model().Answer(VinChip::Box::kPacket, {0x9402, 0x0002, 0x8000, 0x0412});
  vin_mbox_manager(chip_);
  EXPECT_EQ(answers, (std::vector<Words>{{0x9402, 0x0002, 0x8000, 0x0412}}));
}

TEST_F(VinMailboxTest, AShortCommandReadsItsWordsAndEndsOnTheLastRegister) {
  ASSERT_NE(chip_, nullptr);
  // Preset to 1, so that the zero found below must have been written by the call.
  u16 words[2] = {1, 1};
  EXPECT_EQ(vin_read_sc(chip_, 0x20, 0, 2, words), 0);
  EXPECT_EQ(words[0], 0);
  EXPECT_TRUE(model().commands().empty()) << "a short command is no mailbox command";
}

}  // namespace
}  // namespace test
