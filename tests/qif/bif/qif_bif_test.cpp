// The real qif_bif between the line card's driver on the simulated board, whose RFPs answer their links, and
// a scripted line-RFP link server.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "lib/platform/attribute.h"
#include "lib/qsf/frame.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/link/line_rfp.h"
#include "tests/support/board.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using namespace line_rfp;
using namespace std::chrono_literals;

struct LinkFrame {
  uint32_t length = 0;
  uint32_t type = 0;
  Bytes body;
};

Bytes Counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

class QifBif : public testing::Test {
 protected:
  explicit QifBif(const Command& cards = {"--card", "0=rfp"}) : board_{cards} {}

  // The link's next frame; length 0 when none came.
  static LinkFrame Next(TcpPeer& link, std::chrono::milliseconds timeout = kPatience) {
    const std::string header = link.Receive(sizeof(FrameHeader), timeout);
    if (header.empty()) return {};
    wire::Reader in{wire::AsBytes(header)};
    LinkFrame frame{.length = in.be32(), .type = in.be32()};
    const std::string body = link.Receive(frame.length - sizeof(FrameHeader));
    frame.body = wire::ToBytes(wire::AsBytes(body));
    return frame;
  }

  // A link that has introduced itself as the RFP with that number.
  TcpPeer AcceptLink(unsigned rfp) {
    TcpPeer link;
    EXPECT_TRUE(WaitUntil([&] {
      JumpClock(100ms);
      return static_cast<bool>(link = listener_.Accept(100ms));
    }));
    const LinkFrame startup = Next(link);
    EXPECT_EQ(startup.length, 44u);
    EXPECT_EQ(startup.type, RFP_STARTUP);
    wire::Reader in{startup.body};
    EXPECT_EQ(in.be32(), kProtocolVersion);
    in.bytes(4);
    EXPECT_EQ(in.be32(), rfp + kFirstSerial);
    EXPECT_EQ(in.fixed_text(8), "HW_test");
    EXPECT_EQ(in.fixed_text(8), "SW_test");
    return link;
  }

  static void Send(TcpPeer& link, FrameType type, ByteView body = {}) {
    link.Send(wire::AsText(MakeFrame(type, body)));
  }

  static void OpenDevice(TcpPeer& link, uint8_t rfp) {
    Send(link, RFP_DEVICE, wire::Writer{}.u8(0).u8(rfp).text("/dev/rpn" + std::to_string(rfp)).u8(0).view());
  }

  // What the RFP of a port has got from its link, one message per line.
  std::string Heard(unsigned port) const { return board_.Operate("card 0 heard " + std::to_string(port)); }

  bool AwaitPortUp(unsigned port) {
    return WaitUntil([&] {
      JumpClock(200ms);
      return board_.Operate("card 0 port " + std::to_string(port)) == "000a";  // powered, LED 1
    });
  }

  void SetUp() override {
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(WaitUntil([&] {
      JumpClock(1s);
      return board_.HasAttribute("/sys/devices/qbp0/0:0:100/rfp2_stats") &&
             (cards_ < 2 || board_.HasAttribute("/sys/devices/qbp0/0:1:100/rfp2_stats"));
    })) << "the card is found";
    bif_.emplace(Command{"qif_bif", "--ip", "127.0.0.1"});
  }

  // Asks for the flashing of that RFP with /tmp/monitor.bin and the image. The image's path may also end with
  // its NUL, unpadded.
  static void RequestUpdate(TcpPeer& link, uint16_t rfp, uint8_t generation, uint16_t baud, const char* image,
                            bool padded = true) {
    wire::Writer request;
    request.be16(rfp).u8(generation).be16(baud).fixed_text("/tmp/monitor.bin", 150);
    if (padded)
      request.fixed_text(image, 150);
    else
      request.text(image);
    Send(link, RFP_UPDATE, request.view());
  }

