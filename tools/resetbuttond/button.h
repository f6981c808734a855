// What the front-panel button does: a short press reboots, a hold of 5 to 10 seconds restores the access and
// network settings and reboots, a longer hold cancels.
#pragma once

#include <chrono>
#include <optional>

#include "lib/qsf/timer.h"

namespace resetbutton {

enum class ButtonEvent { kPressed, kReleased, kTimeout };
enum class ButtonState { kIdle, kWaitReset, kWaitDefault, kFinished };

// How long to wait for the next event; nothing is for ever.
using ArmedTime = std::optional<std::chrono::milliseconds>;

struct Button {
  ButtonState state = ButtonState::kIdle;
  ArmedTime armed;
  Timer timeout;  // gives the Timeout event
};

// Prints the event line, moves on and acts.
void HandleButtonEvent(Button& button, ButtonEvent event);

// Starts the armed time afresh, as every wait does, also after an event that is skipped.
void Rearm(Button& button);

}  // namespace resetbutton
