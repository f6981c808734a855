// The SystemOptionsEvent messages of the system options process.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent GENERAL_SETTINGS_WRITE_REQ = 0x86;  // {shelf, card, 22 texts}
inline constexpr EmdSubEvent GENERAL_SETTINGS_WRITE_CFM = 0x87;  // {shelf, card, result}
inline constexpr EmdSubEvent GENERAL_SETTINGS_READ_REQ  = 0x88;  // {shelf, card}
inline constexpr EmdSubEvent GENERAL_SETTINGS_READ_CFM  = 0x89;  // {shelf, card, status, 23 texts}
// clang-format on
