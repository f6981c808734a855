// The frequency band and time slot that every wired RFP keeps in its memory, read when it comes up: one RFP
// at a time, the others queued, with up to four retries 2 s apart while RFP management is busy with it.
#include <deque>

#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr std::chrono::milliseconds kRetryDelay = 2000ms;
constexpr uint8_t kMaxRetries = 4;
constexpr int kReadBusy = 4;  // RFP management has a read of this RFP under way

enum CfgState : uint8_t { kIdle = 0, kActiv = 1, kWaiting = 2 };
enum CfgStep : uint32_t { kNoStep = 0, kReadingBand = 1, kReadingTimeslot = 2 };

struct Entry {
  bool valid = false;
  bool active = false;
  uint32_t step = kNoStep;
  uint8_t band = 0;
  uint8_t timeslot = 0;
};

struct ConfigRead {
  std::array<Entry, kWiredRfpCount> entries{};
  std::deque<RfpNo> queue;
  CfgState state = kIdle;
  int current = -1;
  Timer retry;
  bool retry_pending = false;
  uint8_t retries = 0;
} cfg;

const char* StateName(uint8_t state) {
  constexpr const char* kNames[] = {"Idle", "Activ", "Waiting"};
  return state < std::size(kNames) ? kNames[state] : "Unknown State";
}

const char* EventName(uint8_t event) {
  constexpr const char* kNames[] = {"Up",           "Down",          "Freq band",        "Timeslot",
                                    "Read Timeout", "Retry Timeout", "Timeslot changed", "Freq band changed",
                                    "no instance"};
  return event < std::size(kNames) ? kNames[event] : "Unknown Event";
}

void Clear(Entry& entry) {
  entry.valid = false;
  entry.step = kNoStep;
  entry.band = 0;
  entry.timeslot = 0;
}

void StartRetry(RfpNo rfp) {
  cfg.retry_pending = true;
  ++cfg.retries;
  StartRfpCfgRetryTimer(cfg.retry, kRetryDelay, rfp);
  cfg.state = kWaiting;
}

// True when a read of the RFP is outstanding.
bool DoNextAction(RfpNo rfp) {
  Entry& entry = cfg.entries[rfp];
  if (cfg.retry_pending) {
    cfg.retry_pending = false;
  } else {
    cfg.retries = 0;
    ++entry.step;
  }
  if (entry.step > kReadingTimeslot) {
    entry.valid = true;
    return false;
  }
  if (!entry.active) return false;
  cfg.current = rfp;
  int answer = -1;
  if (entry.step == kReadingBand) {
    answer = ReadRfpFreqBand(rfp);
  } else if (entry.step == kReadingTimeslot) {
    answer = ReadRfpTimeslot(rfp);
  } else {
    LogMessage(kLogWarning, "%s - Unexpected RfpCfg Action: %d", "DoNextAction", entry.step);
  }
  if (answer == 0) {
    cfg.state = kActiv;
    return true;
  }
  if (answer == kReadBusy && cfg.retries < kMaxRetries) {
    StartRetry(rfp);
    return true;
  }
  LogMessage(kLogError, "Rfp cfg failed %d", answer);
  return false;
}

void ReadNextQueuedRfpCfg() {
  cfg.retry_pending = false;
  cfg.retries = 0;
  while (!cfg.queue.empty()) {
    const RfpNo rfp = cfg.queue.front();
    cfg.queue.pop_front();
    if (DoNextAction(rfp)) return;
  }
  cfg.current = -1;
  cfg.state = kIdle;
}

void OnUp(RfpNo rfp, bool now) {
  Clear(cfg.entries[rfp]);
  cfg.entries[rfp].active = true;
  if (now) {
    if (!DoNextAction(rfp)) ReadNextQueuedRfpCfg();
    return;
  }
  cfg.queue.push_back(rfp);
}

void OnDown(RfpNo rfp) {
  cfg.entries[rfp].active = false;
  cfg.entries[rfp].valid = false;
}

