// ana16card and vinchip on a TL20 or TL10 whose voice chips take their firmware, hold the hooks and hear what
// the test puts on the lines; the card's node as user space sees it.
#include <poll.h>

#include "host/board/models/analog_card.h"
#include "tests/drivers/driver_test.h"

namespace test {
namespace {

using board::AnalogCard;
using board::VinChip;
using Message = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr unsigned kSlot = 2;
const std::string kStats = "/sys/devices/qbp0/0:2:100/analog_stats";
const std::string kNode = "/dev/analog2";
// Simulated time that is enough for a card to load its chips and report itself as running.
constexpr std::chrono::milliseconds kBoot = 10s;

// A line's settings as user space sends them: 52 words of the line, 4 of the card, 22 of the receivers.
Message Settings(uint8_t line, uint16_t clip_type) {
  // The 52 words of the line. The tests rely on some by position, counted from 0: word 2 is the
  // tolerance of 150 that is logged, word 5 the generator's 0x2020, and words 11 and 12 the two
  // bytes of 0x6060 in the PCM setting.
  std::vector<uint16_t> words{clip_type, 200, 150, 80,    80,    0x2020, 100, 0,     0,     0,   4,   96,  96,
                              1,         0,   0,   31165, 30276, 350,    350, 31165, 31165, 450, 450, 150, 0,
                              8,         47,  243, 4,     96,    96,     96,  0,     21,    2,   69,  64,  12,
                              64,        65,  128, 17,    6,     80,     80,  13,    16,    100, 128, 8,   4};
  // The first four are the card's, for the ring detectors: upper and lower frequency, count and
  // time. The receivers' words begin with the next two, and the resize fills the rest with zeros.
  words.insert(words.end(), {65, 14, 4, 2500, 0x0040, 0x0030});
  words.resize(78);
  // The first octet is the length of the whole message, 3 + 2 * 78 = 159; the line and the type
  // follow. The words go high octet first.
  Message message{159, line, 55};
  for (const uint16_t word : words) message.insert(message.end(), {uint8_t(word >> 8), uint8_t(word)});
  return message;
}

// The length octet counts the three octets of the header too, so a command without data has length
// 3. Data with a zero octet needs a view with an explicit length.
Message Command(uint8_t line, uint8_t type, std::string_view data = {}) {
  Message message{uint8_t(data.size() + 3), line, type};
  for (const char octet : data) message.push_back(uint8_t(octet));
  return message;
}

class AnalogCardTest : public DriverTest {
 protected:
  AnalogCardTest() {
    Boot();
    Store("/sys/bus/qbp/dev_attach", "0xff\n");
  }

  // Unlike Running, this returns before any time has passed, so a test can act while the card is
  // still waiting or booting.
  AnalogCard& Insert(AnalogCard::Lines lines = AnalogCard::Lines::k16) {
    auto card = std::make_unique<AnalogCard>(kSlot, lines);
    AnalogCard& inserted = *card;
    board().backplane().SetCard(kSlot, std::move(card));
    return inserted;
  }

  // Closes the fixture's node before the card goes, then gives the drivers time to let go of it. A
  // test that wants a node to outlive its card must hold one of its own.
  void Pull() {
    node_.reset();
    board().backplane().SetCard(kSlot, nullptr);
    Ticks(500);
  }

  // A card that has booted, with its node open.
  AnalogCard& Running(AnalogCard::Lines lines = AnalogCard::Lines::k16) {
    // The node is opened after the boot, once the statistics say that the card is running. The
    // reference is good until Pull.
    AnalogCard& card = Insert(lines);
    kernel::Advance(kBoot);
    EXPECT_THAT(Show(kStats), testing::StartsWith("Analog log - slot: 2 running: 1\n"));
    node_.emplace(kNode);
    EXPECT_EQ(node_->result(), 0);
    return card;
  }

  void Send(const Message& message) {
    // The driver takes the whole write even when it refuses the command inside; such a refusal
    // shows in the log, not in the result.
    ASSERT_EQ(node_->Write(Bytes{message.begin(), message.end()}), long(message.size()));
  }

