// The RFP line card on the backplane: the driver "rfp", its message devices, its link with each RFP and its
// UART. The test plays the RFP at the far end of each port.
#include <numeric>

#include "host/board/models/rfp_card.h"
#include "host/platform/clock_control.h"
#include "lib/qsf/timer.h"
#include "tests/drivers/driver_test.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using board::RfpCard;
using Frames = std::vector<Bytes>;

constexpr unsigned kSlot = 1;
const std::string kCard = "/sys/devices/qbp0/0:1:100/";

const std::string kUart = "/dev/fpga_rfp_uart" + std::to_string(kSlot);

std::string Device(unsigned port) { return "/dev/rpn" + std::to_string(kSlot * 8 + port); }

class RfpCardTest : public DriverTest {
 protected:
  RfpCardTest() {
    Boot();
    Store("/sys/bus/qbp/dev_attach", "0xff\n");
    auto card = std::make_unique<RfpCard>(kSlot);
    card_ = card.get();
    card_->on_frame = [this](unsigned port, ByteView frame) {
      sent_[port].emplace_back(frame.begin(), frame.end());
    };
    board().backplane().SetCard(kSlot, std::move(card));
    Ticks(2000);
  }

  // Powers the RFP up and answers the driver's reset, until the link is in sync.
  void BringUp(Node& node, unsigned port) {
    ASSERT_EQ(node.Write({2, 0x45}), 2);
    Ticks(300);
    ASSERT_TRUE(card_->powered(port));
    card_->Send(port, Bytes{0x80, 0});
    Ticks(20);
    ASSERT_EQ(sent_[port], (Frames{{0x80, 0}})) << "the driver answers with its own reset frame";
    sent_[port].clear();
    Ticks(30);
  }

  Bytes ReadAll(Node& node) {
    Bytes bytes = node.Read(512);
    bytes.resize(std::max(node.result(), 0L));
    return bytes;
  }

  RfpCard* card_;
  std::array<Frames, 8> sent_;
};

TEST_F(RfpCardTest, EachPortHasItsDeviceAndTheStatisticsShowOnlyWhatWentWrong) {
  Node node{Device(3)};
  EXPECT_EQ(node.result(), 0);
  EXPECT_EQ(Show(kCard + "rfp2_stats"), "PLL: outoflock=0 prolong=0 short=0\n");
  node.Read(16);
  EXPECT_EQ(node.result(), -EAGAIN);
  Bytes too_long(32, 0);
  too_long[0] = 32;
  too_long[1] = 0x45;
  EXPECT_EQ(node.Write(too_long), -EFAULT);
  EXPECT_TRUE(Logged("DDDDDDDDDDDDDDDDDDDd"));
  EXPECT_FALSE(card_->powered(3)) << "every RFP stays off until it is asked for";
}

// The HDLC controller takes its control words only in the order of a reset or an enable and what follows.
TEST(RfpCardHdlc, TheControllerRefusesControlWordsOutOfOrder) {
  constexpr uint32_t kHdlcControl = 0x200 + 0x22;  // port 0
  const struct {
    std::vector<uint16_t> words;
    std::vector<uint16_t> refused;
  } cases[] = {
      {{0x00, 0x22, 0x51, 0x73, 0x71, 0x53, 0x71}, {}},
      {{0x00, 0x22, 0x20, 0x02}, {}},  // a pass and a send while it is reset
      {{0x22}, {0x22}},                // start bits that no reset or enable came before
      {{0x51, 0x71, 0x73}, {0x71, 0x73}},
      {{0x00, 0x73}, {0x73}},
      {{0x51, 0x73, 0x20, 0x02, 0x70}, {0x20, 0x02, 0x70}},
      {{0x00, 0x22, 0x71, 0x53}, {0x71, 0x53}},  // the enabled words while it is reset
  };
  for (const auto& [words, refused] : cases) {
    RfpCard card{kSlot};
    for (const uint16_t word : words) card.Write(kHdlcControl, word);
    EXPECT_EQ(card.port(0).refused, refused) << testing::PrintToString(words);
    EXPECT_EQ(card.port(0).hdlc_control_writes, words);
  }
}

