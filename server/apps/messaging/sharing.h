// Handset sharing inside the messaging service: the dialogue by which a shared handset logs on to a shared
// line, and the timers that log it off again. The database keeps who is on which line; this keeps the rest.
#pragma once

#include <optional>
#include <string_view>

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"

namespace app_ss {

// What the messaging service was doing when it asked; it does not change what happens.
enum class HsDialogueEvent : uint8_t {
  kReleased = 3,  // the handset's dialogue ended
  kEnterKey = 4,
  kTextAnswer = 5,  // in a dialogue towards the handset
  kTextInDialogue = 6,
  kStandbyTextCfm = 7,
  kPromptTimer = 6,
  kCloseTimer = 15,
};

// Reads the settings and follows the "Handset_sharing.*" keys.
void hs_sharing_init();
void hs_sharing_config_changed(std::string_view key, std::string_view value);

// The handset answered, or its dialogue ended. `text` is what it entered, or null. True when the answer was
// taken here and goes no further.
bool hs_sharing_dialogue(Ppid ppid, std::optional<std::string_view> text, HsDialogueEvent event);

// The expiry of one of the timers here.
void hs_sharing_timer(const Signal& signal);

}  // namespace app_ss
