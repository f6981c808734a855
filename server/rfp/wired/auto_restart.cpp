// The wired RFPs' automatic restart. Method B restarts them at a fixed time, one RFP of each shelf every 10
// s, and waits a while for a call to end; method C restarts an RFP after so many hours without calls.
#include <algorithm>
#include <ctime>

#include "lib/qsf/file.h"
#include "proto/signal/rfp_process.h"
#include "server/admin/admin.h"
#include "server/core/trace.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr std::chrono::milliseconds kFirstCheckB = 600000ms;
constexpr std::chrono::milliseconds kCheckBAgain = 45000ms;
constexpr std::chrono::milliseconds kCheckBAfterItsMinute = 300000ms;
constexpr std::chrono::milliseconds kFirstPassB = 45000ms;
constexpr std::chrono::milliseconds kNextPassB = 10000ms;
constexpr std::chrono::milliseconds kFirstCheckC = 300000ms;
constexpr std::chrono::milliseconds kCheckC = 120000ms;
constexpr uint16_t kPeriodsPerHour = 30;  // of two minutes
// 2184 x 30 + 15 periods is the most that a 16-bit countdown holds.
constexpr uint16_t kMostHours = 2184;
constexpr uint16_t kPassesThatWaitForACall = 270;

struct AutoReset {
  RfpAutoResetB b;
  RfpAutoResetC c;
  std::array<uint8_t, kRfpCount> idle{};
  std::array<uint16_t, kWiredRfpCount> countdown{};
  std::array<uint8_t, kWiredRfpCount> marks{};
  uint16_t pass = 0;
  Timer check_b;
  Timer pass_b;
  Timer check_c;
} state;

template <wire::Layout Record>
bool Load(const char* path, Record& record) {
  const auto text = ReadFile(path);
  if (!text || text->size() < sizeof(Record)) return false;
  wire::CopyBytes(wire::AsBytes(*text), wire::MutableBytesOf(record));
  return true;
}

template <wire::Layout Record>
bool Save(const char* path, const Record& record) {
  return ReplaceFile(path, wire::AsText(wire::BytesOf(record)));
}

bool Triggers(const std::tm& now) {
  const RfpAutoResetB& b = state.b;
  if (!b.enabled || now.tm_hour != b.hour || now.tm_min != b.minute) return false;
  switch (b.period) {
    case RfpAutoResetB::kDaily: return true;
    case RfpAutoResetB::kWeekly: return now.tm_wday == b.weekday;
    case RfpAutoResetB::kMonthly: return now.tm_mday == b.day_of_month;
    default: return false;
  }
}

std::tm LocalTime() {
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(GetTime()).count();
  std::tm now{};
  localtime_r(&seconds, &now);
  return now;
}

void StartRunB() {
  if (!state.pass_b) state.pass_b = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kAutoResetPassTimer);
  StartTimer(state.pass_b, kFirstPassB);
  state.pass = 0;
  if (state.b.all) {
    state.marks.fill(1);
    return TracePrint(2, " ", "Going to auto reset all RFPs on system \n");
  }
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) state.marks[rfp] = state.b.selected[rfp] != 0;
  TracePrint(2, " ",
             state.b.period == RfpAutoResetB::kMonthly ? "Going to auto reset some RFP on system \n"
                                                       : "Going to auto reset some RFPs on system \n");
}

// The console stores any 16-bit number and a damaged file may give one. A countdown of more than 2184 hours
// would wrap to a few minutes, so more counts as the longest. No hours is left as it is: such an RFP is
// restarted at its first count to 0, and the next step wraps its countdown to 65535 periods.
uint16_t CountedHours(uint16_t hours) { return std::min(hours, kMostHours); }

uint16_t Hours() { return CountedHours(state.c.hours); }

}  // namespace

void StartRfpAutoReset() {
  if (LoadRfpAutoResetConfig()) {
    if (state.b.enabled) TracePrint(0, " ", "RFP restart method B (at fix time) enabled\n");
    if (state.c.enabled) TracePrint(0, " ", "RFP restart method C (idle time) enabled\n");
  } else {
    SetRfpAutoResetDefaults();
    SaveRfpAutoResetConfig();
  }
  state.idle.fill(1);
  SetRfpAutoResetCountdowns(Hours());
  state.check_b = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kAutoResetCheckTimer);
  StartTimer(state.check_b, kFirstCheckB);
  state.check_c = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kIdleCheckTimer);
  StartTimer(state.check_c, kFirstCheckC);
}

