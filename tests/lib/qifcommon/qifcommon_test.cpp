#include "lib/qifcommon/qifcommon.h"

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
