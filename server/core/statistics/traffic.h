// Traffic by the quarter of an hour, local time: one table for the day and one for the week.
#pragma once

#include <array>
#include <chrono>

#include "proto/emd/statistics.h"

namespace core {

class Traffic {
 public:
  // In the order in which they are reported.
  enum Counter {
    kIncomingVoice,
    kOutgoingVoice,
    kMaxSimultaneousVoice,
    kIncomingMsf,
    kOutgoingMsf,
    kNotFound,
    kNotAnswering,
    kDropped,
    kAnsweredElsewhere,
    kTrafficSeconds,  // of radio connections
    kCounterCount,
  };
  using Counters = std::array<uint32_t, kCounterCount>;

  // One quarter of the day or the week. The quarter that is running counts as included.
  struct Quarter {
    Counters latest{};
    uint32_t times_included = 0;
    Counters total{};

    // The average, in hundredths.
    uint32_t Erlang() const;
  };

  Traffic();

  void Count(Counter counter);
  void SetVoiceCalls(uint32_t calls);
  void AddConnections(int change);
  void Reset();

  const Quarter& OfDay(size_t quarter);
  const Quarter& OfWeek(size_t day, size_t quarter);

 private:
  // No timer turns the quarters: the time since the last use is shared out over them at the next.
  void CatchUp();
  void Enter(int64_t quarter_since_1970);
  void Add(Counter counter, uint32_t amount);
  void NoteVoiceCalls();

  std::array<Quarter, kQuartersPerDay> day_;
  std::array<Quarter, kDaysPerWeek * kQuartersPerDay> week_;
  std::array<Quarter*, 2> running_{};  // in each table
  int64_t running_since_1970_ = -1;

  uint32_t voice_calls_ = 0;
  int connections_ = 0;
  std::chrono::milliseconds caught_up_;     // monotonic
  std::chrono::milliseconds uncounted_{0};  // connection time below a second
};

}  // namespace core
