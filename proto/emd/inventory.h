// The EMD messages of the system control manager: shelves and cards, and the analog cards' settings.
#pragma once

#include "proto/emd/emd.h"

// clang-format off

// SystemOptionsEvent. The answer is the subevent plus one.
inline constexpr EmdSubEvent SYSTEM_SOFTWARE_REQ = 0x32;  // one answer for each shelf
inline constexpr EmdSubEvent PRODUCTION_TIME_REQ = 0x7E;  // {shelf}
inline constexpr EmdSubEvent HARDWARE_CONFIG_REQ = 0x82;  // one answer for each shelf
inline constexpr EmdSubEvent SERIAL_NUMBERS_REQ  = 0xFA;  // {shelf}

// These two it passes on, to the system options process or the report generator.
inline constexpr EmdSubEvent FILE_DOWNLOAD_REQ = 0xA0;
inline constexpr EmdSubEvent FILE_DATA_RES = 0xA5;

// The software answer always carries all five texts, in this order; a bit says that its text is not empty.
inline constexpr uint16_t kHasSoftwarePartNumber = 0x0001;
inline constexpr uint16_t kHasSoftwarePcs        = 0x0002;
inline constexpr uint16_t kHasSystemAri          = 0x0020;
inline constexpr uint16_t kHasShelfAri           = 0x0040;
inline constexpr uint16_t kHasBuildTime          = 0x0200;

// CardConfigurationEvent. Each begins {shelf, slot, unused}; in a write or reset, 0 means all.
inline constexpr EmdSubEvent CARD_CONFIG_READ_REQ  = 0x20;
inline constexpr EmdSubEvent CARD_CONFIG_WRITE_REQ = 0x21;
inline constexpr EmdSubEvent CARD_CONFIG_CFM       = 0x22;
inline constexpr EmdSubEvent CARD_CONFIG_RESET_REQ = 0x23;

// GainSettingEvent.
inline constexpr EmdSubEvent SYSTEM_GAIN_READ_REQ = 0x20;
inline constexpr EmdSubEvent SYSTEM_GAIN_CFM      = 0x22;
inline constexpr EmdSubEvent CARD_GAIN_READ_REQ   = 0x24;
inline constexpr EmdSubEvent CARD_GAIN_WRITE_REQ  = 0x25;
inline constexpr EmdSubEvent CARD_GAIN_CFM        = 0x26;
inline constexpr EmdSubEvent CARD_GAIN_RESET_REQ  = 0x2E;
inline constexpr EmdSubEvent CARD_GAIN_RESET_CFM  = 0x2F;

// clang-format on
