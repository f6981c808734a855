// The voice frame devices as mediaresd sees them through lib/platform: an edge-triggered epoll hears one
// event a tick from each side, and a board that catches up gives the program the time to act on each.
#include <sys/epoll.h>

#include <future>

#include "host/board/program/server.h"
#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "proto/device/dsp.h"
#include "tests/drivers/driver_test.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using platform::Device;

constexpr int kPatienceMs = std::chrono::milliseconds{kPatience}.count();
constexpr uint32_t kToDsp = 0, kFromDsp = 1;  // what the epoll events carry

// The first channel of the first DSP, both ways, started and watched by an edge-triggered epoll.
struct WatchedChannel {
  WatchedChannel() {
    EXPECT_TRUE(to_dsp && from_dsp);
    to_dsp.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | DSP_GAIN_0DB << 8);
    from_dsp.Ioctl(DSP_FRAME_START, DSP_MODE_PCMU | DSP_GAIN_0DB << 8);
    epoll_event out{.events = EPOLLOUT | EPOLLET, .data = {.u32 = kToDsp}};
    epoll_event in{.events = EPOLLIN | EPOLLET, .data = {.u32 = kFromDsp}};
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, to_dsp.descriptor(), &out);
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, from_dsp.descriptor(), &in);
  }

  Device to_dsp = Device::Open("/dev/pcm2adpcmdsp0", O_RDWR | O_NONBLOCK);
  Device from_dsp = Device::Open("/dev/adpcm2pcmdsp0", O_RDWR | O_NONBLOCK);
  const Fd epoll{epoll_create1(0)};
};

// The board is served by the test's own loop, and its time moves only when the clock jumps.
class ServedMediaCard : public DriverTest {
 protected:
  ServedMediaCard() {
    Boot({.media_card = true});
    QSFInit("board");
    platform::FreezeMonotonicClock();
    server_.emplace([](const std::string&) { return ""; });
    EXPECT_TRUE(server_->Listen());
  }

  void AsProgram(const std::function<void()>& program) {
    const auto done = std::async(std::launch::async, program);
    ASSERT_TRUE(RunUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
  }

  std::optional<board::Server> server_;
};

TEST_F(ServedMediaCard, AnEdgeTriggeredEpollHearsOneReadAndOneWriteEventATick) {
  AsProgram([] {
    WatchedChannel channel;
    auto& [to_dsp, from_dsp, epoll] = channel;
    std::array<int, 2> events{};
    // Waits for `awaited` events at the most, then takes whatever else is there.
    const auto take = [&](int awaited) {
      epoll_event event;
      for (int timeout_ms = awaited > 0 ? kPatienceMs : 0;
           epoll_wait(epoll.get(), &event, 1, timeout_ms) == 1;) {
        ++events[event.data.u32];
        if (--awaited <= 0) timeout_ms = 0;
      }
    };
    uint8_t frame[80] = {};

    take(0);
    EXPECT_EQ(events, (std::array{1, 0})) << "writable from the start";
    for (int tick = 0; tick < 5; ++tick) {
      events = {};
      EXPECT_EQ(to_dsp.Write(frame), 80);
      JumpClock(board::kFramePeriod);  // the board's own timer brings the tick
      take(2);
      EXPECT_EQ(events, (std::array{1, 1})) << "tick " << tick;
      EXPECT_EQ(from_dsp.Read(frame), 80);
      take(0);
      EXPECT_EQ(events, (std::array{1, 1})) << "serving raises no further event";
    }
  });
}

// The board is behind by 20 ticks, as when its host held it up, and catches up. It lives through them one
// by one, and between two the program takes the frame that the DSP has read and gives it the next.
TEST_F(ServedMediaCard, AProgramMovesEveryFrameOfTheTicksThatTheBoardCatchesUp) {
  AsProgram([] {
    constexpr int kTicks = 20;
    WatchedChannel channel;
    uint8_t frame[80] = {};
    int read = 0;
    EXPECT_EQ(channel.to_dsp.Write(frame), 80);  // for the first tick
    epoll_event event;
    while (epoll_wait(channel.epoll.get(), &event, 1, 0) == 1) {
    }  // the start's, which the write has made stale
    JumpClock(kTicks * board::kFramePeriod);
    // Half the patience, so that the board is still served when its counts are read.
    while (read < kTicks && epoll_wait(channel.epoll.get(), &event, 1, kPatienceMs / 2) == 1) {
      if (event.data.u32 == kToDsp) {
        EXPECT_EQ(channel.to_dsp.Write(frame), 80);
      } else {
        read += channel.from_dsp.Read(frame) == 80;
      }
    }
    EXPECT_EQ(read, kTicks);
    const std::optional<std::string> stats =
        platform::ReadAttribute("/sys/devices/platform/80000000.voice/80000000.dsp/stats");
    EXPECT_THAT(stats, testing::Optional(testing::HasSubstr("TDM2BP00: 20/0\n")))
        << "no frame went unwritten";
    EXPECT_THAT(stats, testing::Optional(testing::HasSubstr("BP2TDM00: 20/0\n"))) << "no frame went unread";
  });
}

}  // namespace
}  // namespace test
