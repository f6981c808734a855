#include "lib/qsf/frame.h"
#include "lib/qsockaddr/socket.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace {

class Streams : public test::ProcessTest {
 protected:
  Stream Connect(uint16_t port, std::function<size_t(ByteView)> on_data = {}) {
    return Stream{ConnectTcp(SockAddr::FromIpv4(kLoopbackIpv4, port)),
                  {.name = "test",
                   .on_data = std::move(on_data),
                   .on_end = [this](StreamEnd end) { end_ = end; },
                   .on_connected = [] {}}};
  }

  std::optional<StreamEnd::Cause> AwaitEnd() {
    return test::RunUntil([&] { return end_.has_value(); }) ? std::optional{end_->cause} : std::nullopt;
  }

  test::TcpListener listener_;
  std::optional<StreamEnd> end_;
};

TEST_F(Streams, ReportARefusedConnection) {
  const Stream stream = Connect(1);
  ASSERT_EQ(AwaitEnd(), StreamEnd::kFailed);
  EXPECT_EQ(end_->error, ECONNREFUSED);
  EXPECT_FALSE(stream.is_open());
}

TEST_F(Streams, QueueForASlowPeerAndGiveUpOnOneThatNeverReads) {
  Stream stream = Connect(listener_.port());
  test::TcpPeer peer = listener_.Accept();
  test::Settle();
  std::string sent, received;
  for (char fill = 0; stream.queued() < 100'000; ++fill) {
    const std::string block(9973, fill);
    ASSERT_TRUE(stream.Send(wire::AsBytes(block)));
    sent += block;
  }
  ASSERT_TRUE(
      test::RunUntil([&] { return (received += peer.ReceiveSome(test::kNoWait)).size() >= sent.size(); }));
  EXPECT_TRUE(received == sent);

  while (stream.Send(Bytes(10'000))) {
  }
  EXPECT_FALSE(end_) << "the end is reported from the loop only";
  EXPECT_EQ(AwaitEnd(), StreamEnd::kPeerStalled);
}

TEST_F(Streams, CanBeDroppedInTheirOwnCallback) {
  int frames = 0;
  Stream stream = Connect(listener_.port(), ReceiveFrames(100, [&](const Frame&) {
                            ++frames;
                            stream = {};
                          }));
  test::TcpPeer peer = listener_.Accept();
  const std::string frame{wire::AsText(MakeFrame(1))};
  peer.Send(frame + frame);
  ASSERT_TRUE(test::RunUntil([&] { return peer.WaitForClose(test::kNoWait); }));
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(end_);
}

}  // namespace