  // The messages that are there to read, each read with room for `room` bytes.
  std::vector<Message> Events(size_t room = 2048) {
    std::vector<Message> events;
    while (node_->Poll() & POLLIN) {
      const Bytes bytes = node_->Read(room);
      // A message too long for the room stays in the queue and keeps the node readable, so without
      // this the loop would not end.
      if (node_->result() < 0) break;
      events.emplace_back(bytes.begin(), bytes.begin() + node_->result());
    }
    return events;
  }

  // Set by Running and emptied by Pull. As a member it is closed before the base class is torn
  // down.
  std::optional<Node> node_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(AnalogCardTest, ATl20BootsFourChipsAndATl10TwoWithEveryCheckPassed) {
  for (const auto& [lines, chips, mask] :
       {std::tuple(AnalogCard::Lines::k16, 4U, 0x0f), std::tuple(AnalogCard::Lines::k8, 2U, 0x03)}) {
    // Drops what was logged before, so that the counts below belong to this card's boot alone.
    TakeLog();
    AnalogCard& card = Running(lines);
    const std::string log = TakeLog();
    EXPECT_EQ(Count(log, "vin_edsp_check_crc PRAM CRC = 9ae1 expected 9ae1 PASS"), chips);
    EXPECT_EQ(Count(log, "vin_edsp_check_crc DRAM CRC = 5da1 expected 5da1 PASS"), chips);
    EXPECT_EQ(Count(log, "ALM Module CRC Pass"), 2 * chips);
    EXPECT_EQ(Count(log, "CRAM Download ALM 3: CRC PASS"), chips);
    EXPECT_EQ(Count(log, "*** vin_edsp_wait_start SUCCESS."), chips);
    EXPECT_EQ(Count(log, "Resync OK!"), chips);
    EXPECT_EQ(Count(log, "Chip revision (should be 0x2484): 2484"), chips);
    EXPECT_EQ(Count(log, "FAIL"), 0U);
    // One bit for a chip: four chips give 0x0f, two give 0x03. The ring detectors are still
    // masked.
    EXPECT_EQ(card.interrupt_mask(), mask);
    EXPECT_EQ(card.leds_on() & 0x3000, 0x2000) << "the power LED is on";
    EXPECT_EQ(card.chip_timing()[0], 0x0f0f);
    for (unsigned line = 0; line < 4 * chips; ++line)
      EXPECT_TRUE(card.chip(line / 4).on_hook(line % 4)) << line;
    for (unsigned chip = 0; chip < chips; ++chip)
      EXPECT_THAT(card.chip(chip).overfills(), testing::IsEmpty()) << "chip " << chip;
    Send(Settings(0, 1));
    Ticks(10);
    EXPECT_EQ(card.interrupt_mask(), mask | 0x300) << "the first line's settings unmask the ring detectors";
    const std::string stats = Show(kStats);
    // The chips count from 0, so with four of them Vin3 is there and Vin4 is not.
    EXPECT_THAT(stats, testing::HasSubstr("Vin" + std::to_string(chips - 1) + " - EVENT"));
    EXPECT_THAT(stats, testing::Not(testing::HasSubstr("Vin" + std::to_string(chips) + " - EVENT")));
    // The slot has to be free for the next kind of card.
    Pull();
  }
}

TEST_F(AnalogCardTest, TheFirstLinesSettingsSetTheRingDetectorsAndEachLineItsGenerator) {
  AnalogCard& card = Running();
  Send(Settings(0, 1));
  Message line7 = Settings(7, 2);
  line7[3 + 2 * 11 + 1] = 0x50;  // gain_tx
  Send(line7);
  Ticks(10);
  EXPECT_EQ(card.ring_settings(), (std::array<uint16_t, 3>{0x0723, 0x0004, 0x4E20}));
  EXPECT_EQ(card.interrupt_mask(), 0x030F);
  EXPECT_EQ(card.chip(0).generator(0), (std::vector<uint16_t>{0x2020, 0xA0A0, 0}));
  EXPECT_EQ(card.chip(0).pcm(0).at(2), 0x6060);
  EXPECT_EQ(card.chip(1).pcm(3).at(2), 0x5060);
  EXPECT_TRUE(Logged("c.cpt_detect_tollerance = 150"));
  // One octet is missing, and the length octet is corrected to 158 so that the message itself is
  // framed properly. It fails on its contents: 155 octets where 78 words need 156.
  Message short_settings = Settings(3, 1);
  short_settings.pop_back();
  short_settings[0] = uint8_t(short_settings.size());
  Send(short_settings);
  Ticks(10);
  EXPECT_TRUE(Logged("vin_setting_set failed (l+j+k=156 len=155 lid=3)"));
}

TEST_F(AnalogCardTest, ACallerIdInTwoPacketsComesBeforeTheRingAndAnsweringSeizesTheLine) {
  AnalogCard& card = Running();
  Send(Settings(0, 1));  // which unmasks the ring detectors
  Send(Settings(5, 1));
  Ticks(10);
  // The literal is in pieces because a hexadecimal escape takes in all the hexadecimal digits
  // after it; joined, the digits would become part of the escape before them.
  const std::string clip =
      "\x04\x12"
      "093012246095551212"
      "\x51";
  ASSERT_TRUE(card.chip(1).HearCallerId(1, clip, 2));
  Ticks(10);
  card.RingStarts(5);
  card.RingStarts(0);
  Ticks(10);
  Message cid{uint8_t(clip.size() + 3), 5, 2};
  cid.insert(cid.end(), clip.begin(), clip.end());
  EXPECT_EQ(Events(), (std::vector<Message>{cid, {4, 0, 1, 1}, {4, 5, 1, 1}})) << "line 0 first";

  // Command 51 takes the line off the hook and 54 puts it back on. The events of type 7 are the
  // chip's report of the change, not an echo of the command.
  Send(Command(5, 51));
  Ticks(40);
  EXPECT_FALSE(card.chip(1).on_hook(1));
  EXPECT_EQ(card.chip(1).detector(1), VinChip::Detector::kBusy) << "a ringing line listens for busy tone";
  EXPECT_EQ(Events(), (std::vector<Message>{{5, 5, 7, 0, 0}})) << "off hook, as the chip says";
  card.RingEnds(5);
  Send(Command(5, 54));
  Ticks(40);
  EXPECT_EQ(Events(), (std::vector<Message>{{4, 5, 1, 0}, {5, 5, 7, 1, 1}}));
  EXPECT_TRUE(card.chip(1).on_hook(1));
}

// An interrupt status or a ring register that the main FPGA never gave would read as every source and
// every line: the interrupt is left until they can be read.
TEST_F(AnalogCardTest, ARingIsTakenOnlyFromRegistersThatCouldBeRead) {
  AnalogCard& card = Running();
  Send(Settings(0, 1));
  Ticks(10);
  board().backplane().set_silent(true);
  card.RingStarts(5);
  Ticks(10);
  // No new ring is given once the registers answer again, so the event below can come only from
  // the interrupt that was left pending.
  board().backplane().set_silent(false);
  Ticks(10);
  EXPECT_EQ(Events(), (std::vector<Message>{{4, 5, 1, 1}}));
}

TEST_F(AnalogCardTest, DtmfCallerIdAndDigitsReachUserSpace) {
  AnalogCard& card = Running();
  Send(Settings(9, 2));
  Ticks(10);
  for (const char digit : std::string{"A123C"}) {
    ASSERT_TRUE(card.chip(2).HearDigit(1, digit));
    Ticks(2);
  }
  EXPECT_EQ(Events(), (std::vector<Message>{
                          {4, 9, 2, 'A'}, {4, 9, 2, '1'}, {4, 9, 2, '2'}, {4, 9, 2, '3'}, {4, 9, 2, 'C'}}));
  EXPECT_FALSE(card.chip(2).HearDigit(0, '1')) << "line 8 keeps FSK caller ID, without a DTMF receiver";
}

TEST_F(AnalogCardTest, AnOutgoingCallHearsDialToneDialsAndHearsBusyTone) {
  AnalogCard& card = Running();
  VinChip& chip = card.chip(0);
  Send(Settings(2, 1));
  Send(Command(2, 51));
  Ticks(10);
  // After seizing a line that does not ring, the chip listens for dial tone, so a busy tone goes
  // unheard. Hearing the dial tone is reported as type 3 and switches the detector to busy tone.
  EXPECT_EQ(chip.detector(2), VinChip::Detector::kDial);
  EXPECT_FALSE(chip.HearTone(2, VinChip::Tone::kBusy));
  ASSERT_TRUE(chip.HearTone(2, VinChip::Tone::kDial));
  Ticks(50);
  EXPECT_EQ(Events(), (std::vector<Message>{{3, 2, 3}, {5, 2, 7, 0, 0}}));
  EXPECT_EQ(chip.detector(2), VinChip::Detector::kBusy);

  // The digit strings in the order in which the chip got them, without their times.
  const auto dialled = [&] {
    std::vector<std::string> digits;
    for (const auto& [sent, at] : chip.dialled(2)) digits.push_back(sent);
    return digits;
  };
  Send(Command(2, 53, "0"));  // the line prefix
  // The P splits the number: "12" goes out at once, and "3" after the pause.
  Send(Command(2, 52, "12P3"));
  Ticks(10);
  EXPECT_EQ(dialled(), (std::vector<std::string>{"0", "12"}));
  kernel::Advance(740ms);
  EXPECT_EQ(dialled().size(), 2U) << "the pause lasts 800 ms";
  kernel::Advance(80ms);
  EXPECT_EQ(dialled().back(), "3");
  // Entries 1 and 2 are "12" and "3", after the prefix in entry 0, so the difference of their
  // times is the pause. Up to 16 ms more are allowed for the ticks.
  const int64_t paused = chip.dialled(2)[2].second - chip.dialled(2)[1].second;
  EXPECT_GE(paused, 800);
  EXPECT_LE(paused, 816);

  chip.SetAcknowledging(false);
  // 25 digits go out as 10, 10 and 5, and each later piece waits for the acknowledgement of the
  // one before. With the three strings already dialled, the list grows to 4, then 5, then 6.
  Send(Command(2, 52, "1234567890123456789012345"));
  Ticks(10);
  EXPECT_EQ(dialled().back(), "1234567890");
  Ticks(50);
  EXPECT_EQ(dialled().size(), 4U) << "the next ten wait for the acknowledgement";
  chip.Acknowledge(2);
  Ticks(5);
  EXPECT_EQ(dialled().back(), "1234567890");
  EXPECT_EQ(dialled().size(), 5U);
  chip.Acknowledge(2);
  Ticks(5);
  EXPECT_EQ(dialled().back(), "12345");
  // The last five digits still wait for theirs. It is given by hand, before the chip goes back to
  // acknowledging by itself.
  chip.Acknowledge(2);
  chip.SetAcknowledging(true);

  // R puts the line on the hook for about 100 ms and takes it off again. The 5 must not be dialled
  // before the line is off the hook.
  Send(Command(2, 52, "R5"));
  Ticks(100);
  const auto& hooks = chip.hooks(2);
  ASSERT_GE(hooks.size(), 3U);
  const auto on = hooks[hooks.size() - 2], off = hooks.back();
  EXPECT_TRUE(on.first);
  EXPECT_FALSE(off.first);
  EXPECT_GE(off.second - on.second, 100);
  EXPECT_LE(off.second - on.second, 112);
  EXPECT_EQ(dialled().back(), "5");
  EXPECT_GE(chip.dialled(2).back().second, off.second);

  // Clears the events of the recall, so that the busy tone is the one event left to compare.
  Events();
  chip.HearTone(2, VinChip::Tone::kDial);  // the recall brought the dial-tone detector back
  Ticks(10);
  Events();
  // Busy tone is the last thing the detector waits for on a call; once it is reported, the
  // detector is off.
  ASSERT_TRUE(chip.HearTone(2, VinChip::Tone::kBusy));
  Ticks(10);
  EXPECT_EQ(Events(), (std::vector<Message>{{3, 2, 4}}));
  EXPECT_EQ(chip.detector(2), VinChip::Detector::kOff);
}

TEST_F(AnalogCardTest, DigitsWhoseAcknowledgementNeverComesAreGivenUpAndTheNextOnesGo) {
  AnalogCard& card = Running();
  VinChip& chip = card.chip(0);
  Send(Settings(1, 1));
  Send(Command(1, 51));
  Ticks(10);
  chip.SetAcknowledging(false);
  // The rest of a number sent in part is given up; a number sent whole has left the queue, and the
  // number behind it is not the one to give up. The shorter number's wait is short enough for the 77
  // to miss its acknowledgement too.
  for (const auto& [number, missing] : {std::pair("123456789012", 1), std::pair("123", 3)}) {
    // The missing count runs on over both rounds. First the ten digits miss their acknowledgement,
    // which makes 1, and the remaining "12" is not dialled. Then "123" and its "77" both miss
    // theirs, which makes 3.
    const size_t before = chip.dialled(1).size();
    Send(Command(1, 52, number));
    Send(Command(1, 52, "77"));
    Ticks(10);
    ASSERT_EQ(chip.dialled(1).size(), before + 1) << number;
    kernel::Advance(5s);  // three times the ten digits' length
    ASSERT_EQ(chip.dialled(1).size(), before + 2) << number;
    EXPECT_EQ(chip.dialled(1).back().first, "77") << number;
    EXPECT_THAT(Show(kStats), testing::HasSubstr("missing dtmftx ack: " + std::to_string(missing)));
    // In the first round the 77 is still waiting at this point, and this ends its wait so that the
    // next round starts with an idle transmitter.
    chip.Acknowledge(1);
    Ticks(10);
  }
}

TEST_F(AnalogCardTest, ALongCallerIdWaitsForABufferThatTakesItAndLosesNoRing) {
  AnalogCard& card = Running();
  Send(Settings(0, 1));
  Send(Settings(3, 1));
  Ticks(10);
  std::string clip(150, 'x');
  ASSERT_TRUE(card.chip(0).HearCallerId(3, clip, 3));
  Ticks(10);
  card.RingStarts(12);
  Ticks(10);
  ASSERT_TRUE(node_->Poll() & POLLIN);
  // The message is 3 + 150 = 153 octets. A read with room for 100 fails and must leave it at the
  // head of the queue, so the read with enough room gets it complete and before the ring.
  node_->Read(100);
  EXPECT_EQ(node_->result(), -EINVAL);
  const std::vector<Message> events = Events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].size(), 153U);
  EXPECT_EQ(events[1], (Message{4, 12, 1, 1}));
}

TEST_F(AnalogCardTest, CommandsOutsideTheCardAreRefused) {
  AnalogCard& card = Running(AnalogCard::Lines::k8);
  // Counts what the chips have received, to show that the refused commands stop in the driver.
  const size_t commands = card.chip(0).commands().size() + card.chip(1).commands().size();
  Send(Command(9, 51));
  Send(Command(1, 62));
  Send(Command(1, 58));
  Ticks(10);
  EXPECT_EQ(card.chip(0).commands().size() + card.chip(1).commands().size(), commands);
  const std::string log = TakeLog();
  EXPECT_THAT(log, testing::HasSubstr("Invalid lid type=51"));
  EXPECT_THAT(log, testing::HasSubstr("request type outside supported range."));
  EXPECT_EQ(node_->Write(Bytes(8193, 3)), -ENOSPC);
  // The explicit lengths are needed because the data begins with a zero octet, at which a plain
  // string would end.
  Message two = Command(4, 57, {"\x00\x01", 2});  // one write: the group's LED on, then off
  const Message off = Command(4, 57, {"\x00\x00", 2});
  two.insert(two.end(), off.begin(), off.end());
  // Both commands arrive in one write and have to be taken one after the other; in the opposite
  // order the LED would be left on.
  Send(two);
  Send(Command(5, 57, {"\x01\x01", 2}));
  Ticks(10);
  EXPECT_EQ(card.leds_on() & 0x020C, 0x0200) << "in order: group 1's LED is off, its second LED on";
}

TEST_F(AnalogCardTest, APulledCardCrashesNothingAndANewOneWorks) {
  // Without this block's driver the card cannot start, which holds it in its wait for as long as
  // the test wants.
  Unload("anacsr");
  Insert();
  Ticks(50);
  EXPECT_THAT(Show(kStats), testing::StartsWith("Analog log - slot: 2 running: 0\n"))
      << "the card waits for its board control";
  Pull();  // while it waits
  Insert();
  // The wait gives up after 100 * 5 = 500 ticks.
  Ticks(500);
  EXPECT_TRUE(Logged("wait subdev failed slot = 2")) << "after 100 rounds of 5 ticks";
  Pull();
  Load("anacsr");

  Insert();
  // A fifth of the time allowed for a boot, so the card goes while its chips are being loaded.
  kernel::Advance(2s);  // booting
  Pull();

  Running();
  Send(Settings(0, 1));
  Send(Command(0, 51));  // a call
  Ticks(5);
  {
    // A second open node, since Pull closes just the fixture's. It is closed at the end of the
    // block, when its card has long gone and before the next one comes.
    Node held{kNode};
    Pull();
    EXPECT_EQ(Show(kStats), "<error 2>");
    EXPECT_EQ(held.Write(Bytes{3, 0, 54}), -EFAULT) << "a node that stays open outlives its card";
    held.Read(100);
    EXPECT_EQ(held.result(), -EFAULT);
    EXPECT_EQ(held.Poll(), 0U);
  }

  // A new card in the same slot must serve a call after all of this.
  Running();
  Send(Command(6, 51));
  Ticks(50);
  EXPECT_EQ(Events(), (std::vector<Message>{{5, 6, 7, 0, 0}}));
}

// A card whose header lists a number of blocks that neither kind has is refused, and a TL20 after it works.
TEST_F(AnalogCardTest, ACardOfAnUnknownKindIsRefused) {
  // Nine blocks, a number that the driver refuses. They get windows 0x1000 apart and 0x100 long,
  // so they do not overlap and it is their number that is objected to.
  board::Identity identity{.device = AnalogCard::kDevice, .pcs = "03A_"};
  uint32_t window = 0;
  for (const uint32_t type : {0x30U, 0x03000010U, 0x03000020U, 0x20U, 0x03000030U, 0x03000030U, 0x03000030U,
                              0x03000040U, 0x03000050U}) {
    window += 0x1000;
    identity.sub_devices.push_back({.type = type, .window_start = window, .window_end = window + 0x100});
  }
  board().backplane().SetCard(kSlot, std::make_unique<board::Card>(board::MakeEeprom(identity)));
  Ticks(1000);
  EXPECT_TRUE(Logged("Unsupported card type slot = 2 n_sub_dev = 9!"));
  EXPECT_EQ(Show(kStats), "<error 2>") << "the probe failed";
  Pull();
  Running();
}

TEST_F(AnalogCardTest, TheCardsDriverLoadedAgainMidBootBootsTheChipsAfresh) {
  Insert();
  kernel::Advance(2s);  // the chips' queues are full of firmware
  // The driver leaves with the chips half loaded. Loaded again, it must not count on an empty
  // queue or on the firmware that has already gone in.
  ASSERT_EQ(Unload("ana16card"), 0);
  ASSERT_EQ(Load("ana16card"), 0);
  kernel::Advance(kBoot);
  EXPECT_THAT(Show(kStats), testing::StartsWith("Analog log - slot: 2 running: 1\n"));
}

TEST_F(AnalogCardTest, AChipThatNeverAnswersIsTakenForAPulledCard) {
  AnalogCard& card = Running();
  card.chip(1).SetBusy(true);
  Send(Command(5, 52, "PPPPPPPPPP"));  // the transmitter polls the chip through its pauses
  kernel::Advance(4s);
  // The command itself is a valid one; the error is the same that a node gets whose card has been
  // pulled.
  EXPECT_EQ(node_->Write(Bytes{3, 5, 54}), -EFAULT);
  EXPECT_TRUE(Logged("IR_RDYQ is really failed (slot = 2 vin = 1)"));
}

}  // namespace
}  // namespace test