TEST_F(RfpCardTest, PowerUpCyclesThePortAndTheCdvIndicationIsAnsweredInTheDriver) {
  Node node{Device(3)};
  card_->port(3).control |= 0x0008;  // left powered by an earlier run
  BringUp(node, 3);
  EXPECT_GE(card_->port(3).power_cycles, 1u);
  EXPECT_NE(card_->port(3).dnic_control, 0) << "the DNIC is configured";
  EXPECT_THAT(card_->port(3).hdlc_control_writes, testing::IsSupersetOf({0x00, 0x22, 0x51, 0x73, 0x71}))
      << "reset, enable and the receive passes";
  EXPECT_THAT(card_->port(3).refused, testing::IsEmpty());
  card_->port(3).cdv = 1500;
  card_->Send(3, Bytes{0x00, 10});  // N(S) 0, N(R) 7: CCF_ME_CDV_ind
  Ticks(10);
  EXPECT_EQ(ReadAll(node), (Bytes{4, 0x40, 99, 0}));
  ASSERT_FALSE(sent_[3].empty());
  const Bytes& answer = sent_[3].front();
  EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), (Bytes{0x0B, 0x49, 0x02})) << "99 + 3 * 162";
  EXPECT_EQ(answer[0] & 7, 0) << "it acknowledges the indication";
  EXPECT_THAT(card_->port(3).hdlc_control_writes, testing::Contains(0x53)) << "the send";
  EXPECT_THAT(card_->port(3).refused, testing::IsEmpty());
}

