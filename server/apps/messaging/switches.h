// The messaging service's process-wide settings and switches. The engineering console turns the switches;
// the rest comes from the configuration at start-up. The messaging trace switch is the trace facility's.
#pragma once

#include <array>
#include <string>

#include "lib/qsf/config.h"

namespace app_ss {

struct SsSwitches {
  bool nvm_trace = false;  // the console's handset test mode
  bool css_trace = false;
  bool location = false;            // the handsets' reports of the base stations they hear are traced
  bool oem_trace = false;           // the partner handsets' special elements are traced
  bool pause_characters = true;     // in senders: S, P and the comma pause, W pauses three times
  bool fast_release = false;        // a handset's status report ends its dialogue at once
  bool collection_disabled = true;  // of the handsets' broadcast-group numbers
  std::array<bool, 10> long_press{true, true, true, true, true, true, true, true, true, true};
  std::string message_protocol;  // of the serial messaging interface
  ConfigSubscription msf_keys;
};

SsSwitches& Switches();

// Reads the settings and follows the "msf.*" keys.
void ReadSsSettings();

}  // namespace app_ss
