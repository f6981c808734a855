/*
 * Describes the hardware that the kernel offers to the drivers, as one tree for a shelf's CPU and
 * another for that of a media card; Board's constructor hands over one of them. The ranges and
 * interrupts are the constants of the models' address map, so a block moved there moves in the
 * tree as well.
 */
#include "host/board/device_tree.h"

#include "host/board/models/address_map.h"

namespace board {
namespace {

using kernel::TreeNode;

// clang-format off
const std::vector<TreeNode> kMainFpgaBlocks = {
    {"mfpga_busc",      "mfpga,busc",      {kBusController}},
    {"mfpga_rev_reg",   "mfpga,rev_reg",   {kRevisionRegister}},
    {"mfpga_pcs",       "mfpga,pcs",       {kPcsRegister}},
    {"mfpga_gpio",      "mfpga,gpio",      {kFpgaGpio}},
    {"mfpga_sec_tsi",   "mfpga,sec_tsi",   {kSecondaryTsi}},
    {"mfpga_hosense",   "mfpga,hosense",   {kMainDetector}},
    {"mfpga_multilink", "mfpga,multilink", {kMultilink}},
    {"mfpga_serdes",    "mfpga,serdes",    {kSerdesControl, kSerdesData}},
};
// clang-format on

TreeNode EepromBus() {
  TreeNode bus{"i2c", "fsl-i2c", {kI2cController}};
  for (uint16_t slot = 0; slot < kSlots; ++slot) {
    // Slot 3 gets kFirstEepromAddress + 3, from which qbp_at24_eeprom_read finds slot 3 again. The
    // sum is an int, which the braces would not narrow without the cast.
    bus.children.push_back({.name = "slot" + std::to_string(slot),
                            .i2c_address = static_cast<uint16_t>(kFirstEepromAddress + slot)});
  }
  return bus;
}

// A line's number in the kernel is that of its pin.
TreeNode CpuGpio() {
  // The list jumps from 14 to 26, so position and pin part there: counted from 0, entry 15 is pin
  // 26.
  return {.name = "cpu_gpio",
          .compatible = "vxr5400,cpu-gpio",
          .gpios = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 26, 27}};
}

}  // namespace

std::vector<TreeNode> DeviceTree() {
  return {
      {.name = "immr", .ranges = {kCpuRegisters}, .children = {CpuGpio(), EepromBus()}},
      {.name = "mainfpga", .ranges = {kMainFpga}, .children = kMainFpgaBlocks},
      {.name = "backplane", .compatible = "qbp,backplane", .ranges = {kBackplane}},
      {.name = "housekeeping", .compatible = "qbp,housekeeping", .interrupts = {kHousekeepingIrq}},
  };
}

std::vector<TreeNode> MediaCardDeviceTree() {
  // Both DSPs are listed whatever Options::dsps_fitted says; that option goes to the MediaBoard
  // alone.
  const std::vector<TreeNode> dsps = {
      {"dsp", "vxr5400II-srv-dsp0", {kDsp0}, {kDsp0Irq}},
      {"dsp", "vxr5400II-srv-dsp1", {kDsp1}, {kDsp1Irq}},
  };
  return {
      {.name = "immr", .ranges = {kCpuRegisters}, .children = {CpuGpio()}},
      {.name = "mainfpga", .ranges = {kMainFpga}, .children = {{"mfpga_gpio", "mfpga,gpio", {kFpgaGpio}}}},
      {.name = "voice", .ranges = {kVoice}, .children = dsps},
      {.name = "led", .compatible = "fsl,mpc8315-led", .interrupts = {kLedIrq}},
  };
}

}  // namespace board
