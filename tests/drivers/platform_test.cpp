// The way from a program through lib/platform to the drivers.
#include <poll.h>

#include <future>
#include <memory>

#include "host/board/program/server.h"
#include "host/kernel/hardware.h"
#include "host/platform/board_link.h"
#include "lib/platform/attribute.h"
#include "lib/platform/card_events.h"
#include "lib/platform/device.h"
#include "lib/wire/writer.h"
#include "proto/device/shelf_link.h"
#include "proto/device/sio_handshake.h"
#include "proto/device/tsi.h"
#include "tests/drivers/test_card.h"
#include "tests/support/board.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using platform::Device;
using testing::FieldsAre;
using testing::Optional;

// Asks without waiting. Only the number of ready descriptors is tested, so an error or a hang-up
// counts as readable too.
bool IsReadable(int descriptor) {
  pollfd watched{descriptor, POLLIN};
  return poll(&watched, 1, 0) == 1;
}

// The board is served by the test's own loop, so the program's part is played by a thread.
class ServedCard : public TestCardTest {
 protected:
  ServedCard() {
    QSFInit("board");
    // These commands run in the test's loop, on the thread that owns the board, and not on the
    // program's thread that asked for them.
    server_.emplace([this](const std::string& command) {
      if (command == "interrupt") card_->Interrupt('x');
      if (command == "pull") board().backplane().SetCard(3, nullptr);
      if (command == "trigger") kernel::TriggerUevents();
      return "";
    });
    EXPECT_TRUE(server_->Listen());
    card_ = &Insert(3);
  }

