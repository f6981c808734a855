// The time-slot interchange of the shelf: the primary one where a link board is mounted, else the secondary
// one, which knows no banks.
#pragma once

#include <optional>

#include "proto/signal/tsi.h"

namespace timeslot {

// A bank is one shelf's share of the time slots.
struct TsiAddress {
  uint16_t bank;
  uint16_t slot;
};

void SetNumberOfShelves(uint8_t shelves);

// Nothing for kNoTsiLid.
std::optional<TsiAddress> AddressOfLid(TsiLid lid);

// The channel of a wired RFP or, for any other RFP number, the LID.
std::optional<TsiAddress> AddressOfHandset(RfpNo rfp, uint8_t channel, TsiLid lid);

// Opens the devices anew and puts the switch into its idle state.
void InitTsi(uint8_t shelf, bool last_in_link);
void CloseTsiDevices();

// A device that fails these is not reported: there is nobody who could do anything about it.
void MuteTsiSlot(TsiAddress address);
void ConnectOneWay(TsiAddress listener, TsiAddress source);
void ConnectBothWays(TsiAddress a, TsiAddress b);

// `next` hears `other` at once, and `other` is moved from `current` to `next` when that carries a signal.
bool StartHandoverDetection(uint16_t type, TsiAddress current, TsiAddress next, TsiAddress other);
void EndHandoverDetection(TsiAddress next, bool proceed);

}  // namespace timeslot