  // The status of the next update report; 0xFF for one without.
  static uint8_t NextStatus(TcpPeer& link) {
    LinkFrame frame;
    EXPECT_TRUE(WaitUntil(
        [&] {
          JumpClock(500ms);
          frame = Next(link, 1ms);
          return frame.type == RFP_UPDATE_STATUS;
        },
        120s));
    return frame.body.size() > 2 ? frame.body[2] : 0xFF;
  }

  // Requests the flashing of that RFP at 19200 baud; gives the statuses of its reports up to the end of the
  // job, each also to `on_status` as it comes.
  static std::vector<uint8_t> FlashAt19200(TcpPeer& link, uint16_t rfp, uint8_t generation,
                                           const Bytes& image,
                                           const std::function<void(uint8_t)>& on_status = {}) {
    EXPECT_TRUE(WriteFile("/tmp/monitor.bin", std::string{wire::AsText(Counting(600))}));
    EXPECT_TRUE(WriteFile("/tmp/image.bin", std::string{wire::AsText(image)}));
    RequestUpdate(link, rfp, generation, 19200, "/tmp/image.bin");

    std::vector<uint8_t> statuses;
    EXPECT_TRUE(WaitUntil(
        [&] {
          JumpClock(10ms);
          for (LinkFrame frame; (frame = Next(link, 5ms)).length;) {
            if (frame.type != RFP_UPDATE_STATUS || frame.body.size() <= 2) continue;
            statuses.push_back(frame.body[2]);
            if (on_status) on_status(frame.body[2]);
          }
          return !statuses.empty() && statuses.back() >= NO_STX;
        },
        120s));
    return statuses;
  }

  unsigned cards_ = 1;
  SimulatedBoard board_;
  TcpListener listener_{LinkPort()};
  std::optional<Program> bif_;
};

TEST_F(QifBif, TheServerOpensASecondLinkAndRecordsAndFramesGoBothWays) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 5);
  TcpPeer link = AcceptLink(5);
  ASSERT_TRUE(AwaitPortUp(5)) << "powered up with LED 1";

  Send(link, RFP_KEEP_ALIVE, Octets<8>{});
  const LinkFrame alive = Next(link);
  EXPECT_EQ(alive.type, RFP_KEEP_ALIVE_cfm);
  EXPECT_EQ(alive.length, 16u);
  Send(link, RFP_LINK_CFG, Octets<3>{});
  EXPECT_EQ(Next(link).length, 8u) << "RFP_LINK_READY";

  // The driver's link with the RFP comes up a little after its power.
  LinkFrame mac;
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(200ms);
    board_.Operate("card 0 send 5 081122");
    mac = Next(link, 100ms);
    return mac.type == RFP_MAC_DATA;
  }));
  EXPECT_EQ(mac.length, 11u);
  EXPECT_EQ(mac.body, (Bytes{8, 0x11, 0x22}));

  Send(link, RFP_CONTROL);  // no code: nothing for the RFP
  Send(link, RFP_IDENTITY, wire::Writer{}.be16(0xFFFF).be32(0x01020304).u8(9).view());
  Send(link, RFP_IDENTITY, wire::Writer{}.be16(0x1234).be32(0xAABBCCDD).u8(7).view());
  std::string heard;
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(100ms);
    heard += Heard(5);
    return !heard.empty();
  }));
  EXPECT_EQ(heard, "0d3412aabbccdd07\n") << "nothing for W = 0xFFFF, nor for an empty line control";
}

TEST_F(QifBif, ALostLinkPowersItsRfpDownOnceAndIsTriedAgainAfterTenSeconds) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 3);
  TcpPeer link = AcceptLink(3);
  ASSERT_TRUE(AwaitPortUp(3));
  JumpClock(2s);  // the driver's link is up

  link.Close();
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(100ms);
    return board_.Operate("card 0 port 3") == "0000";  // off, LED 0
  }));
  // The driver's link-down indication finds no link and is dropped, without a second close.
  JumpClock(9s);
  EXPECT_FALSE(listener_.Accept(200ms)) << "not before 10 s";
  JumpClock(1s);
  TcpPeer again = AcceptLink(3);
  JumpClock(30s);
  EXPECT_FALSE(listener_.Accept(200ms)) << "one reconnection";
  EXPECT_EQ(board_.Operate("card 0 port 3"), "0000") << "the RFP is not powered up again by the link";
}