bool IsRfpAutoResetRunning() { return state.check_b && state.check_c; }

void RfpAutoResetCheckB() {
  const std::tm now = LocalTime();
  StartTimer(state.check_b, now.tm_min == state.b.minute ? kCheckBAfterItsMinute : kCheckBAgain);
  if (Triggers(now)) StartRunB();
}

// At most one RFP of each shelf a pass; one that carries a call may wait for 270 passes.
void RfpAutoResetRoundB() {
  ++state.pass;
  bool restarted_or_waiting = false;
  for (RfpNo shelf_first = 0; shelf_first < kWiredRfpCount; shelf_first += kRfpPortsPerShelf) {
    for (RfpNo rfp = shelf_first; rfp < shelf_first + kRfpPortsPerShelf; ++rfp) {
      if (!state.marks[rfp]) continue;
      if (GetLineRfpState(rfp) != kRfpUp) {
        state.marks[rfp] = 0;
        continue;
      }
      restarted_or_waiting = true;
      if (state.idle[rfp] == 0 && state.pass <= kPassesThatWaitForACall) continue;
      SendRfpResetReq(rfp);
      state.marks[rfp] = 0;
      TracePrint(2, "r", rfp, "Reset of RFP %d (0x02%X) request by auto reset timer\n", rfp, rfp);
      break;
    }
  }
  if (!restarted_or_waiting) {
    DeleteTimer(state.pass_b);
    return TracePrint(2, " ", "All RFPs request to reset by timer have been power cycled\n");
  }
  StartTimer(state.pass_b, kNextPassB);
}

void RfpAutoResetCheckC() {
  StartTimer(state.check_c, kCheckC);
  if (!state.c.enabled) return;
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    if (!state.c.all && !state.c.selected[rfp]) continue;
    if (--state.countdown[rfp] != 0) continue;
    state.countdown[rfp] = static_cast<uint16_t>(Hours() * kPeriodsPerHour);
    if (GetLineRfpState(rfp) != kRfpUp) continue;
    SendRfpResetReq(rfp);
    TracePrint(2, "r", rfp, "Reset of RFP %d (0x02%X), RFPResetReq requested after %d hours without calls\n",
               rfp, rfp, Hours());
  }
}

}  // namespace wired

bool LoadRfpAutoResetConfig() {
  using wired::state;
  return wired::Load(kRfpAutoResetCPath, state.c) && wired::Load(kRfpAutoResetBPath, state.b);
}

bool SaveRfpAutoResetConfig() {
  using wired::state;
  return wired::Save(kRfpAutoResetCPath, state.c) && wired::Save(kRfpAutoResetBPath, state.b);
}

void SetRfpAutoResetDefaults() {
  wired::state.b = {};
  wired::state.c = {};
}

RfpAutoResetB& GetRfpAutoResetB() { return wired::state.b; }
RfpAutoResetC& GetRfpAutoResetC() { return wired::state.c; }

void SetRfpAutoResetCountdowns(uint16_t hours) {
  const uint16_t counted = wired::CountedHours(hours);
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp)
    wired::state.countdown[rfp] = static_cast<uint16_t>(counted * wired::kPeriodsPerHour + rfp % 16);
}

void NoteRfpCallActive(RfpNo rfp, const Pmid& pmid) {
  if (rfp >= kRfpCount) return LogMessage(kLogInfo, "%s - Invalid rfp: %d", "NoteRfpCallActive", rfp);
  wired::state.idle[rfp] = 0;
  if (rfp < kWiredRfpCount)
    wired::state.countdown[rfp] = static_cast<uint16_t>(wired::Hours() * wired::kPeriodsPerHour);
  TracePrint(5, "r", rfp, "RFP %d (0x%03X) has a call (pmid %X%02X%02X)\n", rfp, rfp, pmid[0], pmid[1],
             pmid[2]);
}

void NoteRfpIdle(RfpNo rfp) {
  if (rfp >= kRfpCount) return LogMessage(kLogInfo, "%s - Invalid rfp: %d", "NoteRfpIdle", rfp);
  wired::state.idle[rfp] = 1;
  TracePrint(5, "r", rfp, "RFP %d (0x%03X) is idle\n", rfp, rfp);
}