  // Runs the program on a second thread while this one keeps serving the board; on one thread the
  // program's first call would wait for an answer that nobody gives. The future's destructor also
  // waits for the thread, so the program may refer to the caller's locals.
  void AsProgram(const std::function<void()>& program) {
    const auto done = std::async(std::launch::async, program);
    ASSERT_TRUE(RunUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
  }

  // The second call is answered when all that the first has set off is done.
  static void Operate(const std::string& command) {
    board_link::CallOnce({.kind = board_link::Kind::kOperateHardware, .data = command});
    platform::AttributeExists("/");
  }

  // Built in the constructor's body, because QSFInit has to come first.
  std::optional<board::Server> server_;
  TestCard* card_;
};

TEST_F(ServedCard, EventsTellOfTheCardAndASleepingReaderSeesItGo) {
  AsProgram([] {
    // The receiver is opened before the card is attached, so that the add event is not missed.
    platform::CardEvents events;
    EXPECT_FALSE(IsReadable(events.descriptor()));
    ASSERT_TRUE(platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff\n"));
    Operate("trigger");
    EXPECT_TRUE(IsReadable(events.descriptor()));
    EXPECT_THAT(events.Receive(), Optional(FieldsAre("add", "testcard", "/dev/test3", 3)));
    EXPECT_THAT(events.Receive(), Optional(FieldsAre("change", "testcard", "/dev/test3", 3)));

    Device node = Device::Open("/dev/test3", O_RDWR);
    // The reader sleeps on a thread of its own while this one pulls the card. It returns errno as
    // its result, since errno belongs to the thread that made the call.
    auto error = std::async(std::launch::async, [&] {
      uint8_t byte[1];
      return node.Read(byte) < 0 ? errno : 0;
    });
    Operate("pull");
    EXPECT_EQ(error.get(), ENODEV);
    EXPECT_THAT(events.Receive(), Optional(FieldsAre("remove", "testcard", "/dev/test3", 3)));
    // Receive gives nothing when no event is left, rather than waiting for one.
    EXPECT_FALSE(events.Receive());
  });
}

TEST_F(ServedCard, EpollSeesTheDriversLevelsAndAnEdgeForEachWakeUp) {
  StartDetection();
  AsProgram([] {
    Device node = Device::Open("/dev/test3", O_RDWR);
    const Fd epoll{epoll_create1(0)};
    // The same variable holds the registration and later each result. That works because epoll_ctl
    // has copied the registration by the time edge() overwrites it.
    epoll_event event{.events = EPOLLIN | EPOLLOUT | EPOLLET};
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, node.descriptor(), &event);
    const auto edge = [&]() -> uint32_t {
      return epoll_wait(epoll.get(), &event, 1, 0) == 1 ? event.events : 0;
    };
    uint8_t byte[1] = {};

    EXPECT_EQ(edge(), EPOLLOUT);
    // The write leaves the node neither readable nor writable, so the poll below finds no level at
    // all.
    node.Write(byte);
    pollfd level{node.descriptor(), POLLIN | POLLOUT};
    EXPECT_EQ(poll(&level, 1, 0), 0);
    // The levels stay the same from the second interrupt on, as nothing is read in between. Each
    // wake-up must still give one new edge, and only one.
    for (int unserved = 0; unserved < 3; ++unserved) {
      Operate("interrupt");
      EXPECT_EQ(edge(), EPOLLIN | EPOLLOUT);
      EXPECT_EQ(edge(), 0u);
    }
    // One read takes everything that the three interrupts left. The node is then no longer
    // readable, and the read itself causes no edge.
    EXPECT_EQ(node.Read(byte), 1);
    EXPECT_EQ(byte[0], 'x');
    EXPECT_FALSE(IsReadable(node.descriptor()));
    EXPECT_EQ(edge(), 0u);
  });
}

// Another thread or program of the sandbox may jump the clock while the board is catching up with the last
// jump: the board's own timer still brings it up to the clock, with no call from a program.
TEST_F(ServedCard, AJumpDuringACatchUpIsCaughtUpByTheBoardsOwnTimer) {
  platform::FreezeMonotonicClock();
  // Shared with the clock's callback, which keeps its own reference and so does not depend on this
  // function's locals.
  const auto ticks = std::make_shared<int>(0);
  kernel::AddClock(board::kFramePeriod, [ticks] {
    // Only the first tick moves the clock again, in the middle of the catch-up. One jump from
    // outside therefore gives 2 ticks, and the later jump a third.
    if (++*ticks == 1) JumpClock(board::kFramePeriod);
  });
  AsProgram([] { platform::AttributeExists("/"); });  // the board learns of the new clock

  JumpClock(board::kFramePeriod);
  Settle();
  EXPECT_EQ(*ticks, 2);
  JumpClock(board::kFramePeriod);
  Settle();
  EXPECT_EQ(*ticks, 3);
}

TEST(Platform, WithoutABoardAttributesAreFilesOfTheSandbox) {
  EXPECT_TRUE(platform::AttributeExists(NOLINK_ATTRIBUTE));
  // Writing never creates the attribute: it fails until a file exists at the same path under
  // /var/board/attributes.
  EXPECT_FALSE(platform::WriteAttribute("/proc/morse", "BSr"));
  launcher::WriteFile("/var/board/attributes/proc/morse", "");
  EXPECT_TRUE(platform::WriteAttribute("/proc/morse", "BSr"));
  EXPECT_EQ(platform::ReadAttribute("/proc/morse"), "BSr");
  EXPECT_FALSE(Device::Open(MULTILINK_NODE, O_RDWR));
  EXPECT_EQ(errno, ENOENT);
  // Card events can be opened without a board but stay silent. The temporary lives to the end of
  // the full expression, so its descriptor is still open during the poll.
  EXPECT_FALSE(IsReadable(platform::CardEvents{}.descriptor()));
}

TEST(Platform, TheBoardProgramServesNodesAttributesAndTheSerialPort) {
  // Declared before the board and so destroyed after it: the device is closed when the program
  // that served it has already gone.
  Device left_open;
  const SimulatedBoard board{{"--link-board", "--card", "2=blank"}};
  EXPECT_FALSE(platform::AttributeExists(NOLINK_ATTRIBUTE));
  EXPECT_EQ(platform::ReadAttribute("/sys/bus/qbp/card_present"), "2\n");
  EXPECT_FALSE(platform::WriteAttribute("/proc/morse", std::string(127, ';')));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(RunShell("udevadm trigger && board pin 8 1").status, 0);

  left_open = Device::Open(SIO_HANDSHAKE_NODE, O_RDWR);
  // Starts at a value the line cannot have, so the 1 below must have been written by the ioctl.
  uint16_t dsr = 7;
  EXPECT_EQ(left_open.IoctlWith(SIO_DSR_GET, dsr), 0);
  EXPECT_EQ(dsr, 1);

  platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
  JumpClock(1h);
  board.Operate("insert 4 blank");
  EXPECT_THAT(board.Log(), testing::HasSubstr("##All cards attached are OK"));

  // O_NOCTTY keeps either end from becoming the controlling terminal of the test.
  const Fd port{open("/dev/ttyS1", O_RDWR | O_NOCTTY)}, far_end{open(kSerialFarEnd, O_RDWR | O_NOCTTY)};
  char byte = 0;
  EXPECT_EQ(write(far_end.get(), "\r", 1), 1);
  EXPECT_EQ(read(port.get(), &byte, 1), 1);
  // A terminal in its default mode would turn the carriage return into a newline, so this also
  // shows that the port passes bytes unchanged.
  EXPECT_EQ(byte, '\r');
}

TEST(Platform, ASignalInterruptsABlockingRead) {
  const SimulatedBoard board;
  Device uart = Device::Open(SERDES_UART_NODE, O_RDWR);
  // The empty handler keeps SIGALRM from ending the process. With no SA_RESTART among the flags,
  // the interrupted read returns instead of being started again.
  const struct sigaction interrupting {
    [](int) {}
  };
  sigaction(SIGALRM, &interrupting, nullptr);
  // The alarm repeats every 10 ms, so a signal that arrives before the read has begun to sleep
  // does no harm: another one follows.
  ualarm(10'000, 10'000);
  uint8_t byte[1];
  EXPECT_EQ(uart.Read(byte), -1);
  EXPECT_EQ(errno, EINTR);
  ualarm(0, 0);
}

TEST(Platform, AChainReachesAShelfOnAnotherMachine) {
  const Machine machine{"shelf3", "192.168.0.3"};
  const SimulatedBoard first{{"--shelf", "1/3"}}, last{machine, {"--shelf", "3/3"}};
  EXPECT_EQ(RunShell(machine, "board insert 1 blank").status, 0);
  // The card was inserted on the other machine, and this machine's own board must not show it.
  EXPECT_EQ(platform::ReadAttribute("/sys/bus/qbp/card_present"), "");

  // With its controller running but no interrupt requested, the frame stays in the receive FIFO.
  const std::string set_control = MULTILINK_ATTRIBUTES "set_reg";
  // The data is the attribute's name directly followed by the text to write, and value gives the
  // length of the name, where the two are divided.
  board_link::CallOnce({.kind = board_link::Kind::kWriteAttribute,
                        .value = std::ssize(set_control),
                        .data = set_control + "2 0xD"},
                       machine.Path(board_link::kSocket));
  Device sender = Device::Open(MULTILINK_NODE, O_RDWR);
  uint32_t address = 0x0201;
  sender.IoctlWith(CMD_USER_SET_SHELF_ADDRESS, address);
  sender.Ioctl(CMD_USER_START_TOKEN);
  EXPECT_EQ(sender.Write(Bytes{0, 1, 0, 'x'}), 4);
  // The frame crosses between processes in its own time, so the state of the last shelf is polled
  // rather than read once.
  EXPECT_TRUE(WaitUntil([&] { return last.Number("multilink 2") == 0x1003; }));
}

// Shelf 1 is in this process, shelf 2 a program.
class TwoShelves : public DriverTest {
 protected:
  TwoShelves() {
    QSFInit("board");
    Boot({.link_board = true, .shelf = 1, .shelves = 2});
  }