TEST_F(QifBif, AnOpenRequestForAnRfpWhoseLinkIsDownConnectsItOnce) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 3);
  TcpPeer link = AcceptLink(3);
  ASSERT_TRUE(AwaitPortUp(3));

  link.Close();
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(100ms);
    return board_.Operate("card 0 port 3") == "0000";
  }));
  OpenDevice(first, 3);  // before the reconnection is due
  TcpPeer again = AcceptLink(3);
  EXPECT_TRUE(AwaitPortUp(3)) << "the device is opened again";
  JumpClock(15s);
  EXPECT_FALSE(listener_.Accept(200ms)) << "the first reconnection was dropped with the entry";
}

TEST_F(QifBif, FramesThatTheLinkCannotCarryEndIt) {
  TcpPeer link = AcceptLink(0);
  Send(link, RFP_SHUTDOWN, wire::Writer{}.be32(1).be32(0).view());
  Send(link, RFP_KEEP_ALIVE, Octets<8>{});
  EXPECT_EQ(Next(link).type, RFP_KEEP_ALIVE_cfm) << "reason 1 keeps the link";
  const Bytes alive = MakeFrame(RFP_KEEP_ALIVE, Octets<8>{});
  link.Send(wire::AsText(ByteView{alive}.first(5)));
  JumpClock(100ms);
  link.Send(wire::AsText(ByteView{alive}.subspan(5)));
  EXPECT_EQ(Next(link).type, RFP_KEEP_ALIVE_cfm) << "a frame in two reads is completed on the same link";

  Send(link, RFP_SHUTDOWN, wire::Writer{}.be32(4).be32(0).view());
  JumpClock(10s);
  TcpPeer again = AcceptLink(0);  // reason 4 closed it
  // 1024 bytes in all, in two pieces
  const Bytes frame = MakeFrame(RFP_LLME_DATA, Bytes(1024 - sizeof(FrameHeader), 1));
  again.Send(wire::AsText(ByteView{frame}.first(500)));
  again.Send(wire::AsText(ByteView{frame}.subspan(500)));
  JumpClock(10s);
  AcceptLink(0);
}

// What the simulated boot loader has kept, as its "loader" command gives it, for an image whose bytes from
// `gap` to `gap_end` were never sent.
std::string LoaderKept(Bytes image, size_t gap, size_t gap_end, bool last_flag, const char* uart) {
  std::fill(image.begin() + gap, image.begin() + gap_end, 0);
  unsigned sum = 0;
  for (size_t i = 0; i < image.size(); ++i) sum += image[i] * (i % 251 + 1);
  return Format("size=%zu written=%zu last=%d bad=0 sum=%u uart=%s\n", image.size(),
                image.size() - (gap_end - gap), last_flag ? 1 : 0, sum, uart);
}

TEST_F(QifBif, AnRfpOfGenerationSixIsFlashedThroughTheUartAt19200) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 2);
  TcpPeer link = AcceptLink(2);
  ASSERT_TRUE(AwaitPortUp(2));
  board_.Operate("card 0 generation 6");
  const Bytes image = Counting(70000);
  const std::vector<uint8_t> statuses = FlashAt19200(link, 2, 6, image);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), SUCCESS);
  EXPECT_THAT(ReadFile("/data/log/rfpuplog"),
              testing::MatchesRegex("[-0-9T:]+'02,RFP6,0,0,0,[0-9]+,SUCCESS'\n"));
  EXPECT_EQ(board_.Operate("card 0 loader"), LoaderKept(image, 0, 0, true, "4109") +
                                                 "4d07006a0000010000006b\n"
                                                 "4d06007110555500002b\n"
                                                 "4d07006555550000010010\n");
}

