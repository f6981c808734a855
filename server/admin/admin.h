// What the rest of the server calls in system administration.
#pragma once

#include "proto/signal/identities.h"

// Records the reason and arranges the reboot. It returns at once.
void RequestSystemRestart(std::string_view reason);

// 1 until the chain of shelves is known.
int GetActualNumberOfShelfs();

// Of a wired RFP: 0 down, 1 up, 2 powered down for bad data, 3 disabled, 4 second pair of another RFP.
uint8_t GetLineRfpState(RfpNo rfp);

// Sends an analog line its configuration, with the gains of its user.
void SendAbChannelConfig(uint8_t shelf, uint8_t slot, uint8_t channel);
