// The call settings that call control keeps at hand.
#pragma once

#include <cstdint>
#include <string_view>

// The system options process calls these when the keys change.
void set_ringing_mode(std::string_view mode);
void set_min_ringing_time(uint8_t time);
void init_outgoing_line_prefix();
