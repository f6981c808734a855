// The multi-link driver against its controller, which also hands a shelf its own frames.
#include <sys/epoll.h>

#include "lib/wire/writer.h"
#include "proto/device/shelf_link.h"
#include "tests/drivers/driver_test.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr uint32_t kControl = 0x0E;

class Multilink : public DriverTest {
 protected:
  Multilink() {
    Boot({.link_board = true});
    node_.emplace(MULTILINK_NODE);
    // The tests start from this address, under which a frame sent with the token running comes
    // back to its sender.
    node_->IoctlWith(CMD_USER_SET_SHELF_ADDRESS, uint32_t{0x0201});
  }

  static std::string Stats() { return Show(MULTILINK_ATTRIBUTES "multilink_stats"); }
  uint16_t Control() { return board().multilink().Peek(kControl); }

  // Lets the ticks pass first and then reads the running token count, so two results can be
  // compared to see whether the token moved.
  uint32_t TokensAfter(unsigned ticks) {
    Ticks(ticks);
    uint32_t tokens = 0;
    EXPECT_EQ(node_->IoctlWith(CMD_USER_GET_TOKEN, tokens), 0);
    return tokens;
  }

  std::optional<Node> node_;
};

TEST_F(Multilink, AFrameIsMarkedInTheFifoAndComesBackWhole) {
  EXPECT_EQ(node_->Write({0, 3, 0, 0xA, 0xB, 0xC}), 6);
  // The leading priority byte is not sent. The first word carries the mark 0x200 on the low length
  // byte, and the last carries 0x100 on the final data byte.
  EXPECT_THAT(board().multilink().transmit_fifo(), ElementsAre(0x203, 0, 0xA, 0xB, 0x10C));
  EXPECT_FALSE(node_->Poll() & EPOLLIN);
  node_->Read(100);
  EXPECT_EQ(node_->result(), -EAGAIN);

  node_->Ioctl(CMD_USER_START_TOKEN);
  node_->Write({1, 2, 0, 0xD, 0xE});
  board().multilink().ReceiveError(MULTILINK_CHECKSUM_ERROR);
  EXPECT_TRUE(node_->Poll() & EPOLLIN);

  // Four bytes cannot hold the first frame, which needs 5. The refused read must leave it queued,
  // since the next read still returns it.
  node_->Read(4);
  EXPECT_EQ(node_->result(), -EINVAL);
  // Whole frames are packed into one read: 5 + 4 = 9 bytes fit in 11, but the 3 of the error
  // report would make 12 and wait for the next read.
  EXPECT_THAT(node_->Read(11), ElementsAre(3, 0, 0xA, 0xB, 0xC, 2, 0, 0xD, 0xE));
  EXPECT_THAT(node_->Read(11), ElementsAre(1, 0, 4));
  EXPECT_THAT(Stats(), HasSubstr("dle: 0 length: 0 checksum: 1 stx: 0"));
}

TEST_F(Multilink, HighPriorityOvertakesAFullRing) {
  // With the token stopped nothing drains, so 15 + 1023 = 1038 low-priority frames fit and the
  // next is refused.
  constexpr size_t kInFifo = 15, kInRing = 1023;
  for (size_t i = 0; i < kInFifo + kInRing; ++i) ASSERT_EQ(node_->Write({1, 1, 0, 'L'}), 4);
  EXPECT_EQ(node_->Write({1, 1, 0, 'L'}), -ENOSPC);
  EXPECT_EQ(node_->Write({0, 1, 0, 'H'}), 4);
  EXPECT_THAT(Stats(), HasSubstr("from_user_rb_overflow: 1 "));

  Store(MULTILINK_ATTRIBUTES "token_startstop", "1\n");
  // Each frame comes back as 3 bytes, without its priority. The 15 already in the FIFO cannot be
  // overtaken, so the high-priority frame is the 16th.
  EXPECT_EQ(node_->Read(3 * (kInFifo + 1)).back(), 'H');
  // The 1038 low frames and the high one make 1039. The receiving ring keeps 1023 of them and the
  // other 16 are counted as overflow.
  EXPECT_THAT(Stats(), HasSubstr("from_user_msg_posted: 1039 to_user_msg_cnt: 1023 "));
  EXPECT_THAT(Stats(), HasSubstr("to_user_rb_overflow: 16 "));
}

TEST_F(Multilink, MalformedFramesAreRefused) {
  // The length field agrees with the payload here, so it is the size alone that gets this frame
  // refused. The others have no payload or a length that does not match it.
  const Bytes too_long = wire::Writer{}.u8(0).le16(2044).fill(2044).ToBytes();
  for (const Bytes& frame : {Bytes{0, 0, 0}, Bytes{0, 2, 0, 1}, Bytes{0, 1, 1, 1}, too_long}) {
    EXPECT_EQ(node_->Write(frame), -EINVAL);
  }
  EXPECT_THAT(Stats(), HasSubstr("from_user_msg_corrupt: 4 "));
  EXPECT_EQ(node_->Ioctl(CMD_USER_SET_SHELF_ADDRESS, 1), -EFAULT);
  // A two-byte object is too small for the token count, so the copy out must fail.
  EXPECT_EQ(node_->IoctlWith(CMD_USER_GET_TOKEN, uint16_t{}), -EFAULT);
}

TEST_F(Multilink, TheAddressDecidesWhatStartingTheTokenDoes) {
  // Each row holds the address, then the control register after a start and after a stop. With the
  // last address the register stays 0 and the count must not move.
  const uint32_t cases[][3] = {{0x0201, 0xC00D, 0x000D}, {0x0103, 0x400D, 0x000D}, {0x80000001, 0, 0}};
  for (auto [address, started, stopped] : cases) {
    EXPECT_EQ(node_->IoctlWith(CMD_USER_SET_SHELF_ADDRESS, uint32_t{address}), 0);
    const uint32_t before = TokensAfter(10);
    node_->Ioctl(CMD_USER_START_TOKEN);
    EXPECT_EQ(Control(), started);
    const uint32_t after = TokensAfter(10);
    EXPECT_EQ(after > before, started != 0);
    node_->Ioctl(CMD_USER_STOP_TOKEN);
    EXPECT_EQ(Control(), stopped);
    EXPECT_EQ(TokensAfter(10), after);
  }
  Store(MULTILINK_ATTRIBUTES "set_reg", "3 0x55");
  Store(MULTILINK_ATTRIBUTES "set_reg", "5 1");
  // The address shown is still 0103, because 0x80000001 did not replace it.
  EXPECT_THAT(Stats(), HasSubstr("shelf_address  = 0103\ncontrol        = 0000\ntoken_delay    = 0055\n"));
}

}  // namespace
}  // namespace test
