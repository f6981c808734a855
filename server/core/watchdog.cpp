#include "server/core/watchdog.h"

#include "lib/qsf/log.h"

namespace {

constexpr char kDevicePath[] = "/dev/watchdog";
constexpr auto kFeedInterval = 1s;
constexpr uint8_t kFood = 0;
constexpr uint8_t kDisarmOnClose = 'V';

}  // namespace

void Watchdog::Start() {
  device_ = platform::Device::Open(kDevicePath, O_WRONLY);
  if (!device_) return LogMessage(kLogNotice, "Running without watchdog: %s: %m", kDevicePath);
  timer_ = NewTimeout([this] { Feed(); });
  Feed();
}

void Watchdog::Stop() {
  DeleteTimer(timer_);
  if (device_) device_.WriteRecord(kDisarmOnClose);
  device_.Close();
}

void Watchdog::Feed() {
  if (device_.WriteRecord(kFood) < 0) LogMessage(kLogCritical, "Cannot feed the watchdog: %m");
  StartTimer(timer_, kFeedInterval);
}