void Unexpected(uint8_t event, RfpNo rfp) {
  LogMessage(kLogError, "Receive event(%s) from unexpected Rfpno: %d (%d) in state %s", EventName(event), rfp,
             cfg.current, StateName(cfg.state));
}

void HandleStateActiv(uint8_t event, RfpNo rfp, ByteView data) {
  const bool current = cfg.current == rfp;
  switch (event) {
    case kCfgUp: return OnUp(rfp, false);
    case kCfgDown:
      OnDown(rfp);
      if (current) ReadNextQueuedRfpCfg();
      return;
    case kCfgFreqBand:
    case kCfgTimeslot:
      if (!current) return Unexpected(event, rfp);
      if (data.empty()) {
        LogMessage(kLogError, "Invalid data RfpNo: %d", rfp);
      } else {
        (event == kCfgFreqBand ? cfg.entries[rfp].band : cfg.entries[rfp].timeslot) = data[0];
      }
      if (!DoNextAction(rfp)) ReadNextQueuedRfpCfg();
      return;
    case kCfgReadTimeout:
    case kCfgNoInstance:
      if (!current) {
        if (cfg.entries[rfp].active) Unexpected(event, rfp);
        return;
      }
      if (cfg.retries < kMaxRetries) return StartRetry(rfp);
      LogMessage(kLogWarning, "%s - Give up reading cfg for : %d", "HandleStateActiv", rfp);
      return ReadNextQueuedRfpCfg();
    default: return LogMessage(kLogWarning, "%s - Unexpected RfpCfg Event: %d", "HandleStateActiv", event);
  }
}

void HandleStateWaiting(uint8_t event, RfpNo rfp) {
  const bool current = cfg.current == rfp;
  switch (event) {
    case kCfgUp: return OnUp(rfp, false);
    case kCfgDown:
      OnDown(rfp);
      if (!current) return;
      StopRfpTimer(cfg.retry);
      return ReadNextQueuedRfpCfg();
    case kCfgRetryTimeout:
      if (!current) return Unexpected(event, rfp);
      if (!DoNextAction(rfp)) ReadNextQueuedRfpCfg();
      return;
    default: return LogMessage(kLogWarning, "%s - Unexpected RfpCfg Event: %d", "HandleStateWaiting", event);
  }
}

}  // namespace

void RfpReadCfgInit() { cfg = {}; }

void RfpReadCfgExit() { cfg.queue.clear(); }

void RfpReadCfgSM(uint8_t event, RfpNo rfp, ByteView data) {
  if (rfp >= kWiredRfpCount) return LogMessage(kLogError, "%s - Invalid RfpNo: %d", "RfpReadCfgSM", rfp);
  if (event == kCfgTimeslotChanged || event == kCfgFreqBandChanged) {
    if (!data.empty())
      (event == kCfgTimeslotChanged ? cfg.entries[rfp].timeslot : cfg.entries[rfp].band) = data[0];
    return;
  }
  switch (cfg.state) {
    case kIdle:
      if (event == kCfgUp) return OnUp(rfp, true);
      if (event == kCfgDown) return OnDown(rfp);
      return LogMessage(kLogWarning, "%s - Unexpected RfpCfg Event: %d", "HandleStateIdle", event);
    case kActiv: return HandleStateActiv(event, rfp, data);
    case kWaiting: return HandleStateWaiting(event, rfp);
    default: return LogMessage(kLogError, "%s - Unknown RfpCfg State: %d", "RfpReadCfgSM", cfg.state);
  }
}

std::optional<RfpCfgData> GetRfpCfgData(RfpNo rfp) {
  if (rfp >= kWiredRfpCount) {
    LogMessage(kLogError, "%s - Invalid RfpNo: %d", "GetRfpCfgData", rfp);
    return std::nullopt;
  }
  const Entry& entry = cfg.entries[rfp];
  if (!entry.valid) return std::nullopt;
  return RfpCfgData{entry.band, entry.timeslot};
}

}  // namespace wired
