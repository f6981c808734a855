/*
 * Connects a SocketQueue to a test peer through a socket pair and sends it frames whole, in
 * pieces, malformed or cut short. Both callbacks write into one list of events, which the tests
 * compare as a whole, so a missing, extra or reordered event fails.
 */
#include "server/core/socket_queue.h"

#include <sys/socket.h>

#include "lib/qsf/text.h"
#include "tests/server/core/core_test.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using testing::ElementsAre;

class SocketQueues : public ProcessTest {
 protected:
  static constexpr uint32_t kGoodbye = 9;

  void Open() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer_ = TcpPeer{Fd{ends[1]}};
    events_.clear();
    const auto on_message = [this](SocketQueue& queue, uint32_t user, const Frame* frame) {
      events_.push_back(frame ? Format("%u: type %u, %zu bytes", user, frame->type, frame->body.size())
                              : "end");
      // The number starts at 1, so the "2:" and "3:" of later events show that the value set here
      // reached the next call.
      SocketQueueSetUserData(queue, user + 1);
      if (!frame || frame->type == kGoodbye) SocketQueueClose(queue_);
    };
    const auto on_error = [this](SocketQueue&, uint32_t, int error) {
      events_.push_back(Format("error %d", error));
      SocketQueueClose(queue_);
    };
    queue_ = SocketQueueNew(Fd{ends[0]}, on_message, on_error, 1);
  }

  void Feed(ByteView bytes) {
    peer_.Send(wire::AsText(bytes));
    Settle();
  }

  SocketQueuePtr queue_;
  TcpPeer peer_;
  std::vector<std::string> events_;
};

TEST_F(SocketQueues, CutsFramesOutOfAnyPiecesUntilItIsClosedFromInside) {
  Open();
  for (const uint8_t byte : MakeFrame(1, Bytes(3))) Feed(Bytes{byte});
  // Frame 3 comes in the same piece as the goodbye but must not be delivered, because the callback
  // has closed the queue by then.
  Feed(wire::Writer{}.bytes(MakeFrame(2, Bytes(8184))).bytes(MakeFrame(kGoodbye)).bytes(MakeFrame(3)).view());
  EXPECT_THAT(events_, ElementsAre("1: type 1, 3 bytes", "2: type 2, 8184 bytes", "3: type 9, 0 bytes"));
  EXPECT_TRUE(peer_.WaitForClose());
}

TEST_F(SocketQueues, TellsWhyAConnectionEnded) {
  // Length 7 is shorter than the two four-byte words in front of a body, and 0x2001 is 8193, one
  // more than the 8184 + 8 accepted above.
  const std::pair<const char*, const char*> kCases[] = {
      {"00000007 00000001", "error 74"}, {"00002001 00000001", "error 90"}, {"00000010 00000001 00", "end"}};
  for (const auto& [bytes, event] : kCases) {
    Open();
    Feed(Hex(bytes));
    peer_.Close();
    Settle();
    EXPECT_THAT(events_, ElementsAre(event));
  }
}

}  // namespace
}  // namespace test
