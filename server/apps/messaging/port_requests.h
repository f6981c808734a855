// Requests of the messaging ports (APP_SS_PRIMITIVE): what each does in each state of the dialogue.
#pragma once

#include "server/apps/messaging/instance.h"

namespace app_ss {

void SsHandleSsSignal(const Signal& signal);

// Pause characters in a sender, unless it is a SIP address. `expand` turns a W into three pauses.
std::string ConvertPauseCharacters(std::string_view sender, bool expand);

}  // namespace app_ss