TEST_F(QifBif, AnImageThatCannotBeReadToItsEndFailsTheJob) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 2);
  TcpPeer link = AcceptLink(2);
  ASSERT_TRUE(AwaitPortUp(2));
  board_.Operate("card 0 generation 6");
  const std::vector<uint8_t> statuses = FlashAt19200(link, 2, 6, Counting(70000), [](uint8_t status) {
    if (status == LOAD_MON) {
      ASSERT_EQ(truncate("/tmp/image.bin", 1000), 0);
    }
  });
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), FLASH_RUNTIME_FAIL) << "not a half-written RFP called a success";
  EXPECT_THAT(ReadFile("/data/log/rfpuplog"),
              testing::MatchesRegex("[-0-9T:]+'02,RFP6,0,0,0,[0-9]+,FLASH_RUNTIME_FAIL'\n"))
      << "at once, without a retry";
}

// Generation 4 has its own answers and speed code, blocks without a last-block flag, and a gap in its flash.
TEST_F(QifBif, AnRfpOfGenerationFourIsFlashedAroundTheGapOfItsFlash) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 2);
  TcpPeer link = AcceptLink(2);
  ASSERT_TRUE(AwaitPortUp(2));
  board_.Operate("card 0 generation 4");
  const Bytes image = Counting(70000);
  const std::vector<uint8_t> statuses = FlashAt19200(link, 2, 4, image);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), SUCCESS);
  EXPECT_EQ(board_.Operate("card 0 loader"), LoaderKept(image, 0xD7FF, 0x10000, false, "0109") +
                                                 "4d07006a0000030000006d\n"
                                                 "4d03006801016a\n"
                                                 "4d06007110555500002b\n"
                                                 "4d07006555550000010010\n");
}

TEST_F(QifBif, FailedAndRefusedLoadsAreReportedAndLogged) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 1);
  TcpPeer link = AcceptLink(1);
  ASSERT_TRUE(AwaitPortUp(1));
  ASSERT_TRUE(WriteFile("/tmp/monitor.bin", std::string(600, 'm')));
  ASSERT_TRUE(WriteFile("/tmp/big.bin", std::string(200001, 'i')));
  ASSERT_TRUE(WriteFile("/tmp/image.bin", std::string(1000, 'i')));
  const auto request = [&](const char* image, uint16_t baud = 9600, bool padded = true) {
    RequestUpdate(link, 1, 6, baud, image, padded);
  };
  request("/tmp/big.bin");
  EXPECT_EQ(NextStatus(link), BAD_INFO);
  request("/tmp/image.bin", 0);
  EXPECT_EQ(NextStatus(link), BAD_INFO) << "no speed to switch to";

  board_.Operate("card 0 mute");
  request("/tmp/image.bin", 9600, false);
  request("/tmp/image.bin");
  EXPECT_EQ(NextStatus(link), BUSY) << "one job for each card";
  EXPECT_EQ(NextStatus(link), NO_STX);
  EXPECT_EQ(board_.Operate("card 0 switches"), "3");

  // The port stays with the UART: RFP 0's device, where the restart of the card's RFPs begins, is closed. The
  // server powers it up again. A port whose receiver hears only errors is held, as the card's power LED
  // shows, and its tasks wait: the switch is never confirmed.
  board_.Operate("card 0 noise 1");
  Send(link, RFP_CONTROL, Octets<1>{kPowerOn});
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(500ms);
    return board_.Operate("card 0 led") == "0006";
  }));
  request("/tmp/image.bin");
  EXPECT_EQ(NextStatus(link), DRIVER_FAIL);
  EXPECT_EQ(board_.Operate("card 0 switches"), "3");
  const std::string log = ReadFile("/data/log/rfpuplog");
  EXPECT_EQ(std::ranges::count(log, '\n'), 5) << log;
  EXPECT_THAT(log, testing::HasSubstr(",BAD_INFO'\n"));
  EXPECT_THAT(log, testing::HasSubstr("'01,RFP6,0,0,0,0,BUSY'\n"));
  EXPECT_THAT(log, testing::HasSubstr("'01,RFP6,3,0,0,"));
  EXPECT_THAT(log, testing::HasSubstr(",NO_STX'\n"));
  EXPECT_THAT(log, testing::EndsWith(",DRIVER_FAIL'\n"));
}

