// The counters that interface processes report to the server's statistics process, which keeps the latest of
// each originating shelf.
#pragma once

#include "proto/signal/ids.h"

struct ShelfLinkCounters {
  be32 token_thousands;
  be32 dle_errors;
  be32 stx_errors;
  be32 etx_errors;
  be32 token_restarts;
  be32 checksum_errors;
  be32 signals_received;
  be32 frames_written;
  be32 length_errors;
  be32 signals_for_own_shelf;
  be32 idle_token_thousands;
  be16 token_units;
  be16 idle_token_units;
  be32 resynchronisations;
  be16 role_errors;
  be16 eiarow_count;
  be16 uiarow_count;
  Spare<2> spare;
};

struct ShelfLinkStatisticsInd {
  static constexpr Event kEvent = STATISTICS_PRIM;
  static constexpr SubEvent kSubEvent = 8;

  SignalHeader header;
  ShelfLinkCounters counters;
};
static_assert(sizeof(ShelfLinkStatisticsInd) == 96);

struct TapCounters {
  be32 received;
  be32 acknowledged;
  be32 not_acknowledged;
  be32 sent_to_dect;
  be32 sent_as_clms;
  be32 normal_releases;
  be32 timeout_releases;
  be32 busy_releases;
  be32 unknown_reason_releases;
  be32 out_of_range_releases;
  be32 detached_releases;
  be32 unknown_user_releases;
  be32 no_reason_releases;
  be32 no_handset_releases;
  be32 removed_from_queue;
};

struct TapStatisticsInd {
  static constexpr Event kEvent = STATISTICS_PRIM;
  static constexpr SubEvent kSubEvent = 10;

  SignalHeader header;
  TapCounters counters;
};
static_assert(sizeof(TapStatisticsInd) == 96);

// From the statistics to the system control manager: every channel of a wired RFP has just been taken.
struct RfpBusyInd {
  static constexpr Event kEvent = RFP_MANAGE_PRIMITIVE;
  static constexpr SubEvent kSubEvent = 70;

  SignalHeader header;
  be16 rfp;
};
static_assert(sizeof(RfpBusyInd) == 38);
