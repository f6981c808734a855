// The requests of StatisticEvent. An answer's subevent is its request's plus one.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent STAT_RFP_req               = 0x20;  // {le16 RFP}
inline constexpr EmdSubEvent STAT_PP_req                = 0x22;  // {le16 PPID}
inline constexpr EmdSubEvent STAT_SYSTEM_req            = 0x24;
inline constexpr EmdSubEvent STAT_ABNORMAL_RELEASES_req = 0x26;  // one or more answers
inline constexpr EmdSubEvent STAT_ACTIVE_CALLS_req      = 0x28;  // one or more answers
inline constexpr EmdSubEvent STAT_RESET_req             = 0x2A;
inline constexpr EmdSubEvent STAT_RFP_EXTENDED_req      = 0x30;  // {le16 RFP}
inline constexpr EmdSubEvent STAT_MEDIA_RESOURCES_req   = 0x32;
inline constexpr EmdSubEvent STAT_RELEASE_REASONS_req   = 0x34;
inline constexpr EmdSubEvent STAT_MSF_req               = 0x36;
inline constexpr EmdSubEvent STAT_PAGE_TIMES_req        = 0x38;
inline constexpr EmdSubEvent STAT_PERIOD_req            = 0x3A;  // answered with the two time texts alone
inline constexpr EmdSubEvent STAT_TRAFFIC_req           = 0x3C;  // {u8 table, u8 day, u8 quarter}
inline constexpr EmdSubEvent STAT_ERLANG_req            = 0x3E;  // seven answers, Sunday first
inline constexpr EmdSubEvent STAT_RFP_EXTRA_req         = 0x40;  // {le16 RFP}
inline constexpr EmdSubEvent STAT_FROM_PP_req           = 0x42;  // {le16 PPID}
inline constexpr EmdSubEvent STAT_PP_BLOCK_req          = 0x44;  // {le16 first PPID}
inline constexpr EmdSubEvent STAT_FROM_PP_BLOCK_req     = 0x46;  // {le16 first PPID}
inline constexpr EmdSubEvent STAT_CALL_ISSUES_req       = 0xEE;  // written to the trace, not answered
inline constexpr EmdSubEvent STAT_SHELF_LINK_req        = 0xF0;  // {u8 shelf}; {u8 shelf, ShelfLinkCounters}
inline constexpr EmdSubEvent STAT_TAP_req               = 0xF2;  // {u8 shelf}; {u8 shelf, TapCounters}
// clang-format on

inline constexpr uint8_t kTrafficDayTable = 2;
inline constexpr uint8_t kTrafficWeekTable = 3;
inline constexpr uint8_t kDaysPerWeek = 7;
inline constexpr uint8_t kQuartersPerDay = 96;