// On a full disk the update log over its limit finds no room for its copy without the oldest lines, and a
// line finds room for a part of itself only: either way the log stays as it was, and the new line is lost.
TEST_F(QifBif, AFullDiskLeavesTheUpdateLogAsItWas) {
  TcpPeer first = AcceptLink(0);
  OpenDevice(first, 1);
  TcpPeer link = AcceptLink(1);
  ASSERT_TRUE(AwaitPortUp(1));
  ASSERT_TRUE(WriteFile("/tmp/monitor.bin", std::string(600, 'm')));
  ASSERT_TRUE(WriteFile("/tmp/big.bin", std::string(200001, 'i')));
  ASSERT_EQ(RunProgram({"mkdir", "-p", "/data/log"}).status, 0);
  ASSERT_EQ(mount("flash", "/data/log", "tmpfs", 0, "size=16k"), 0);

  for (const int lines : {260, 245}) {  // 13000 bytes, over the limit; 12250, 38 bytes short of a page
    std::string log;
    for (int n = 0; n < lines; ++n)
      log += Format("2026-12-01T10:00:00:'%02d,RFP6,0,0,0,99999,SUCCESS'\n", n % 16);
    ASSERT_EQ(RunProgram({"rm", "-f", "/data/log/filler"}).status, 0);
    ASSERT_TRUE(WriteFile("/data/log/rfpuplog", log));
    EXPECT_FALSE(WriteFile("/data/log/filler", std::string(16384, 'x'))) << "the disk is not full";

    RequestUpdate(link, 1, 6, 9600, "/tmp/big.bin");
    EXPECT_EQ(NextStatus(link), BAD_INFO);
    EXPECT_EQ(ReadFile("/data/log/rfpuplog"), log) << lines;
    EXPECT_FALSE(FileExists("/data/log/rfpupbak")) << lines;
  }
  umount2("/data/log", MNT_DETACH);
}

class QifBifOfTwoCards : public QifBif {
 protected:
  QifBifOfTwoCards() : QifBif({"--card", "0=rfp", "--card", "1=rfp"}) { cards_ = 2; }
};

TEST_F(QifBifOfTwoCards, TheCableDelaysOfAllPortsGoOutTogether) {
  TcpPeer first = AcceptLink(0);
  std::vector<TcpPeer> links;
  for (uint8_t rfp = 0; rfp < 16; ++rfp) {
    OpenDevice(first, rfp);
    if (rfp != 0) links.push_back(AcceptLink(rfp));
  }
  // Each card measures one port at a time, 6.4 s each.
  LinkFrame samples;
  ASSERT_TRUE(WaitUntil([&] {
    JumpClock(1s);
    for (TcpPeer& link : links) {
      while (true) {
        const LinkFrame frame = Next(link, 1ms);
        if (!frame.length) break;
        if (frame.type == RFP_CONTROL && !frame.body.empty() && frame.body[0] == kL2Samples) samples = frame;
      }
    }
    return samples.length != 0;
  }));
  EXPECT_EQ(samples.length, 73u);
  Bytes expected(65, 0xFF);
  expected[0] = kL2Samples;
  std::fill(expected.begin() + 1, expected.begin() + 17, 0);  // the model's lines have no delay
  EXPECT_EQ(samples.body, expected);
}

}  // namespace
}  // namespace test
