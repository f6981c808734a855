// The call settings that call control keeps at hand. The system options process calls the setters when the
// keys change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What an analog line must dial first to get an outside line.
std::string get_outgoing_line_prefix();                  // from the key
void set_outgoing_line_prefix(std::string_view prefix);  // the key and the copy
void init_outgoing_line_prefix();                        // the copy, from the key

// With the exchange's ringing a handset follows the cadence of its analog line; with the station's it rings
// in its own.
inline constexpr uint8_t kRingingStation = 0;
inline constexpr uint8_t kRingingExchange = 1;
uint8_t get_ringing_mode();
void set_ringing_mode(uint8_t mode);     // the copy only
void store_ringing_mode(bool exchange);  // the key only

// In units of 10 ms.
uint8_t get_min_ringing_time();
void set_min_ringing_time(uint8_t time);  // the copy only

bool GetNgCallControl();
bool GetAlwaysOnHookOnBusyTone();
