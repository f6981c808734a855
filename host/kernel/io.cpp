// Carries the drivers' accesses to the models, and the models' interrupts to the drivers.
#include "host/kernel/api/io.h"

#include <sys/mman.h>

#include <cerrno>
#include <deque>
#include <map>
#include <utility>

#include "host/kernel/hardware.h"
#include "host/kernel/internal.h"

// An access passes through two lookups: `windows` turns the mapped address into a physical one,
// and `models` turns that into a model and a register offset. Writes without barriers wait in
// `posted` until DeliverPostedWrites hands them over in order, which the accessors with barriers
// call first. Interrupts take the opposite path: models raise or assert a line, and
// ServeInterrupts calls the handler that a driver requested for it. GPIO lines share one port, and
// a descriptor's place in `gpio_lines` is its number.
struct gpio_desc {
  bool requested;
};

namespace kernel {
namespace {

constexpr unsigned kGpioLines = 32;

struct Model {
  uint32_t size;
  Registers registers;
};

struct Interrupt {
  std::function<bool()> asserted;
  bool raised = false;
  irqreturn_t (*handler)(int, void*) = nullptr;
  void* data = nullptr;
};

std::map<uint32_t, Model> models;    // by physical address
std::map<uintptr_t, Range> windows;  // by what ioremap gave
std::map<uint32_t, resource> claims;
std::map<unsigned, Interrupt> interrupts;

struct PostedWrite {
  void* address;
  u16 value;
};

std::deque<PostedWrite> posted;  // by the accessors without barriers
GpioPort gpio_port;
gpio_desc gpio_lines[kGpioLines];

// The entry whose range holds a register at `address`, and the register's offset in it.
template <typename Map>
std::pair<typename Map::mapped_type&, uint32_t> FindRange(Map& map, typename Map::key_type address,
                                                          const char* kind) {
  auto found = map.upper_bound(address);
  // `--found` steps back to the last range that starts at or below the address, and runs only when
  // there is one. In a range of 0x10 bytes at 0x1000, 0x100e is the last register; 0x1010 lies
  // beyond the range and 0x100f is odd.
  if (address % 2 != 0 || found == map.begin() ||
      (--found, address - found->first + 2 > found->second.size)) {
    panic("access to %#lx, which is no register of any %s", static_cast<unsigned long>(address), kind);
  }
  return {found->second, static_cast<uint32_t>(address - found->first)};
}

std::pair<Model&, uint32_t> FindRegister(const void* address) {
  // A window may be larger than the model behind it, so the physical address is checked as well.
  const auto [window, offset] = FindRange(windows, reinterpret_cast<uintptr_t>(address), "mapped window");
  return FindRange(models, window.start + offset, "model");
}

void SetBit(uint32_t& bits, const gpio_desc* line, bool value) {
  const uint32_t bit = 1u << desc_to_gpio(line);
  bits = value ? bits | bit : bits & ~bit;
}

}  // namespace

void AddRegisters(Range range, Registers registers) {
  models[range.start] = {range.size, std::move(registers)};
}
void AddInterruptLevel(unsigned irq, std::function<bool()> asserted) {
  interrupts[irq].asserted = std::move(asserted);
}
void RaiseInterrupt(unsigned irq) { interrupts[irq].raised = true; }
GpioPort& Gpio() { return gpio_port; }

bool ServeInterrupts() {
  bool served = false;
  for (auto& [irq, line] : interrupts) {
    // The handler is tested first, so an edge without one is not cleared. The edge is cleared
    // before the handler runs, so one raised meanwhile waits for the next round. An edge and a
    // level together make one call.
    if (!line.handler || !(std::exchange(line.raised, false) || (line.asserted && line.asserted()))) continue;
    RunAtomically([&, irq = irq, &line = line] { line.handler(static_cast<int>(irq), line.data); });
    served = true;
  }
  return served;
}

void DeliverPostedWrites() {
  while (!posted.empty()) {
    const auto [address, value] = posted.front();
    // Taken off the queue before the model sees it, so a delivery begun from within the model's
    // write cannot repeat it.
    posted.pop_front();
    const auto [model, offset] = FindRegister(address);
    model.registers.write(offset, value);
  }
}

void RemoveHardware() {
  if (!windows.empty() || !claims.empty()) panic("a driver has left a window mapped or claimed");
  for (const auto& [irq, line] : interrupts) {
    if (line.handler) panic("a driver has not freed interrupt %u", irq);
  }
  RemoveDeviceTree();
  RemoveClocks();
  models.clear();
  interrupts.clear();
  gpio_port = {};
}

}  // namespace kernel

// Address space without access: a driver that goes round the accessors faults.
void* ioremap(phys_addr_t start, size_t size) {
  void* window = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return nullptr;
  // The window keeps the exact size asked for, so an access past it panics even where mmap rounded
  // up to a page.
  kernel::windows[reinterpret_cast<uintptr_t>(window)] = {start, static_cast<uint32_t>(size)};
  return window;
}

