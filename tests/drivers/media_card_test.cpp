// The media-resource card on the backplane: the driver "mr", its control register and its UART.
#include <csignal>
#include <cstdio>
#include <numeric>
#include <thread>

#include "host/board/models/media_card.h"
#include "host/kernel/api/io.h"
#include "host/kernel/kernel.h"
#include "host/platform/clock_control.h"
#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "tests/drivers/driver_test.h"
#include "tests/support/board.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using board::MediaCard;
using Writes = std::vector<std::pair<uint32_t, uint16_t>>;

constexpr unsigned kSlot = 2;
const std::string kCard = "/sys/devices/qbp0/0:2:100/";
const std::string kUart = "/dev/tl16c7502";
constexpr uint32_t kLcr = 0x2006, kData = 0x2000, kIer = 0x2002, kFcr = 0x2004;

class MediaCardTest : public DriverTest {
 protected:
  MediaCardTest() {
    Boot();
    Store("/sys/bus/qbp/dev_attach", "0xff\n");
  }

  MediaCard& Insert() {
    auto card = std::make_unique<MediaCard>(kSlot);
    MediaCard& inserted = *card;
    board().backplane().SetCard(kSlot, std::move(card));
    Ticks(2000);
    return inserted;
  }

  static Bytes Counting(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return bytes;
  }
};

TEST_F(MediaCardTest, ProbeStartsTheUartBetweenTheTwoPowerLedCodesAndResetsTheCpu) {
  kernel::Uevent node_event;
  kernel::SetUeventListener([&](const kernel::Uevent& event) {
    if (event.contains("DEVNAME") && event.at("DEVNAME") == kUart) node_event = event;
  });
  MediaCard& card = Insert();
  kernel::SetUeventListener({});
  EXPECT_EQ(node_event["MINOR"], "2");
  EXPECT_EQ(node_event["PHYSDEVDRIVER"], "mr");
  const Writes expected = {
      {0x0002, 0},     // the LED register, written back
      {0x0000, 0x13},  // power LED code 3, the CPU left running
      {kLcr, 3},        {kLcr, 0x83}, {kData, 21}, {kIer, 0},
      {kFcr, 0xE3},     {kLcr, 3},    {kIer, 1},   {0x0000, 0x14},  // power LED code 4
      {0x0000, 0xFFEF},                                             // the CPU's reset
      {0x0000, 0x14},
  };
  EXPECT_EQ(card.writes(), expected);
  EXPECT_EQ(card.uart().divisor(), 21);
  Node uart{kUart};
  EXPECT_EQ(uart.result(), 0) << "the node is minor 2";
  EXPECT_EQ(Show("/sys/bus/qbp/drivers/mr/version"), "0.01\n");
}

TEST_F(MediaCardTest, ShowsThePllCountersAndPulsesTheCpuReset) {
  MediaCard& card = Insert();
  card.SetPll(1, 2, 3);
  EXPECT_EQ(Show(kCard + "mr_stats"), "PLL: outoflock=1 prolong=2 short=3\n");
  const size_t before = card.writes().size();
  EXPECT_EQ(Store(kCard + "mr_cpu_reset", "anything"), 8);
  const Writes pulse{card.writes().begin() + before, card.writes().end()};
  EXPECT_EQ(pulse, (Writes{{0, 0xFFEF}, {0, 0x14}}));
}

// A main FPGA that ends no read: the reset pulse, which puts the control register back as it was, is not
// given, and the reset and the counters fail.
TEST_F(MediaCardTest, AControlRegisterThatCannotBeReadIsNotPulsed) {
  MediaCard& card = Insert();
  const size_t before = card.writes().size();
  board().backplane().set_silent(true);
  EXPECT_EQ(Store(kCard + "mr_cpu_reset", "anything"), -ETIMEDOUT);
  EXPECT_EQ(Show(kCard + "mr_stats"), "<error 110>");
  board().backplane().set_silent(false);
  EXPECT_EQ(card.writes().size(), before);
}

TEST_F(MediaCardTest, WithoutItsImageOrWithItsWindowTakenTheCardIsLeftAlone) {
  ASSERT_EQ(std::rename("/lib/firmware/jtag_bp_voip.rbf", "/lib/firmware/away"), 0);
  Insert();
  EXPECT_TRUE(Logged("request_firmware failed"));
  EXPECT_EQ(Node{kUart}.result(), -ENOENT);
  EXPECT_EQ(Show(kCard + "mr_stats"), "<error 2>");
  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  ASSERT_EQ(std::rename("/lib/firmware/away", "/lib/firmware/jtag_bp_voip.rbf"), 0);

  const uint32_t window = board::kBackplane.start + kSlot * board::kSlotSize;
  ASSERT_TRUE(request_mem_region(window, board::kSlotSize, "test"));
  const MediaCard& card = Insert();
  EXPECT_TRUE(Logged("Memory region busy"));
  EXPECT_TRUE(card.writes().empty());
  EXPECT_EQ(Node{kUart}.result(), -ENOENT);
  release_mem_region(window, board::kSlotSize);
}

