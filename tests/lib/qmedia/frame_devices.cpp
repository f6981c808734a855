/*
 * Replaces the frame devices with an array in memory that the test and the media thread share
 * under one mutex. Tick prepares a frame for each started channel, marks a side as due, wakes its
 * eventfd and waits until Read or Write has cleared the mark. It does so for the read sides first
 * and then for the write sides. The media thread gets the mutex only while Tick waits, so a tick
 * and a transfer do not overlap.
 */
#include "tests/lib/qmedia/frame_devices.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/platform/device.h"
#include "lib/platform/fd.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int kChannelsPerDsp = 16;
constexpr unsigned long kG726Mode = 2;
enum Side { kReadSide, kWriteSide };

struct Channel : test::DspChannel {
  std::array<int, 2> events{-1, -1};  // for each side, while it is open
  std::array<bool, 2> due{};          // the side's frame of this tick has not been moved yet
  Bytes frame;

  // Ten milliseconds are 80 samples at 8 kHz, which take 80 octets, or 40 at four bits each. The
  // low byte of the start argument decides: 0x102 gives 40. The channel must have been started, or
  // there is no value to read.
  size_t FrameSize() const { return (*started & 0xFF) == kG726Mode ? 40 : 80; }
};

std::mutex mutex;
std::condition_variable moved;
std::array<Channel, 2 * kChannelsPerDsp> channels;

// Move sets this on the thread that calls it, so allocations made before a thread's first transfer
// are not counted.
thread_local bool is_media_thread = false;
std::atomic<size_t> allocations = 0;

// Writing an eventfd is an edge for those who wait to read it, and reading it for those who wait to write.
void Wake(Channel& channel, Side side) {
  channel.due[side] = true;
  eventfd_t count;
  // Needed for the write side as well: reading a count of zero would fail with EAGAIN and wake
  // nobody.
  eventfd_write(channel.events[side], 1);
  if (side == kWriteSide) eventfd_read(channel.events[side], &count);
}

void Serve(std::unique_lock<std::mutex>& lock, Side side) {
  for (Channel& channel : channels) {
    if (channel.started) Wake(channel, side);
  }
  const auto is_due = [&](const Channel& channel) { return channel.due[side]; };
  // The wait gives up the mutex, without which Read and Write could not clear the marks.
  ASSERT_TRUE(moved.wait_for(lock, test::kPatience, [&] { return std::ranges::none_of(channels, is_due); }));
}

}  // namespace

// Weak, so that the program links without a sanitizer too; the address is then null, and
// MediaThreadAllocations tests it before the call.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*on_malloc)(const volatile void*, size_t), void (*on_free)(const volatile void*));

namespace test {

DspChannel& Dsp(int channel) {
  const std::lock_guard lock{mutex};
  return channels.at(channel);
}

void Tick(int ticks) {
  std::unique_lock lock{mutex};
  while (ticks-- > 0) {
    for (Channel& channel : channels) {
      if (!channel.started) continue;
      const auto end = channel.says.begin() + std::min(channel.FrameSize(), channel.says.size());
      // With 100 octets left to say and frames of 80, the first tick takes 80, and the second
      // takes 20 and fills up with 60 of 0xFF.
      channel.frame.assign(channel.says.begin(), end);
      channel.frame.resize(channel.FrameSize(), 0xFF);
      channel.says.erase(channel.says.begin(), end);
      // Room is made here, on the test's thread, so that the insert in Write does not allocate on
      // the media thread and spoil its count. No frame is longer than 80.
      if (channel.hears.capacity() - channel.hears.size() < 80)
        channel.hears.reserve(2 * channel.hears.size() + 80);
    }
    Serve(lock, kReadSide);
    Serve(lock, kWriteSide);
  }
}

size_t MediaThreadAllocations() {
  // Static, so the hooks go in once, at the first call. Counting starts there, and a test has to
  // compare two readings.
  static const bool counting =
      __sanitizer_install_malloc_and_free_hooks &&
      __sanitizer_install_malloc_and_free_hooks(
          [](const volatile void*, size_t) { allocations += is_media_thread; }, [](const volatile void*) {});
  EXPECT_TRUE(counting);
  return allocations;
}

}  // namespace test

namespace platform {

struct Device::State {
  State(Channel& owner, Side which) : channel(owner), side(which) { channel.events[side] = event.get(); }
  ~State() { channel.events[side] = -1; }

  // As the driver does, it moves one frame of the right size for each tick.
  bool Move(size_t size) {
    is_media_thread = true;
    errno = EAGAIN;
    // Clearing the mark lets Serve go on even when the size is then refused, so a wrong size shows
    // in refused_frames and not as a time-out. The caller holds the mutex.
    if (!std::exchange(channel.due[side], false)) return false;
    moved.notify_all();
    errno = EINVAL;
    if (size != channel.FrameSize()) ++channel.refused_frames;
    return size == channel.FrameSize();
  }

  Channel& channel;
  const Side side;
  const Fd event{eventfd(0, EFD_NONBLOCK)};
};

// Defined here, where State is complete, because destroying or moving the owner needs its
// definition.
Device::Device() = default;
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

Device Device::Open(const std::string& path, int) {
  const Side side = path.starts_with("/dev/adpcm2pcmdsp") ? kReadSide : kWriteSide;
  // The last digit of the path picks the DSP: 1 gives channels 16 to 31. The first one whose side
  // is not open is taken, and if there is none the device stays without state.
  const auto dsp = std::span{channels}.subspan((path.back() - '0') * kChannelsPerDsp, kChannelsPerDsp);
  const auto free =
      std::ranges::find_if(dsp, [&](const Channel& channel) { return channel.events[side] < 0; });
  Device device;
  if (free != dsp.end()) device.state_ = std::make_unique<State>(*free, side);
  return device;
}

int Device::descriptor() const { return state_->event.get(); }

ssize_t Device::Read(std::span<uint8_t> buffer) {
  const std::lock_guard lock{mutex};
  eventfd_t count;
  // Empties the counter, so that the descriptor is not readable again until the next tick.
  eventfd_read(descriptor(), &count);
  return state_->Move(buffer.size()) ? static_cast<ssize_t>(wire::CopyBytes(state_->channel.frame, buffer))
                                     : -1;
}

ssize_t Device::Write(std::span<const uint8_t> bytes) {
  const std::lock_guard lock{mutex};
  if (!state_->Move(bytes.size())) return -1;
  state_->channel.hears.insert(state_->channel.hears.end(), bytes.begin(), bytes.end());
  return std::ssize(bytes);
}

// The engine starts and stops both sides together, the read side last.
int Device::Ioctl(uint32_t request, unsigned long value) {
  const std::lock_guard lock{mutex};
  // Both sides make the request, and taking it from the read side alone counts one start, not two.
  if (state_->side == kWriteSide) return 0;
  state_->channel.started = request == 0 ? std::optional{value} : std::nullopt;
  state_->channel.starts += request == 0;
  if (!is_media_thread) state_->channel.due = {};  // a channel that is being freed serves no more ticks
  // Marks may just have been cleared, which can be what Serve is waiting for.
  moved.notify_all();
  return 0;
}

}  // namespace platform
