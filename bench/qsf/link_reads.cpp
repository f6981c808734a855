// What the interface processes' server links pay for taking the frames of a burst one for each readable
// event, so that the other handlers of their loop are served in between, against taking all that has arrived.
#include <sys/socket.h>

#include <cmath>

#include "bench/support/bench.h"
#include "lib/qifcommon/qifcommon.h"
#include "lib/qsf/qsf.h"

namespace bench {
namespace {

constexpr size_t kBurst = 100;      // frames waiting in the socket at once
constexpr size_t kFrameSize = 100;  // a page: the frame's and the signal's headers and a few words

using FrameCallback = std::function<void(const Frame&)>;
using Opener = std::function<Stream(Fd, FrameCallback)>;

Bytes Burst() {
  Bytes burst;
  for (size_t i = 0; i < kBurst; ++i) {
    const Bytes frame = MakeFrame(kQifSignalFrame, Bytes(kFrameSize - sizeof(FrameHeader)));
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  return burst;
}

// Each round opens a link of its own.
Measure TimeOfAFrame(const std::string& name, const Opener& open) {
  return {name,
          [name, open] {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return double{NAN};
            const Fd server{ends[1]};
            size_t received = 0;
            const Stream link = open(Fd{ends[0]}, [&](const Frame&) { ++received; });
            const Bytes burst = Burst();
            return TurnTime(name,
                            [&](benchmark::State& state) {
                              while (state.KeepRunningBatch(kBurst)) {
                                received = 0;
                                if (send(server.get(), burst.data(), burst.size(), 0) != std::ssize(burst)) {
                                  return state.SkipWithError("the burst was not sent whole");
                                }
                                while (received < kBurst) QSFRunOnce(0ms);
                              }
                            })
                .take();
          },
          "ns"};
}

Stream OpenQifLink(Fd socket, FrameCallback on_frame) {
  return IReceiveQapMsg(std::move(socket), kQifFrameLimit,
                        {.on_frame = std::move(on_frame), .on_lost = [] {}});
}

Stream OpenWholeReads(Fd socket, FrameCallback on_frame) {
  return Stream{std::move(socket),
                {.name = "whole reads",
                 .on_data = ReceiveFrames(kQifFrameLimit - 1, std::move(on_frame)),
                 .on_end = [](StreamEnd) {}}};
}

// A frame of the link costs a poll and two reads, its header's and its rest's, where the burst taken at once
// costs about three calls in all; the target would catch a read or a pass for each few bytes.
TEST(Qsf, LinkFrames) {
  QSFInit("bench");
  ExpectRatioAtMost(
      60, TimeOfAFrame("a 100-byte frame of a burst on a QIF link", OpenQifLink),
      TimeOfAFrame("a 100-byte frame of a burst, all that arrived taken at once", OpenWholeReads));
}

}  // namespace
}  // namespace bench
