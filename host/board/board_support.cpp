// What drivers/board_support.h asks of the board's own kernel.
#include <cerrno>

#include "drivers/tdm_client.h"
#include "host/board/board.h"
#include "host/kernel/api/io.h"
#include "lib/wire/reader.h"

namespace board {
namespace {

constexpr uint8_t kFlashRead = 0x03;

// An offset past the end is pulled back to it, as subspan must not start beyond the memory: with
// 256 bytes, offset 300 becomes 256 and the source is empty.
size_t ReadMemory(const Bytes& memory, size_t offset, MutableBytes to) {
  return wire::CopyBytes(ByteView{memory}.subspan(std::min(offset, memory.size())), to);
}

// A command is one operation byte and a 24-bit big-endian address: 03 01 00 00 reads from
// 0x010000. Fewer than four bytes, or another operation, give -EIO.
int TransferWithFlash(const u8* command, size_t command_size, u8* answer, size_t answer_size) {
  wire::Reader in{{command, command_size}};
  const uint8_t operation = in.u8();
  const uint32_t address = in.be24();
  if (!in.ok() || operation != kFlashRead) return -EIO;
  return Board::Get().backplane().ReadFlash(address, {answer, answer_size}) ? 0 : -EIO;
}

spi_controller flash_controller{TransferWithFlash};

}  // namespace

extern "C" {

unsigned int GET_MFPGA_IRQ(unsigned int source) { return FpgaIrq(source); }

// The model's sources need no enabling.
void ENABLE_MFPGA_IRQ() {}

phys_addr_t get_immrbase() { return kCpuRegisters.start; }

spi_controller* board_spi_controller(u16 bus_number) {
  return bus_number == kSpiBus ? &flash_controller : nullptr;
}

// The client's address gives the slot, undoing the sum made in EepromBus. An empty slot and a low
// select pin both look like a device that does not answer, so the pin must be high before a read.
ssize_t qbp_at24_eeprom_read(i2c_client* client, u8* buffer, int, unsigned int offset, size_t count) {
  const Card* card = Board::Get().backplane().card(client->addr - kFirstEepromAddress);
  if (!card || !Board::pin(kEepromSelectPin)) return -ETIMEDOUT;
  return static_cast<ssize_t>(ReadMemory(card->eeprom(), offset, {buffer, count}));
}

void set_gpio_xx(u32 mask) {
  if (MediaBoard* media = Board::Get().media()) media->SetGpio(mask, true);
}

void unset_gpio_xx(u32 mask, int) {
  if (MediaBoard* media = Board::Get().media()) media->SetGpio(mask, false);
}

// Without a media card there is no TDM bus, so registering fails with -ENODEV, while deregistering
// does nothing.
int tdm_register_client(tdm_client* client) {
  MediaBoard* media = Board::Get().media();
  return media ? media->tdm().Register(client) : -ENODEV;
}

void tdm_deregister_client(tdm_client* client) {
  if (MediaBoard* media = Board::Get().media()) media->tdm().Deregister(client);
}

}  // extern "C"

}  // namespace board