TEST_F(MediaCardTest, AFrameLeavesInChunksOfTheFifoAndTheTransmitInterruptEnds) {
  MediaCard& card = Insert();
  Node uart{kUart};
  const Bytes frame = Counting(1024);
  EXPECT_EQ(uart.Write(frame), 1024);
  kernel::Run();
  EXPECT_EQ(card.to_cpu(), frame);
  EXPECT_EQ(card.uart().longest_burst(), 64U);
  EXPECT_EQ(card.uart().interrupt_enable(), 1) << "only the receive interrupt is left";

  EXPECT_EQ(uart.Write(Counting(2049)), -ENOSPC);
  EXPECT_TRUE(uart.Read(100).empty());
  EXPECT_EQ(uart.result(), -EAGAIN);
}

TEST_F(MediaCardTest, AWriteThatDoesNotFitQueuesNothing) {
  MediaCard& card = Insert();
  card.uart().set_held(true);
  Node uart{kUart, O_RDWR};
  EXPECT_EQ(uart.Write(Counting(2000)), 2000);
  EXPECT_EQ(uart.Write(Counting(100)), -EFAULT);
  EXPECT_TRUE(Logged("tl16c750_write buffer full"));
  EXPECT_EQ(uart.Write(Counting(48)), 48);
  card.uart().set_held(false);
  kernel::Run();
  Bytes expected = Counting(2000);
  const Bytes last = Counting(48);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_EQ(card.to_cpu(), expected);
}

TEST_F(MediaCardTest, WhatWasReceivedStaysReadableUntilItIsAllRead) {
  MediaCard& card = Insert();
  Node uart{kUart};
  const Bytes received = Counting(1500);
  card.uart().Receive(received);
  kernel::Run();
  EXPECT_EQ(uart.Read(1024), Bytes(received.begin(), received.begin() + 1024));
  EXPECT_TRUE(uart.Poll() & EPOLLIN);
  EXPECT_EQ(uart.Read(1024), Bytes(received.begin() + 1024, received.end()));
  EXPECT_FALSE(uart.Poll() & EPOLLIN);

  card.uart().Receive(Counting(3000));
  kernel::Run();
  EXPECT_FALSE(card.Interrupting()) << "what does not fit is read and dropped";
  EXPECT_EQ(card.uart().waiting(), 0U);
  EXPECT_EQ(uart.Read(2048).size(), 2048U);
}

// While the main FPGA ends no read, the UART's interrupt cannot be told or acknowledged: its sources are
// masked until it can be read again, and then what it received is taken.
TEST_F(MediaCardTest, AUartThatCannotBeReadIsMaskedUntilItCanBe) {
  MediaCard& card = Insert();
  Node uart{kUart};
  board().backplane().set_silent(true);
  card.uart().Receive(Bytes{1, 2, 3});
  Ticks(10);
  EXPECT_EQ(card.uart().interrupt_enable(), 0);
  board().backplane().set_silent(false);
  Ticks(10);
  EXPECT_EQ(card.uart().interrupt_enable(), 1);
  EXPECT_EQ(uart.Read(10), (Bytes{1, 2, 3}));
}

TEST_F(MediaCardTest, APulledCardFailsTheFilesThatAreStillOpen) {
  Insert();
  Node uart{kUart};
  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  EXPECT_EQ(uart.Write(Counting(10)), -ENODEV);
  EXPECT_TRUE(uart.Read(10).empty());
  EXPECT_EQ(uart.result(), -ENODEV);
  EXPECT_EQ(uart.Poll() & (EPOLLERR | EPOLLIN | EPOLLOUT), EPOLLERR);
}

// The removal wakes a reader that sleeps with the UART's semaphore held, and frees the FIFOs only once
// it has gone.
TEST_F(MediaCardTest, APullWakesASleepingReaderBeforeItsFifosGo) {
  Insert();
  long result = 1;
  kernel::Spawn([&result] {
    std::unique_ptr<kernel::File> file;
    if (kernel::Open(kUart, O_RDWR, file) != 0) return;
    std::string bytes(10, '\0');
    result = file->Read(bytes);
  });
  Ticks(10);
  EXPECT_EQ(result, 1) << "asleep";
  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  EXPECT_EQ(result, -ENODEV);
  EXPECT_NE(Node{kUart}.result(), 0) << "the node has gone";
}

