// Where the CPU finds the board's hardware: what the device tree and the models agree on.
#pragma once

#include "host/kernel/hardware.h"

namespace board {

inline constexpr unsigned kSlots = 8;
inline constexpr uint32_t kSlotSize = 0x200000;

// clang-format off
inline constexpr kernel::Range kMainFpga        {0x86000000, 0x10000};
inline constexpr kernel::Range kBusController   {0x86000000, 0x40};
inline constexpr kernel::Range kRevisionRegister{0x86000100, 2};
inline constexpr kernel::Range kPcsRegister     {0x86000200, 2};
inline constexpr kernel::Range kFpgaGpio        {0x86000300, 2};
inline constexpr kernel::Range kSecondaryTsi    {0x86001000, 0x800};
inline constexpr kernel::Range kMainDetector    {0x86002000, 0x18};
inline constexpr kernel::Range kMultilink       {0x86002800, 0x16};
inline constexpr kernel::Range kSerdesControl   {0x86003000, 0x0C};
inline constexpr kernel::Range kSerdesData      {0x86004000, 0x4000};
inline constexpr kernel::Range kBackplane       {0x88000000, 10 * kSlotSize};
inline constexpr kernel::Range kCpuRegisters    {0xE0000000, 0x1000};
inline constexpr kernel::Range kI2cController   {0xE0003100, 0x100};
// clang-format on

// On the media-resource card's own CPU
// clang-format off
inline constexpr kernel::Range kVoice{0x80000000, 0x800000};
inline constexpr kernel::Range kDsp0 {0x80000000, 8};
inline constexpr kernel::Range kDsp1 {0x80400000, 8};
// clang-format on
inline constexpr unsigned kDsp0Irq = 20;
inline constexpr unsigned kDsp1Irq = 21;
inline constexpr unsigned kLedIrq = 22;
inline constexpr std::chrono::milliseconds kLedPeriod{1600};
inline constexpr unsigned kDspDetectPin = 26;

inline constexpr uint16_t kFirstEepromAddress = 0x50;  // of slot 0, on the I2C bus
inline constexpr uint16_t kSpiBus = 32766;

// The main FPGA's sources follow the CPU's own interrupts. Sources 0 to 7 are the slots.
constexpr unsigned FpgaIrq(unsigned source) { return 128 + source; }
inline constexpr unsigned kHousekeepingIrq = 17;
inline constexpr unsigned kCardDetectIrq = FpgaIrq(12);
inline constexpr unsigned kMultilinkIrq = FpgaIrq(13);
inline constexpr unsigned kLinkDetectorIrq = FpgaIrq(14);
inline constexpr unsigned kMainDetectorIrq = FpgaIrq(15);

// Pins of the CPU that the board's own logic uses.
inline constexpr unsigned kLinkMountedPin = 6;
inline constexpr unsigned kEepromSelectPin = 11;

}  // namespace board
