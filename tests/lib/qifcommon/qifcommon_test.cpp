#include "lib/qifcommon/qifcommon.h"

#include <sys/ioctl.h>

#include <thread>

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

// Or a burst from the server would hold the loop from the program's other handlers, such as the shelf bus,
// whose device drops what it cannot queue.
TEST_F(QifLink, TakesAtMostOneBufferOfFramesForEachReadableEvent) {
  constexpr size_t kFrames = 100;
  constexpr size_t kFrameSize = 100;
  std::string burst;
  for (size_t i = 0; i < kFrames; ++i) burst += FrameOf(kFrameSize);
  server_.Send(burst);
  // All of it waits in the socket before the loop looks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
  int waiting = 0;
  while (ioctl(link_.fd(), FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) < burst.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  ASSERT_EQ(static_cast<size_t>(waiting), burst.size());

  QSFRunOnce(std::chrono::milliseconds{0});
  EXPECT_EQ(sizes_.size(), kQifFrameLimit / kFrameSize);
  ASSERT_TRUE(test::RunUntil([&] { return sizes_.size() == kFrames; }));
  EXPECT_EQ(sizes_, std::vector<size_t>(kFrames, kFrameSize));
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
