// The messaging service's switches, which the trace facility and the engineering console turn.
#pragma once

namespace app_ss {

struct SsSwitches {
  bool trace = false;
  bool nvm_trace = false;  // the console's handset test mode
  bool css_trace = false;
  bool pause_characters = false;  // in senders: S, P and the comma pause, W pauses three times
};

SsSwitches& Switches();

}  // namespace app_ss
