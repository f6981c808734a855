// The keys of a SIP call. SIP knows no dialling pause, so the digits behind one are kept back for a second.
#pragma once

#include "server/apps/call/state_table.h"

namespace app_cc::sip_line {

inline constexpr uint8_t DIGIT_PAUSE_TIMER = 1;

Handler cc_info_waitout_iwu_sip;  // the called number
Handler cc_info_waitinc_iwu_sip;  // keys during a call
Handler RestoreCCInfoSignal;      // the pause is over

void StartDigitPauseTimer(Call& call);

}  // namespace app_cc::sip_line
