// The small modules of the CPU board: GPIO lines, the front LED, JTAG and the loaders.
#include "proto/device/shelf_link.h"
#include "proto/device/sio_handshake.h"
#include "tests/drivers/driver_test.h"

namespace test {
namespace {

using board::Board;

const std::string kMainFpga = "/sys/devices/platform/86000000.mainfpga/";

class CpuBoard : public DriverTest {
 protected:
  CpuBoard() { Boot(); }

  // A line lights its colour when low. With pin 14 alone low the index is 0 + 2 + 4 = 6, 'g'; pin
  // 13 alone gives 5, 'r'; both together 4, 'y'; pin 12 alone 3, 'b'. With all three high it is 7,
  // dark.
  static char FrontLed() { return "???byrg."[Board::pin(14) + 2 * Board::pin(13) + 4 * Board::pin(12)]; }

  // The LED just after the command, and after each further period of its work.
  static std::string Watch(const std::string& command, size_t periods) {
    Store("/proc/morse", command + '\n');
    std::string seen{FrontLed()};
    // The first sample was taken before any time passed, so n characters span n - 1 steps of 63
    // ticks.
    while (seen.size() < periods) {
      Ticks(63);
      seen += FrontLed();
    }
    return seen;
  }
};

TEST_F(CpuBoard, FrontLedFollowsItsCommands) {
  EXPECT_EQ(FrontLed(), 'g');
  const std::pair<std::string, std::string> cases[] = {
      {"BSr", "r.r.r."},
      {"BSyb", "ybyb"},
      {"BSbY", "byby"},
      {"FSb", "b..."},
      {"T 2:", "g.g.......r...........g.g."},
      {"T 1x1", "g...................."},
      {"cS130;BSg", "ggg.gg.gg."},
  };
  // The cases share one boot, so each command has to replace the one before. The last must stay
  // last, since the next check reads its 130. Green then lasts through the samples at ticks 0, 63
  // and 126, and the one at 189 is dark.
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(Watch(command, expected.size()), expected) << command;
  EXPECT_THAT(Show("/proc/morse"), testing::HasSubstr("short_time_on= 130 (jiffies)\n"));
  EXPECT_EQ(Store("/proc/morse", std::string(125, ';') + 'B'), 126);
  EXPECT_EQ(Store("/proc/morse", std::string(127, ';')), -EINVAL);
}

TEST_F(CpuBoard, LinkBoardIsKnownFromPin6AtProbe) {
  for (const bool mounted : {true, false}) {
    Boot({.link_board = mounted});
    EXPECT_EQ(kernel::AttributeExists(NOLINK_ATTRIBUTE), !mounted);
    // The values differ in output 8 alone. Pin 6 is high afterwards in both cases, so by then it
    // no longer tells them apart.
    EXPECT_EQ(board().backplane().fpga_outputs(), mounted ? 0x005 : 0x105);
    EXPECT_TRUE(Board::pin(6));
  }
}

// At its probe the main FPGA driver gives each slot its base and mask, and writes no other register.
TEST_F(CpuBoard, TheMainFpgaGetsEachSlotsBaseAndMask) {
  std::array<uint16_t, 16> expected{};
  for (unsigned slot = 0; slot < 8; ++slot) {
    expected[2 * slot] = 16 * slot;
    expected[2 * slot + 1] = 0xFFF0;
  }
  EXPECT_EQ(board().backplane().slot_registers(), expected);
  EXPECT_THAT(board().backplane().stray_writes(), testing::IsEmpty());
}

TEST_F(CpuBoard, HandshakeLinesTravelInExactlyTwoBytes) {
  Node node{SIO_HANDSHAKE_NODE};
  Board::SetInputPin(8, true);
  // The second word is a guard: it must still be 7 after the driver has written its two bytes.
  std::array<uint16_t, 2> words{7, 7};
  EXPECT_EQ(node.IoctlWith(SIO_DSR_GET, words), 0);
  EXPECT_THAT(words, testing::ElementsAre(1, 7));
  EXPECT_EQ(node.IoctlWith(SIO_DCD_GET, words[0]), 0);
  EXPECT_EQ(words[0], 0);
  // The low byte of 0x100 is zero, so the line is high only if the whole value counts.
  EXPECT_EQ(node.IoctlWith(SIO_DTR_SET, uint16_t{0x100}), 0);
  EXPECT_TRUE(Board::pin(7));

  EXPECT_EQ(node.IoctlWith(SIO_DSR_GET, uint8_t{}), -EFAULT);
  EXPECT_EQ(node.Ioctl(SIO_DTR_SET, 1), -EFAULT);
  EXPECT_EQ(node.IoctlWith(4, words), -EFAULT);
}

TEST_F(CpuBoard, JtagBytesReachTheirLines) {
  Node cpu{"/dev/cpu-gpio-jtag"};
  Bytes steps(2000, 0x20);
  // One write takes at most 1024 bytes, so index 1023 is the last step to reach the pins, which
  // then show 0x48 and not the 0x20 around it.
  steps[1023] = 0x48;
  EXPECT_EQ(cpu.Write(steps), 1024);
  EXPECT_THAT((std::array{Board::pin(1), Board::pin(2), Board::pin(4)}), testing::ElementsAre(1, 0, 1));
  EXPECT_EQ(cpu.Read(10), Bytes{0x10});
  Board::SetInputPin(3, true);
  EXPECT_EQ(cpu.Read(10), Bytes{0x00});

  {
    Node backplane{"/dev/vxr5400-jtag"};
    // Output 5 rises with 0x20, falls with 0x00 and rises with 0xBF: two edges. Of 0xBF only bits
    // 7 and 5 show, 0x105 | 0xA0 = 0x1A5. Closing the node then raises output 4.
    EXPECT_EQ(backplane.Write({0x20, 0x00, 0xBF}), 3);
    EXPECT_EQ(board().backplane().RisingEdgesOfOutput(5), 2u);
    EXPECT_EQ(board().backplane().fpga_outputs(), 0x1A5);
    EXPECT_EQ(backplane.Read(10), Bytes{0x00});
  }
  EXPECT_EQ(board().backplane().fpga_outputs(), 0x1B5);
}

TEST_F(CpuBoard, GpioCommandsAreChecked) {
  Node gpio{FPGA_GPIO_NODE, O_WRONLY};
  EXPECT_EQ(gpio.Ioctl(FPGA_GPIO_RESYNC_4MHZ), 0);
  EXPECT_EQ(gpio.Ioctl(5), -1);
  EXPECT_EQ(board().backplane().RisingEdgesOfOutput(3), 1u);

  // Only the first command takes effect, 0x105 | 0x1000 = 0x1105; the outputs 16 and -1 and the
  // missing value change nothing.
  for (const char* command : {"12,1\n", "16,1\n", "-1,1\n", "9\n"})
    Store(kMainFpga + "86000300.mfpga_gpio/fpga_gpio_cmd", command);
  EXPECT_EQ(board().backplane().fpga_outputs(), 0x1105);

  const std::string cpu_command = "/sys/devices/platform/e0000000.immr/cpu_gpio/mpc83xx_gpio_cmd";
  Store(cpu_command, "27,1\n");
  EXPECT_TRUE(Board::pin(27));
  Store(cpu_command, "20,1\n");
  EXPECT_TRUE(Logged("Invalid pin: 20"));
}

TEST_F(CpuBoard, ResetCausesAreShownOnce) {
  EXPECT_EQ(Show("/proc/reset_status"), "<External/Internal Soft> <External/Internal Hard> \n\n");
  // The reload shows that the causes are gone from the board as well, not merely from the driver's
  // memory.
  Unload("resetstatus");
  Load("resetstatus");
  EXPECT_EQ(Show("/proc/reset_status"), "\n\n");
  EXPECT_EQ(Show(kMainFpga + "86000200.mfpga_pcs/pcs"), "07__\n");
}

TEST_F(CpuBoard, LoadersAskOnlyForTheImagesOfWhatIsThere) {
  const std::string loaded = "/sys/devices/platform/mainfpga-firmware.0/firmware_loaded";
  unlink("/lib/firmware/jtag_cpu_link_fpga.rbf");
  // The fixture booted while the image was still there, so the loaders must run again. Without a
  // link board the deleted image is not asked for; with one the request fails.
  Boot();
  EXPECT_FALSE(Logged("request_firmware failed"));
  Boot({.link_board = true});
  EXPECT_TRUE(Logged("request_firmware failed"));
  EXPECT_EQ(Show(loaded), "");

  unlink("/lib/firmware/jtag_cpu_main_fpga.rbf");
  Boot();
  EXPECT_FALSE(kernel::AttributeExists(loaded));
}

}  // namespace
}  // namespace test