  // Each pass moves both shelves by one frame period: Advance for the one in this process, the
  // clock jump for the program. Moving only one would leave the other behind and the link without
  // its partner.
  static bool RunBothUntil(const std::function<bool()>& condition) {
    return RunUntil([&] {
      kernel::Advance(board::kFramePeriod);
      JumpClock(board::kFramePeriod);
      return condition();
    });
  }

  // A member is initialised before the constructor's body runs, so shelf 2 is already started when
  // shelf 1 boots.
  const SimulatedBoard second_{{"--shelf", "2/2"}};
};

TEST_F(TwoShelves, TheLongestFramesArriveWhole) {
  Node sender{MULTILINK_NODE};
  sender.IoctlWith(CMD_USER_SET_SHELF_ADDRESS, uint32_t{0x0201});
  Device receiver = Device::Open(MULTILINK_NODE, O_RDWR);
  uint32_t address = 0x0102;
  ASSERT_EQ(receiver.IoctlWith(CMD_USER_SET_SHELF_ADDRESS, address), 0);

  std::vector<Bytes> frames;
  for (const uint8_t step : {1, 3}) {
    // The length field leaves out the priority byte and its own two bytes, which brings the whole
    // frame to exactly MULTILINK_MAX_FRAME. The fill is index times step, cut to a byte: at index
    // 100 it is 100 in the first frame and 300 - 256 = 44 in the second, so mixed-up frames would
    // show.
    Bytes& frame = frames.emplace_back(wire::Writer{}.u8(0).le16(MULTILINK_MAX_FRAME - 3).ToBytes());
    while (frame.size() < MULTILINK_MAX_FRAME) frame.push_back(frame.size() * step);
    ASSERT_EQ(sender.Write(frame), MULTILINK_MAX_FRAME);
  }
  sender.Ioctl(CMD_USER_START_TOKEN);
  for (const Bytes& frame : frames) {
    // One byte shorter than what was written, because the priority byte is not delivered.
    Bytes received(MULTILINK_MAX_FRAME - 1);
    ASSERT_EQ(receiver.Read(received), std::ssize(received));
    EXPECT_EQ(received, Bytes(frame.begin() + 1, frame.end()));
  }
}

TEST_F(TwoShelves, TheSecondLearnsItsPlaceAndNumber) {
  uint16_t status = 0;
  Device::Open(SERDES_IO_NODE, O_RDWR).IoctlWith(SERDES_IO_GET_STATUS, status);
  EXPECT_EQ(status, SERDES_STATUS_LAST | SERDES_STATUS_IN_SYNC);

  // Non-blocking, since a read that slept here would keep RunBothUntil from moving the clocks that
  // bring the byte.
  Device receiver = Device::Open(SERDES_UART_NODE, O_RDWR | O_NONBLOCK);
  Node sender{SERDES_UART_NODE};
  sender.Write({2});
  uint8_t number[1] = {};
  ASSERT_TRUE(RunBothUntil([&] { return receiver.Read(number) == 1; }));
  EXPECT_EQ(number[0], 2);
}

TEST_F(TwoShelves, VoiceCrossesTheLinkBothWays) {
  constexpr uint16_t kSlot = 5, kOfFirst = kSlot, kOfLast = 7 << TSI_BANK_SHIFT | kSlot;
  Node own_secondary{SEC_TSI_NODE}, own_primary{SERDES_TSI_NODE};
  Device secondary = Device::Open(SEC_TSI_NODE, O_RDWR), primary = Device::Open(SERDES_TSI_NODE, O_RDWR);
  // Each pair is entered in both directions, here 11 with 517, and on both shelves. With one
  // direction missing, voice would cross only one way.
  for (const sec_tsi_record record :
       {sec_tsi_record{2 * kSlot + 1, 512 + kSlot}, {512 + kSlot, 2 * kSlot + 1}}) {
    own_secondary.WriteRecord(record);
    secondary.WriteRecord(record);
  }
  for (tsi_connection connection : {tsi_connection{kOfFirst, kOfLast}, {kOfLast, kOfFirst}}) {
    own_primary.IoctlWith(SET_PRI_TSI, connection);
    primary.IoctlWith(SET_PRI_TSI, connection);
  }

  uint8_t heard_here = 0;
  // Plays the talker and listener of shelf 1. The callback refers to a local, so it is only good
  // while this test's body runs.
  board().AddVoiceUser([&](const board::VoiceStream& heard, board::VoiceStream& sent) {
    heard_here = heard.Get(kSlot).back();
    sent.Set(kSlot, {0x11});
  });
  second_.Operate("send 5 22");
  EXPECT_TRUE(RunBothUntil([&] { return heard_here == 0x22; }));
  // Only the first byte of the frame was set to 0x11 and the rest are zero, so the text heard at
  // the far end starts with 1100.
  EXPECT_TRUE(RunBothUntil([&] { return second_.Operate("hear 5").starts_with("1100"); }));
}

}  // namespace
}  // namespace test
