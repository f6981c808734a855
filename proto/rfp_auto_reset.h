// The two settings of the wired RFPs' automatic restart, each stored as it stands in a file of its own.
#pragma once

#include "lib/wire/fields.h"
#include "proto/signal/identities.h"

inline constexpr char kRfpAutoResetBPath[] = "/bp_data/config/rfp_auto_reset_b.dat";
inline constexpr char kRfpAutoResetCPath[] = "/bp_data/config/rfp_auto_reset_c.dat";

// At a fixed time.
struct RfpAutoResetB {
  enum Period : uint8_t { kDaily = 1, kWeekly = 2, kMonthly = 3 };

  uint8_t enabled = 0;
  uint8_t all = 0;  // else the selected ones
  uint8_t minute = 1;
  uint8_t hour = 1;
  uint8_t day_of_month = 1;
  uint8_t weekday = 1;  // 0 is Sunday
  uint8_t period = kDaily;
  Octets<kWiredRfpCount> selected{};
};
static_assert(sizeof(RfpAutoResetB) == 519);

// After hours without calls.
struct RfpAutoResetC {
  uint8_t enabled = 0;
  Spare<1> spare1{};
  be16 hours = 144;
  uint8_t all = 0;
  Octets<kWiredRfpCount> selected{};
  Spare<1> spare2{};
};
static_assert(sizeof(RfpAutoResetC) == 518);