TEST_F(RfpCardTest, ABurstArrivesOnceAndInOrderWhenAFrameIsLost) {
  Node node{Device(0)};
  BringUp(node, 0);
  for (uint8_t n = 0; n < 9; ++n) ASSERT_EQ(node.Write({3, 0x20, n}), 3);
  Ticks(20);
  ASSERT_EQ(sent_[0].size(), 7u) << "never more than 7 outstanding";
  for (uint8_t n = 0; n < 7; ++n) EXPECT_EQ(sent_[0][n][0] >> 3 & 7, n);
  card_->Send(0, Bytes{0x07, 0x20, 0x99});  // N(S) 0, acknowledging nothing
  Ticks(24);
  EXPECT_EQ(ReadAll(node), (Bytes{3, 0x20, 0x99}));
  ASSERT_EQ(sent_[0].size(), 8u);
  EXPECT_EQ(sent_[0][7], (Bytes{0x40, 0})) << "an acknowledgement still goes out";
  sent_[0].clear();
  // The RFP got frames 0 and 1 only, and acknowledges them.
  card_->Send(0, Bytes{0x41, 0});
  Ticks(30);
  ASSERT_GE(sent_[0].size(), 3u);
  EXPECT_EQ(sent_[0][0][2], 7) << "the window moved on by two";
  EXPECT_EQ(sent_[0][1][2], 8);
  EXPECT_EQ(sent_[0][2][2], 2) << "resent from the oldest unacknowledged, after 57 ticks";
  EXPECT_EQ(sent_[0][2][0] >> 3 & 7, 2);
  EXPECT_EQ(sent_[0][2][0] & 7, 0) << "acknowledging the RFP's frame";
  // From here on the RFP takes what comes in sequence and acknowledges it.
  std::vector<uint8_t> got = {0, 1};
  unsigned expected = 2;
  unsigned after_the_last = 0;
  Frames frames{sent_[0].begin() + 2, sent_[0].end()};
  for (int step = 0; step < 100; ++step) {
    for (const Bytes& frame : frames) {
      if ((frame[0] & 0xC0) != 0) continue;
      if (got.size() == 9) ++after_the_last;
      if ((frame[0] >> 3 & 7) != (expected & 7)) continue;
      got.push_back(frame[2]);
      card_->Send(0, Bytes{static_cast<uint8_t>(0x40 | (expected++ & 7)), 0});
    }
    sent_[0].clear();
    Ticks(2);
    frames = sent_[0];
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "once and in order";
  EXPECT_EQ(after_the_last, 0u) << "nothing is sent again";
}

TEST_F(RfpCardTest, AFrameNeverAcknowledgedGoesTenTimesAndThenTheLinkIsRestarted) {
  Node node{Device(2)};
  BringUp(node, 2);
  ASSERT_EQ(node.Write({3, 0x20, 1}), 3);
  Ticks(57 * 11 + 20);
  size_t copies = 0;
  for (const Bytes& frame : sent_[2]) copies += frame.size() == 3 && frame[1] == 0x20;
  EXPECT_EQ(copies, 10u);
  EXPECT_EQ(ReadAll(node), (Bytes{2, 0x4C, 2, 0x41}));
}

TEST_F(RfpCardTest, SequenceErrorsJailTheRfpAndOversizedFramesAreDropped) {
  Node node{Device(4)};
  BringUp(node, 4);
  Bytes longest(32, 0x33);
  longest[0] = 0x00;  // N(S) 0
  card_->Send(4, longest);
  Ticks(4);
  Bytes expected = {32};
  expected.insert(expected.end(), longest.begin() + 1, longest.end());
  EXPECT_EQ(ReadAll(node), expected) << "a 32-byte frame is delivered";
  for (const size_t size : {33, 40}) {
    Bytes too_long(size, 0x44);
    too_long[0] = 0x08;  // N(S) 1
    card_->Send(4, too_long);
    Ticks(4);
    EXPECT_EQ(ReadAll(node), Bytes{}) << "a frame of " << size;
  }
  for (int n = 0; n < 7; ++n) card_->Send(4, Bytes{0x28, 0x20});  // N(S) 5, out of sequence
  Ticks(20);
  EXPECT_EQ(ReadAll(node), (Bytes{3, 0x53, 1}));
  EXPECT_FALSE(card_->powered(4));
  const std::string stats = Show(kCard + "rfp2_stats");
  EXPECT_NE(stats.find("rpn(2,4): wrong/ok/ratio/err_level(40)/n_jailed -sequence=7/1/88%/0/1\n"),
            std::string::npos)
      << stats;
  EXPECT_NE(stats.find("frame_to_long=1 \n"), std::string::npos) << "one overflow in a hundred" << stats;
}

TEST_F(RfpCardTest, AMessageThatFindsTheDeviceFullIsDroppedWhole) {
  Node node{Device(7)};
  BringUp(node, 7);
  constexpr size_t kRecord = 31;  // 16 fill 496 of the 512 bytes
  for (uint8_t n = 0; n < 18; ++n) {
    Bytes frame(kRecord, n);
    frame[0] = static_cast<uint8_t>((n & 7) << 3 | 7);
    frame[1] = 0x20;
    card_->Send(7, frame);
    Ticks(2);
    if (n == 16) {
      EXPECT_TRUE(Logged("from_hard_fifo_put buffer full"));
      const Bytes got = ReadAll(node);
      ASSERT_EQ(got.size(), 16 * kRecord) << "no part of the 17th";
      for (size_t at = 0; at < got.size(); at += kRecord) EXPECT_EQ(got[at], kRecord) << at;
    }
  }
  Ticks(4);
  const Bytes last = ReadAll(node);
  ASSERT_EQ(last.size(), kRecord) << "the next message comes whole";
  EXPECT_EQ(last[0], kRecord);
  EXPECT_EQ(last[2], 17);
}

TEST_F(RfpCardTest, SixtyPollsOutOfSyncTakeTheLinkDown) {
  Node node{Device(1)};
  BringUp(node, 1);
  card_->port(1).line = false;
  Ticks(2 * 60);
  EXPECT_EQ(ReadAll(node), Bytes{});
  Ticks(2);
  EXPECT_EQ(ReadAll(node), (Bytes{2, 0x4A, 2, 0x41}));
}

TEST_F(RfpCardTest, AFrameStuckInTheTransmitterIsNotSentAfterTheRestart) {
  Node node{Device(1)};
  BringUp(node, 1);
  card_->port(1).tx_stalled = true;
  ASSERT_EQ(node.Write({3, 0x20, 1}), 3);
  Ticks(10);
  card_->port(1).line = false;
  Ticks(2 * 62);
  ASSERT_EQ(ReadAll(node), (Bytes{2, 0x4A, 2, 0x41}));
  card_->port(1).tx_stalled = false;
  card_->port(1).line = true;
  Ticks(300);
  ASSERT_TRUE(card_->powered(1));
  card_->Send(1, Bytes{0x80, 0});
  Ticks(20);
  EXPECT_EQ(sent_[1], (Frames{{0x80, 0}})) << "the reset frame, and nothing before it";
}

TEST_F(RfpCardTest, AnImageUpdateHandsThePortToTheUart) {
  Node other{Device(0)};
  BringUp(other, 0);
  Node node{Device(5)};
  BringUp(node, 5);
  ASSERT_EQ(node.Write({5, 0x50, 0x14, 0x02, 1}), 5);
  Ticks(6);
  EXPECT_EQ(ReadAll(node), (Bytes{3, 0x51, 0}));
  EXPECT_EQ(card_->dnic_pins(), 0x1FF & ~(1 << 5));
  EXPECT_EQ(card_->uart_config() & 0x0FFF, 0x214);
  EXPECT_EQ(card_->uart_config() >> 14, 1);
  Ticks(1010);
  EXPECT_FALSE(card_->powered(0)) << "the other ports are powered off";
  EXPECT_TRUE(card_->powered(5));
  Bytes heard;
  card_->on_uart_transmit = [&](uint8_t byte) { heard.push_back(byte); };
  Node uart{"/dev/fpga_rfp_uart" + std::to_string(kSlot)};
  ASSERT_EQ(uart.result(), 0);
  EXPECT_EQ(uart.Write({0x4D, 0x03, 0x00}), 3);
  card_->UartReceive(Bytes{0x02, 0x02});
  Ticks(4);
  EXPECT_EQ(heard, (Bytes{0x4D, 0x03, 0x00}));
  EXPECT_EQ(uart.Read(2), (Bytes{0x02, 0x02}));

  ASSERT_EQ(node.Write({4, 0x52, 87, 0}), 4);  // 57600 baud
  EXPECT_EQ(card_->uart_config(), 0x4000 | 87) << "the stop bits kept";
}

TEST_F(RfpCardTest, TheLedOfAPortShowsItsTenValues) {
  Node node{Device(6)};
  const uint16_t bits[] = {0x00, 0x02, 0x22, 0x04, 0x44, 0x26, 0x66, 0x06, 0x66, 0x46};
  for (uint8_t value = 0; value < 10; ++value) {
    ASSERT_EQ(node.Write({3, 0x48, value}), 3);
    EXPECT_EQ(card_->led_bits(6), bits[value]) << int{value};
  }
  ASSERT_EQ(node.Write({3, 0x48, 10}), 3);
  EXPECT_EQ(card_->led_bits(6), 0x46) << "10 changes nothing";
}

// The wired base station speaks on its own clock. A board that its host has held up catches up its ticks at
// once, and they send on the time slots what the station said meanwhile, in order, more than the ten that a
// socket holds of a sender that it is not connected to, where a board that keeps time keeps only the newest
// few, so that its delay stays short.
TEST(RfpCardLine, TicksThatComeLateSendWhatTheStationSaidMeanwhile) {
  constexpr unsigned kPort = 2;
  constexpr unsigned kChannel = 1;
  constexpr unsigned kTimeSlot = kSlot * 32 + kPort * board::kRfpVoiceChannels + kChannel;
  QSFInit("board");
  platform::FreezeMonotonicClock();
  RfpCard card{kSlot};
  card.PlayRfps(kPort + 1);
  card.Write(0x200 + kPort * 0x400, 0x0008);  // the port's power
  const board::RfpCableAddress station_end{kSlot, kPort, board::RfpCableEnd::kStation,
                                           board::RfpCableWire::kVoice};
  const Fd station = board::BindRfpCableEnd(station_end);
  ASSERT_TRUE(station);
  const board::RfpCableAddress card_end{kSlot, kPort, board::RfpCableEnd::kCard, board::RfpCableWire::kVoice};
  board::VoiceStream first;
  card.ExchangeVoice({}, first);  // the card's end of the line is connected to the station's from now on

  const auto sent_on_the_slot = [&](std::chrono::milliseconds behind) {
    constexpr uint8_t kFrames = 30;
    for (uint8_t value = 1; value <= kFrames; ++value) {
      Bytes datagram(1 + board::kRfpVoiceBytes, 0xFF);
      datagram[0] = static_cast<uint8_t>(board::RfpCableKind::kVoice);
      std::fill_n(datagram.begin() + 1 + kChannel * sizeof(board::VoiceFrame), sizeof(board::VoiceFrame),
                  value);
      EXPECT_EQ(sendto(station.get(), datagram.data(), datagram.size(), 0, card_end.get(), sizeof card_end),
                std::ssize(datagram));
    }
    std::vector<uint8_t> frames;
    for (uint8_t tick = 0; tick < kFrames; ++tick, behind = std::max(behind - board::kFramePeriod, 0ms)) {
      kernel::SetClockTime(GetClock() - behind);
      board::VoiceStream sent;
      card.ExchangeVoice({}, sent);
      frames.push_back(sent.Get(kTimeSlot)[0]);
    }
    return frames;
  };
  std::vector<uint8_t> all(30);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(sent_on_the_slot(30 * board::kFramePeriod), all);
  std::vector<uint8_t> newest(30, 0xFF);
  std::iota(newest.begin(), newest.begin() + 4, 27);
  EXPECT_EQ(sent_on_the_slot(0ms), newest);
}

// The station and the card each start again while the other goes on: the station says hello at its start,
// and the card tells it that the port is up, as it does at the RFP's reset.
TEST(RfpCardLine, AStationOrACardThatStartsAgainIsToldThatThePortIsUp) {
  constexpr unsigned kPort = 3;
  constexpr uint32_t kPortRegisters = 0x200 + kPort * 0x400;
  QSFInit("board");
  const board::RfpCableAddress station_end{kSlot, kPort, board::RfpCableEnd::kStation};
  const board::RfpCableAddress card_end{kSlot, kPort, board::RfpCableEnd::kCard};
  const auto start_card = [] {
    auto card = std::make_unique<RfpCard>(kSlot);
    card->PlayRfps(kPort + 1);
    card->Write(kPortRegisters, 0x0008);         // power
    card->Write(kPortRegisters + 0x20, 0x0180);  // the driver's reset frame, its last byte
    return card;
  };
  const auto told_up = [](const Fd& station) {
    Settle();
    bool up = false;
    uint8_t datagram[board::kRfpCableDatagram];
    for (ssize_t size = 0; (size = recv(station.get(), datagram, sizeof datagram, 0)) > 0;)
      up = up || datagram[0] == static_cast<uint8_t>(board::RfpCableKind::kUp);
    return up;
  };
  const auto say_hello = [&](const Fd& station) {
    board::SendOnRfpCable(station, card_end, board::RfpCableKind::kHello, {});
  };

  Fd station = board::BindRfpCableEnd(station_end);
  auto card = start_card();
  EXPECT_TRUE(told_up(station));
  say_hello(station);
  EXPECT_TRUE(told_up(station));

  card = start_card();
  EXPECT_TRUE(told_up(station)) << "the card started again";
  say_hello(station);
  EXPECT_TRUE(told_up(station));

  station = board::BindRfpCableEnd(station_end);
  say_hello(station);
  EXPECT_TRUE(told_up(station)) << "the station started again";
}

// A main FPGA that never ends a backplane read is given up after 10 ms, logged once, and the statistics
// that needed the read fail.
TEST_F(RfpCardTest, ABackplaneReadThatNeverEndsFailsAfterItsBound) {
  TakeLog();
  board().backplane().set_silent(true);
  EXPECT_EQ(Show(kCard + "rfp2_stats"), "<error 110>");
  EXPECT_EQ(Show(kCard + "rfp2_stats"), "<error 110>");
  Ticks(4);
  EXPECT_EQ(TakeLog(), "qbp_ioread16be: the main FPGA ended no backplane read in 10 ms\n");
  board().backplane().set_silent(false);
  EXPECT_EQ(Show(kCard + "rfp2_stats"), "PLL: outoflock=0 prolong=0 short=0\n");
}

// While the main FPGA ends no read, no register is taken for the all-ones of a read that failed: no control
// register is written back with every other bit set, the UART receives no bytes, and a line that cannot be
// seen in sync goes down.
TEST_F(RfpCardTest, ARegisterThatCannotBeReadIsTakenForNothing) {
  Node node{Device(1)};
  BringUp(node, 1);
  const uint16_t led_control = card_->port(6).control;
  board().backplane().set_silent(true);
  ASSERT_EQ(Node{Device(6)}.Write({3, 0x48, 1}), 3);
  Ticks(2 * 62);
  board().backplane().set_silent(false);
  EXPECT_EQ(card_->port(6).control, led_control) << "the LED's register, not written";
  EXPECT_EQ(ReadAll(node), (Bytes{2, 0x4A, 2, 0x41})) << "the link is down";

  Node modem{Device(5)};
  ASSERT_EQ(modem.Write({5, 0x50, 0x14, 0x02, 1}), 5);
  Ticks(1010);
  ASSERT_EQ(ReadAll(modem), (Bytes{3, 0x51, 0}));
  Node uart{kUart};
  ASSERT_EQ(uart.result(), 0);
  board().backplane().set_silent(true);
  Ticks(4);
  board().backplane().set_silent(false);
  uart.Read(8);
  EXPECT_EQ(uart.result(), -EAGAIN) << "no byte received";
}

// Reads one node to its end in a task of its own: the result stays 1 for as long as it sleeps.
void ReadAsleep(const std::string& path, long& result) {
  kernel::Spawn([path, &result] {
    std::unique_ptr<kernel::File> file;
    if (kernel::Open(path, O_RDWR, file) != 0) return;
    std::string bytes(16, '\0');
    result = file->Read(bytes);
  });
}

// The card is pulled with all of its nodes open and a reader asleep on a port and on the UART: the sleepers
// wake with an error, every call on the files left fails, and the card's record goes with the last of them.
TEST_F(RfpCardTest, APulledCardFailsEveryFileStillOpenAndOutlivesThem) {
  std::vector<std::unique_ptr<Node>> nodes;
  for (unsigned port = 0; port < 8; ++port) nodes.push_back(std::make_unique<Node>(Device(port)));
  nodes.push_back(std::make_unique<Node>(kUart));
  for (const auto& node : nodes) ASSERT_EQ(node->result(), 0);
  ASSERT_EQ(nodes[4]->Write({2, 0x45}), 2);
  long port_reader = 1;
  long uart_reader = 1;
  ReadAsleep(Device(2), port_reader);
  ReadAsleep(kUart, uart_reader);
  Ticks(10);
  ASSERT_EQ(port_reader, 1) << "asleep";
  ASSERT_EQ(uart_reader, 1) << "asleep";

  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  EXPECT_EQ(port_reader, -ENODEV);
  EXPECT_EQ(uart_reader, -ENODEV);
  for (const auto& node : nodes) {
    node->Read(8);
    EXPECT_EQ(node->result(), -ENODEV);
    EXPECT_EQ(node->Write({2, 0x45}), -ENODEV);
    EXPECT_EQ(node->Poll() & (EPOLLERR | EPOLLIN | EPOLLOUT), EPOLLERR);
  }
  EXPECT_EQ(nodes[0]->Ioctl(0), -ENODEV);
  nodes.clear();
  EXPECT_NE(Node{Device(0)}.result(), 0) << "the node has gone";
}

}  // namespace
}  // namespace test
