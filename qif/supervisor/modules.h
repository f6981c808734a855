// The interface processes of the shelf: their start, their supervision and their end.
#pragma once

#include "proto/card.h"

namespace supervisor {

enum class Module : uint8_t { kSio, kAnalog, kBif, kLink, kScm, kLinkII, kFileGen, kTap, kTsi, kMr };

enum SupervisorTimerId : uint8_t { kReapingTimer = 10, kSupervisionTimer = 11 };

// One that serves no card.
void StartModule(Module module);

// Each reports the card to the server. Its process starts with the first card that it serves, and is stopped
// with the last.
void AddCard(Module module, const CardRecord& card);
void RemoveCard(Module module, const CardRecord& card);

void StartSupervision();
void OnSupervisionTimer();
void OnReapingTimer();

// By name, so that those of an earlier run go too, and last of all this program.
void KillAllModules();

}  // namespace supervisor
