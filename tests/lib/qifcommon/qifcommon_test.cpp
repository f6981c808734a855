#include "lib/qifcommon/qifcommon.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <thread>

#include "lib/qsf/io.h"
#include "lib/qsockaddr/socket.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace {

class QifLink : public test::ProcessTest {
 protected:
  QifLink() {
    test::TcpListener listener;
    link_ = IReceiveQapMsg(ConnectTcp(SockAddr::FromIpv4(kLoopbackIpv4, listener.port())), kQifFrameLimit,
                           {.on_frame = [this](const Frame& frame) { sizes_.push_back(frame.bytes.size()); },
                            .on_lost = [this] { lost_ = true; }});
    server_ = listener.Accept();
  }

  static std::string FrameOf(size_t size) {
    return std::string{wire::AsText(MakeFrame(81, Bytes(size - 8)))};
  }

  Stream link_;
  test::TcpPeer server_;
  std::vector<size_t> sizes_;
  bool lost_ = false;
};

TEST_F(QifLink, CollectsFramesInPiecesAndEndsAtOneTooLong) {
  for (const char byte : FrameOf(20)) {
    server_.Send({&byte, 1});
    test::Settle();
  }
  server_.Send(std::string(8, '\0') + FrameOf(1099) + FrameOf(1100));
  ASSERT_TRUE(test::RunUntil([&] { return lost_; }));
  EXPECT_EQ(sizes_, (std::vector<size_t>{20, 8, 1099}));
  EXPECT_TRUE(Logged("Message on socket to large (1100 bytes)"));
}

size_t Unread(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 ? static_cast<size_t>(waiting) : 0;
}

// Or a burst from the server would hold the loop from the program's other handlers, such as the shelf bus,
// whose device drops what it cannot queue. What is left in the socket brings the next event by itself.
TEST_F(QifLink, TakesOneFrameForEachReadableEventAndServesTheOtherHandlersBetween) {
  constexpr size_t kFrames = 100;
  std::string burst;
  // Each its own, so that the order shows; the last is the header alone, which a read of the next header
  // along with a body would hold in the stream with nothing left in the socket to wake the loop.
  std::vector<size_t> sizes;
  for (size_t i = 0; i < kFrames; ++i) burst += FrameOf(sizes.emplace_back(8 + kFrames - 1 - i));
  const Fd ready{eventfd(1, EFD_CLOEXEC)};
  std::vector<size_t> frames_before_other;
  IoHandler other = RegisterIOHandler(
      ready.get(), EPOLLIN, [&](uint32_t) { frames_before_other.push_back(sizes_.size()); }, "other");
  server_.Send(burst);
  const auto in_time = [deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5}] {
    return std::chrono::steady_clock::now() < deadline;
  };
  while (Unread(link_.fd()) < burst.size() && in_time())
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  ASSERT_EQ(Unread(link_.fd()), burst.size()) << "the whole burst waits in the socket before the loop looks";

  QSFRunOnce(std::chrono::milliseconds{0});
  EXPECT_EQ(sizes_.size(), 1u);
  EXPECT_EQ(frames_before_other.size(), 1u);
  // Not RunUntil, which waits for a loop at rest first: the other handler is ready for as long as it lives.
  while (sizes_.size() < kFrames && in_time()) QSFRunOnce(std::chrono::milliseconds{0});
  other = {};
  EXPECT_EQ(sizes_, sizes);
  EXPECT_EQ(Unread(link_.fd()), 0u);
  EXPECT_FALSE(lost_);
  for (size_t i = 1; i < frames_before_other.size(); ++i)
    ASSERT_LE(frames_before_other[i], frames_before_other[i - 1] + 1) << "at the other handler's turn " << i;
}

TEST_F(QifLink, SendsASignalAsAFrameUntilTheLinkIsLost) {
  ASSERT_EQ(ISendQapMsg(link_, NewSignal(40), 43, 35, 2), 0);
  EXPECT_EQ(wire::ToHex(wire::AsBytes(server_.Receive(48).substr(0, 15))), "000000300000005a000000282b2302");

  server_.Send(FrameOf(20).substr(0, 10));
  server_.Close();
  ASSERT_TRUE(test::RunUntil([&] { return lost_; }));
  EXPECT_TRUE(Logged("Incomplete message"));
  EXPECT_EQ(ISendQapMsg(link_, NewSignal(), 43, 35, 2), -1);
}

}  // namespace
