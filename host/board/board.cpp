/*
 * Puts the models of the board on the simulated kernel as registers, pins, device nodes and a
 * device tree, and loads the drivers over them. The constructor sets up the hardware, LoadModules
 * then brings in the drivers, and the destructor takes both away in the opposite order. While the
 * kernel runs, a clock of period kFramePeriod carries voice between the cards, the other users of
 * time slots and the chain of shelves. The drivers' C entry points have no board argument, so they
 * reach the models through the one pointer behind Board::Get.
 */
#include "host/board/board.h"

#include <cstring>
#include <span>

#include "host/board/device_tree.h"
#include "host/kernel/kernel.h"
#include "host/kernel/user_space.h"

namespace board {
namespace {

// Each after those that it calls.
constexpr const char* kModules[] = {
    "resetstatus", "cpugpio",    "ledmorse",   "siohandshake", "cpujtag",   "boardres",
    "fpgaload",    "mainfpgaio", "fpgagpio",   "fpgapcs",      "bpjtag",    "bpfpgaload",
    "bpbase",      "hkeeping",   "qbp_eeprom", "tlvclass",     "qbp",       "bpspi",
    "hosense",     "sectsi",     "serdeslink", "shelflink",    "mrhost",    "rfphdlc",
    "anacsr",      "analed",     "anaring",    "vinchip",      "ana16card",
};

// Takes the place of kModules when the board has a MediaBoard; it too is loaded from left to right
// and unloaded from the right.
constexpr const char* kMediaCardModules[] = {"cpugpio", "fpgagpio", "mrled", "mrres", "mrmng", "voicedsp"};

struct FixedNode {
  const char* path;
  unsigned major;
  unsigned minor = 0;
};

// clang-format off
constexpr FixedNode kNodes[] = {
    {"/dev/multilink",     235},
    {"/dev/cpu-gpio-jtag", 236},
    {"/dev/vxr5400-jtag",  237},
    {"/dev/sio_handshk",   238},
    {"/dev/serdes_uart",   246},
    {"/dev/serdes_io",     247},
    {"/dev/gpio",          249},
    {"/dev/serdes_tsi",    250},
    {"/dev/sec_tsi",       251},
    {"/dev/dspctl0",       241, 0},
    {"/dev/dspctl1",       241, 1},
    {"/dev/media_ctl",     243},
    {"/dev/adpcm2pcmdsp0", 244, 0},
    {"/dev/adpcm2pcmdsp1", 244, 1},
    {"/dev/pcm2adpcmdsp0", 245, 0},
    {"/dev/pcm2adpcmdsp1", 245, 1},
    {"/dev/fpga_rfp_uart0", 254, 0},
    {"/dev/fpga_rfp_uart1", 254, 1},
    {"/dev/fpga_rfp_uart2", 254, 2},
    {"/dev/fpga_rfp_uart3", 254, 3},
    {"/dev/fpga_rfp_uart4", 254, 4},
    {"/dev/fpga_rfp_uart5", 254, 5},
    {"/dev/fpga_rfp_uart6", 254, 6},
    {"/dev/fpga_rfp_uart7", 254, 7},
};
// clang-format on

constexpr uint32_t kResetStatusLow = 0x912;
constexpr uint16_t kPowerOnReset = 0x0003;
constexpr uint16_t kFpgaVersion = 7;

Board* current = nullptr;

// The result is read as soon as RunTask returns, so the task must have ended by then. Operations
// give 0 or a negative errno, hence the changed sign for strerror.
bool Succeeds(int (*operation)(const std::string&), const std::string& module) {
  int result = 0;
  kernel::RunTask([&] { result = operation(module); });
  if (result != 0) fprintf(stderr, "module %s: %s\n", module.c_str(), strerror(-result));
  return result == 0;
}

}  // namespace

// Members are initialised in the order of their declaration in the class: chain_ must stay ahead
// of multilink_ and link_board_, which are built from it, and link_board_ ahead of secondary_tsi_,
// which takes its address.
Board::Board(const Options& options)
    : chain_(options.shelf, options.shelves),
      multilink_(chain_),
      link_board_(chain_),
      secondary_tsi_(options.link_board ? &link_board_ : nullptr),
      reset_causes_(kPowerOnReset) {
  current = this;
  // Settled before the device tree is chosen below; later media_ also decides which modules are
  // loaded and which way voice is switched.
  if (options.media_card) media_.emplace(options.dsps_fitted);
  AddCpuRegisters();
  for (const kernel::Range& version : {kRevisionRegister, kPcsRegister}) {
    // Both version registers read as 7 at every offset and ignore writes.
    kernel::AddRegisters(version, {[](uint32_t) { return kFpgaVersion; }, [](uint32_t, uint16_t) {}});
  }
  SetInputPin(kLinkMountedPin, options.link_board);
  kernel::AddClock(kFramePeriod, [this] { SwitchVoice(); });
  for (const FixedNode& node : kNodes) kernel::MakeNode(node.path, node.major, node.minor);
  kernel::RunTask([this] { kernel::AddDeviceTree(media_ ? MediaCardDeviceTree() : DeviceTree()); });
}

// Drivers go before the hardware under them, and current is cleared last, because unloading can
// still call entry points that use Get, such as tdm_deregister_client.
Board::~Board() {
  UnloadModules();
  kernel::RunTask(kernel::RemoveHardware);
  current = nullptr;
}

// A Board must exist when this is called; the pointer is not checked.
Board& Board::Get() { return *current; }

bool Board::LoadModules() {
  // The cards that are there when card detection starts are found only by an interrupt.
  kernel::RaiseInterrupt(kCardDetectIrq);
  using Modules = std::span<const char* const>;
  const Modules modules = media_ ? Modules{kMediaCardModules} : Modules{kModules};
  for (const char* module : modules) {
    if (!Succeeds(kernel::LoadModule, module)) return false;
    // Noted only after success, so when a later module fails, loaded_ still names exactly those
    // that UnloadModules has to take out.
    loaded_.push_back(module);
  }
  return true;
}

// Unloads from the back, so that a module goes before those it calls. It stops at the first
// failure and keeps that module in loaded_, where a further call begins again. With nothing loaded
// it returns true.
bool Board::UnloadModules() {
  while (!loaded_.empty() && Succeeds(kernel::UnloadModule, loaded_.back())) loaded_.pop_back();
  return loaded_.empty();
}

bool Board::pin(unsigned number) { return kernel::Gpio().level(number); }

void Board::SetInputPin(unsigned number, bool level) {
  uint32_t& outside = kernel::Gpio().outside;
  // Clears the pin's bit, then puts the new level there: with outside at 0x0A, pin 3 set low gives
  // 0x02. The number must be below 32.
  outside = (outside & ~(1u << number)) | uint32_t{level} << number;
}

// A cause of reset is cleared by writing 1 to it.
void Board::AddCpuRegisters() {
  const auto read = [this](uint32_t offset) -> uint16_t {
    return offset == kResetStatusLow ? reset_causes_ : 0;
  };
  const auto write = [this](uint32_t offset, uint16_t value) {
    // Only the bits written as 1 are cleared: writing 0x0001 to the initial 0x0003 leaves 0x0002.
    if (offset == kResetStatusLow) reset_causes_ &= ~value;
  };
  kernel::AddRegisters(kCpuRegisters, {read, write});
}

// On a media card, the users are what lies beyond the card's TDM bus.
void Board::SwitchMediaCardVoice() {
  VoiceStream from_card;
  VoiceStream to_card;
  for (unsigned n = 0; n < kTimeSlotsOfACard; ++n) from_card.Set(n, media_->tdm().from_card()[n]);
  for (const VoiceUser& user : voice_users_) user(from_card, to_card);
  for (unsigned n = 0; n < kTimeSlotsOfACard; ++n) media_->tdm().to_card()[n] = to_card.Get(n);
}

// Everyone hears the result of the previous frame and adds to a fresh stream. As heard_ is
// replaced only after the last user, what the card in slot 0 sends now reaches slot 5 in the next
// frame at the earliest, whatever the order of the slots.
void Board::SwitchVoice() {
  if (media_) return SwitchMediaCardVoice();
  VoiceStream sent;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    if (Card* card = backplane_.card(slot)) card->ExchangeVoice(heard_, sent);
  }
  for (const VoiceUser& user : voice_users_) user(heard_, sent);
  heard_ = secondary_tsi_.Switch(sent);
  chain_.Flush();
}

}  // namespace board
