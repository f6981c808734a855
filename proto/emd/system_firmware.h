// The SystemOptionsEvent messages that load and burn the system firmware.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent FIRMWARE_START_REQ    = 0x2C;  // empty; a new image follows
inline constexpr EmdSubEvent FIRMWARE_PACKET_CFM   = 0x62;  // u8 0 accepted, 1 checksum error, 2 other part
inline constexpr EmdSubEvent FIRMWARE_PACKET_REQ   = 0x63;  // u8 sum of the data bytes, up to 1000 of them;
                                                            // the end is the single byte 0
inline constexpr EmdSubEvent FIRMWARE_BURN_REQ     = 0x68;  // u8 sum of all data
inline constexpr EmdSubEvent FIRMWARE_PROGRESS_IND = 0xD3;  // u8 shelf, u8 status, u8 percent, text
// clang-format on