void iounmap(void* window) {
  const auto mapped = kernel::windows.extract(reinterpret_cast<uintptr_t>(window));
  if (!mapped) panic("iounmap of %p, which is not mapped", window);
  munmap(window, mapped.mapped().size);
}

// Does not deliver the posted writes, so it may read a register as it was before them.
u16 __raw_readw(const void* address) {
  const auto [model, offset] = kernel::FindRegister(address);
  return model.registers.read(offset);
}

void __raw_writew(u16 value, void* address) { kernel::posted.push_back({address, value}); }

u16 ioread16be(const void* address) {
  kernel::DeliverPostedWrites();
  return __raw_readw(address);
}

void iowrite16be(u16 value, void* address) {
  kernel::DeliverPostedWrites();
  const auto [model, offset] = kernel::FindRegister(address);
  model.registers.write(offset, value);
}

u32 ioread32be(const void* address) {
  // A statement of its own, for the operands of | have no fixed order. 0x1234 here and 0x5678 two
  // bytes on give 0x12345678.
  const u32 high = ioread16be(address);
  return high << 16 | ioread16be(static_cast<const u16*>(address) + 1);
}

void iowrite32be(u32 value, void* address) {
  iowrite16be(value >> 16, address);
  iowrite16be(value, static_cast<u16*>(address) + 1);
}

resource* request_mem_region(resource_size_t start, resource_size_t size, const char* name) {
  // `end` is the last byte: 0x100 bytes from 0x1000 end at 0x10ff, so a claim from 0x1100 does not
  // clash.
  const resource wanted{start, start + size - 1, name, IORESOURCE_MEM};
  for (const auto& [first, claim] : kernel::claims) {
    if (wanted.start <= claim.end && claim.start <= wanted.end) return nullptr;
  }
  return &(kernel::claims[start] = wanted);
}

void release_mem_region(resource_size_t start, resource_size_t) { kernel::claims.erase(start); }

int request_irq(unsigned int irq, irqreturn_t (*handler)(int, void*), unsigned long, const char*,
                void* data) {
  might_sleep();
  kernel::Interrupt& line = kernel::interrupts[irq];
  if (line.handler) return -EBUSY;
  line.handler = handler;
  line.data = data;
  return 0;
}

void free_irq(unsigned int irq, void* data) {
  might_sleep();
  kernel::Interrupt& line = kernel::interrupts[irq];
  if (!line.handler || line.data != data) panic("free_irq of %u, which is not the caller's", irq);
  // `asserted` stays with the line, so the model remains attached for the next request_irq.
  line.handler = nullptr;
}

gpio_desc* gpio_to_desc(unsigned int gpio) {
  return gpio < kernel::kGpioLines ? &kernel::gpio_lines[gpio] : nullptr;
}
int desc_to_gpio(const gpio_desc* line) { return static_cast<int>(line - kernel::gpio_lines); }

int gpio_request(unsigned int gpio, const char*) {
  gpio_desc* line = gpio_to_desc(gpio);
  if (!line) return -EINVAL;
  return std::exchange(line->requested, true) ? -EBUSY : 0;
}

void gpio_free(unsigned int gpio) { gpio_to_desc(gpio)->requested = false; }
int gpiod_get_raw_value(const gpio_desc* line) { return kernel::gpio_port.level(desc_to_gpio(line)); }
void gpiod_set_raw_value(gpio_desc* line, int value) {
  kernel::SetBit(kernel::gpio_port.driven, line, value);
}

int gpiod_direction_input(gpio_desc* line) {
  kernel::SetBit(kernel::gpio_port.is_output, line, false);
  return 0;
}

int gpiod_direction_output_raw(gpio_desc* line, int value) {
  // The value goes first, so that the line does not show an old one when it turns into an output.
  gpiod_set_raw_value(line, value);
  kernel::SetBit(kernel::gpio_port.is_output, line, true);
  return 0;
}

int gpiod_set_raw_array_value(unsigned int count, gpio_desc** lines, void*, unsigned long* values) {
  // Bit i belongs to lines[i]: 0b101 sets the first and third line and clears the second. Only one
  // word is read, so `count` must not exceed the bits of an unsigned long.
  for (unsigned i = 0; i < count; ++i) gpiod_set_raw_value(lines[i], *values >> i & 1);
  return 0;
}

spi_device* spi_new_device(spi_controller* controller, spi_board_info*) { return new spi_device{controller}; }
void spi_unregister_device(spi_device* spi) { delete spi; }

int spi_write_then_read(spi_device* spi, const void* command, unsigned int command_size, void* answer,
                        unsigned int answer_size) {
  might_sleep();
  return spi->controller->transfer(static_cast<const u8*>(command), command_size, static_cast<u8*>(answer),
                                   answer_size);
}
