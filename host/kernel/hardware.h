// How models of hardware attach themselves to the kernel. A model answers within the access, for drivers
// spin on status bits with interrupts masked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kernel {

struct Range {
  uint32_t start;
  uint32_t size;
};

// 16-bit registers, by their byte offset in the range; a 32-bit access is two of these, high half first.
// An access outside every range ends the program.
struct Registers {
  std::function<uint16_t(uint32_t offset)> read;
  std::function<void(uint32_t offset, uint16_t value)> write;
};

void AddRegisters(Range range, Registers registers);

// For a model that takes a buffer which a driver hands it: panics when a task other than the running one
// filled it from user space and has not released it, for on the board the model might not see its bytes yet.
void CheckReleased(const void* start, size_t size);

// Its handler is called again and again for as long as `asserted` holds.
void AddInterruptLevel(unsigned irq, std::function<bool()> asserted);

// An edge, which waits for a handler to be requested.
void RaiseInterrupt(unsigned irq);

void AddClock(std::chrono::milliseconds period, std::function<void()> tick);

// The CPU's 32 lines, as bits.
struct GpioPort {
  uint32_t outside = 0;  // what the board puts on the inputs
  uint32_t driven = 0;
  uint32_t is_output = 0;

  bool level(unsigned line) const { return ((driven & is_output) | (outside & ~is_output)) >> line & 1; }
};

GpioPort& Gpio();

struct TreeNode {
  std::string name;
  std::string compatible;
  std::vector<Range> ranges;  // the first gives the device its name: "86000000.mainfpga"
  std::vector<unsigned> interrupts;
  std::vector<unsigned> gpios;
  uint16_t i2c_address = 0;  // such a node is an I2C client; every other is a platform device
  std::vector<TreeNode> children;
};

// In a task.
void AddDeviceTree(const std::vector<TreeNode>& nodes);

// In a task, when no module is loaded: undoes all of the above.
void RemoveHardware();

}  // namespace kernel
