// The one record of the trace facility.
#pragma once

#include <bitset>
#include <span>
#include <unordered_set>

#include "proto/signal/identities.h"
#include "server/core/trace/buffer.h"

namespace core {

inline constexpr uint8_t kTraceLevelMask = 0x0F;
inline constexpr uint8_t kTraceFlagsMask = 0xE0;

inline constexpr int kTraceAbnormal = 2;
inline constexpr int kTraceCalls = 3;
inline constexpr int kTraceSip = 4;
inline constexpr int kTraceDebug = 5;

// Each set names what is to be shown; an empty one hides nothing.
struct TraceFilters {
  std::unordered_set<uint32_t> ppids;
  std::unordered_set<uint32_t> lines;
  std::unordered_set<uint32_t> rfps;

  // A line is hidden when some of its keys are of a filtered kind and none of them is named.
  bool Pass(std::string_view keys, std::span<const uint32_t> values) const;
};

struct TraceState {
  static constexpr size_t kStartUpLines = 1000;
  static constexpr size_t kRingLines = 4000;

  uint8_t level = 0;
  uint8_t flags = 0;
  bool msf_trace = false;
  bool serving_clients = false;  // while the trace process runs
  TraceFilters filters;
  std::bitset<kRfpCount> rfps_up;

  TraceBuffer start_up{kStartUpLines, TraceBuffer::WhenFull::kKeepOldest};
  TraceBuffer abnormal{kRingLines, TraceBuffer::WhenFull::kKeepNewest};
  TraceBuffer calls{kRingLines, TraceBuffer::WhenFull::kKeepNewest};
  TraceBuffer debug{kRingLines, TraceBuffer::WhenFull::kKeepNewest};
};

TraceState& trace();

}  // namespace core