// The cable puts the slot's 32 time slots on the card's TDM channels, and back.
TEST(CardCable, JoinsTheSlotsTimeSlotsToTheCardsChannels) {
  QSFInit("board");
  MediaCard card{kSlot};
  card.ConnectCable();
  board::CardCable cpu{kSlot, board::CardCable::End::kCpu};
  board::VoiceFrame tone;
  tone.fill(0xA5);
  board::VoiceStream heard;
  heard.Set(kSlot * 32 + 5, tone);
  board::VoiceStream sent;
  card.ExchangeVoice(heard, sent);
  board::VoiceStream taken;
  ASSERT_TRUE(RunUntil([&] { return (taken = cpu.TakeVoice()).Get(5) == tone; }));
  EXPECT_EQ(taken.sounding().size(), 1U);

  // Three frame periods of the slot before the card's CPU ticks again: it hears each once, in order.
  for (const uint8_t value : {1, 2, 3}) {
    tone.fill(value);
    heard.Set(kSlot * 32 + 5, tone);
    card.ExchangeVoice(heard, sent = {});
  }
  std::vector<uint8_t> frames;
  ASSERT_TRUE(RunUntil([&] {
    if (const board::VoiceStream next = cpu.TakeVoice(); !next.sounding().empty())
      frames.push_back(next.Get(5)[0]);
    return frames.size() == 3;
  }));
  EXPECT_THAT(frames, testing::ElementsAre(1, 2, 3));
  EXPECT_TRUE(cpu.TakeVoice().sounding().empty());

  tone.fill(0x5A);
  board::VoiceStream from_card;
  from_card.Set(7, tone);
  cpu.SendVoice(from_card);
  ASSERT_TRUE(RunUntil([&] {
    card.ExchangeVoice({}, sent = {});
    return sent.Get(kSlot * 32 + 7) == tone;
  }));
  EXPECT_EQ(sent.sounding().size(), 1U);
}

// A board that its host has held up catches up its ticks at once. They take the frames that the other end
// sent meanwhile, in order, more than the ten that a socket holds of a sender that it is not connected to,
// where a board that keeps time keeps only the newest few, so that its delay stays short.
TEST(CardCable, TicksThatComeLateTakeTheFramesSentMeanwhile) {
  QSFInit("board");
  platform::FreezeMonotonicClock();
  MediaCard card{kSlot};
  card.ConnectCable();
  board::CardCable cpu{kSlot, board::CardCable::End::kCpu};
  cpu.SendVoice({});  // as each end does every frame period
  const auto heard_at_the_cpu = [&](std::chrono::milliseconds behind) {
    constexpr uint8_t kFrames = 30;
    for (uint8_t value = 1; value <= kFrames; ++value) {
      board::VoiceFrame tone;
      tone.fill(value);
      board::VoiceStream heard;
      heard.Set(kSlot * 32 + 5, tone);
      board::VoiceStream sent;
      card.ExchangeVoice(heard, sent);
    }
    std::vector<uint8_t> frames;
    for (uint8_t tick = 0; tick < kFrames; ++tick, behind = std::max(behind - board::kFramePeriod, 0ms)) {
      kernel::SetClockTime(GetClock() - behind);
      frames.push_back(cpu.TakeVoice().Get(5)[0]);
    }
    return frames;
  };
  std::vector<uint8_t> all(30);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(heard_at_the_cpu(30 * board::kFramePeriod), all);
  std::vector<uint8_t> newest(30, 0xFF);
  std::iota(newest.begin(), newest.begin() + 5, 26);
  EXPECT_EQ(heard_at_the_cpu(0ms), newest);
}

// Runs `send` while the board that should receive stands still for longer than its queue of frames
// lasts, as a busy host may hold it.
void WhileStalled(const SimulatedBoard& board, const std::function<void()>& send) {
  constexpr std::chrono::milliseconds kLongerThanItsQueue{300};
  kill(board.pid(), SIGSTOP);
  std::this_thread::sleep_for(kLongerThanItsQueue);
  send();
  std::this_thread::sleep_for(kLongerThanItsQueue);
  kill(board.pid(), SIGCONT);
}

// The card's CPU is a machine of its own, and its serial port is the far end of the slot's UART. The line
// keeps its bytes while a stalled end has no room for them.
TEST(MediaCardMachine, TheSlotsUartReachesTheSerialPortOfTheCardsCpu) {
  const Machine machine{"card", "192.168.0.50"};
  const SimulatedBoard card{machine, {"--media-card", "2"}};
  const SimulatedBoard server{{"--card", "2=media"}};
  platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
  JumpClock(std::chrono::hours{1});
  platform::Device uart;
  ASSERT_TRUE(WaitUntil(
      [&] { return static_cast<bool>(uart = platform::Device::Open(kUart, O_RDWR | O_NONBLOCK)); }));

  const std::string hello = "hello";
  WhileStalled(card, [&] { EXPECT_EQ(uart.Write(wire::AsBytes(hello)), 5); });
  EXPECT_EQ(RunShell(machine, "head -c 5 /dev/ttyS1").output, hello);

  WhileStalled(server, [&] { EXPECT_EQ(RunShell(machine, "printf world > /dev/ttyS1").status, 0); });
  std::string heard;
  EXPECT_TRUE(WaitUntil([&] {
    uint8_t bytes[16];
    const ssize_t count = uart.Read(bytes);
    if (count > 0) heard.append(reinterpret_cast<const char*>(bytes), count);
    return heard == "world";
  })) << heard;
}

}  // namespace
}  // namespace test
