#include "qif/timeslot/switch.h"

#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "lib/qsf/log.h"
#include "proto/device/shelf_link.h"
#include "proto/device/tsi.h"

namespace timeslot {
namespace {

constexpr uint16_t kMasterBank = 0;
constexpr uint16_t kLastShelfBank = 7;  // however long the chain is
constexpr uint16_t kSlotsOfSwitch = 512;
constexpr uint16_t kSlotsOfLink = 256;
constexpr uint16_t kFirstLinkRegister = 512;

constexpr unsigned kRfpsPerShelf = 64;
constexpr unsigned kChannelsPerRfp = 4;
constexpr unsigned kChannelsPerCard = 32;
constexpr uint8_t kCpuBoardCard = 13;

struct Switch {
  bool link_board = false;
  uint8_t ActualNumberOfShelfs = 0;
  platform::Device primary;
  platform::Device secondary;
} tsi;

uint16_t BankOf(unsigned shelf) { return shelf == tsi.ActualNumberOfShelfs ? kLastShelfBank : shelf - 1; }

uint16_t ChannelOf(TsiAddress address) {
  return address.bank << TSI_BANK_SHIFT | (address.slot & TSI_SLOT_MASK);
}

// Both the index of a slot's register in the secondary TSI, and the value that makes another slot hear it.
uint32_t CodeOf(uint16_t slot) { return 2 * slot + 1; }

void WriteTsiRecord(uint32_t index, uint32_t value) {
  tsi.secondary.WriteRecord(sec_tsi_record{.value = value, .index = index});
}

void SetPrimary(TsiAddress listener, TsiAddress source) {
  tsi_connection connection{.source = ChannelOf(source), .destination = ChannelOf(listener)};
  tsi.primary.IoctlWith(SET_PRI_TSI, connection);
}

platform::Device& SwitchingDevice() { return tsi.link_board ? tsi.primary : tsi.secondary; }

// With a link board, the secondary TSI only passes the backplane's slots to and from it.
void PassSlotsToLinkBoard() {
  for (uint16_t slot = 0; slot < kSlotsOfLink; ++slot) {
    WriteTsiRecord(kFirstLinkRegister + slot, CodeOf(slot));
    WriteTsiRecord(CodeOf(slot), kFirstLinkRegister + slot);
    WriteTsiRecord(2 * slot, SEC_TSI_MUTE);
  }
}

// The master does all the switching.
void PassSlotsToMaster(uint16_t own_bank) {
  for (uint16_t slot = 0; slot < kSlotsOfSwitch; ++slot) {
    SetPrimary({own_bank, slot}, {kMasterBank, slot});
    SetPrimary({kMasterBank, slot}, {own_bank, slot});
  }
}

}  // namespace

void SetNumberOfShelves(uint8_t shelves) { tsi.ActualNumberOfShelfs = shelves; }

std::optional<TsiAddress> AddressOfLid(TsiLid lid) {
  if (lid == kNoTsiLid) return std::nullopt;
  const uint8_t shelf = lid >> 24;
  const uint8_t card = lid >> 16;
  const uint16_t channel = lid;
  const uint16_t slot = ((card != 0 ? card : kCpuBoardCard) - 1) * kChannelsPerCard + channel;
  return TsiAddress{BankOf(shelf), slot};
}

std::optional<TsiAddress> AddressOfHandset(RfpNo rfp, uint8_t channel, TsiLid lid) {
  if (rfp >= kWiredRfpCount) return AddressOfLid(lid);
  const uint16_t slot = rfp % kRfpsPerShelf * kChannelsPerRfp + channel;
  return TsiAddress{BankOf(rfp / kRfpsPerShelf + 1), slot};
}

void InitTsi(uint8_t shelf, bool last_in_link) {
  CloseTsiDevices();
  tsi.link_board = !platform::AttributeExists(NOLINK_ATTRIBUTE);
  tsi.secondary = platform::Device::Open(SEC_TSI_NODE, O_RDWR);
  if (!tsi.secondary) return LogMessage(kLogInfo, "Opening file for sec_tsi_fd failed\n");
  if (!tsi.link_board) {
    for (uint16_t slot = 0; slot < kSlotsOfSwitch; ++slot) WriteTsiRecord(CodeOf(slot), SEC_TSI_MUTE);
    return;
  }

  tsi.primary = platform::Device::Open(SERDES_TSI_NODE, O_RDWR);
  if (!tsi.primary) return LogMessage(kLogInfo, "Opening file for SerDes TSI failed\n");
  tsi.primary.Ioctl(TSI_INIT);
  PassSlotsToLinkBoard();

  // Only the master is told the number of shelves.
  if (shelf != kMasterShelf) PassSlotsToMaster(last_in_link ? kLastShelfBank : BankOf(shelf));
}

void CloseTsiDevices() {
  tsi.primary.Close();
  tsi.secondary.Close();
}

void MuteTsiSlot(TsiAddress address) {
  if (!tsi.link_board) return WriteTsiRecord(CodeOf(address.slot), SEC_TSI_MUTE);
  uint16_t channel = ChannelOf(address);
  tsi.primary.IoctlWith(MUTE_PRI_TSI, channel);
}

void ConnectOneWay(TsiAddress listener, TsiAddress source) {
  if (tsi.link_board) return SetPrimary(listener, source);
  WriteTsiRecord(CodeOf(listener.slot), CodeOf(source.slot));
}

void ConnectBothWays(TsiAddress a, TsiAddress b) {
  a.slot %= kSlotsOfSwitch;
  b.slot %= kSlotsOfSwitch;
  ConnectOneWay(a, b);
  ConnectOneWay(b, a);
}

bool StartHandoverDetection(uint16_t type, TsiAddress current, TsiAddress next, TsiAddress other) {
  tsi_handover handover{
      .type = type, .mute = ChannelOf(current), .first = ChannelOf(next), .second = ChannelOf(other)};
  return SwitchingDevice().IoctlWith(MUTE_DETECT_START, handover) >= 0;
}

void EndHandoverDetection(TsiAddress next, bool proceed) {
  uint16_t channel = ChannelOf(next);
  SwitchingDevice().IoctlWith(proceed ? TSI_HANDOVER_PROCEED : MUTE_DETECT_STOP, channel);
}

}  // namespace timeslot
