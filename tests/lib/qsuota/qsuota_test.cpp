// The test is the handset at the other end of the frames. wget is a script that copies from /tmp/server.
#include "lib/qsuota/qsuota.h"

#include <gmock/gmock.h>

#include "lib/qsuota/link_format.h"
#include "lib/wire/reader.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace {

using suota::ReplyType;
using testing::ElementsAre;
using testing::HasSubstr;
using enum SuotaState;

// Reports come back through the callback of Request into the members below. Frames move only when
// a test pulls or pushes one, so the order of calls in a test is the order on the link.
class Suota : public test::ProcessTest {
 protected:
  struct Block {
    uint32_t number;
    std::string data;
  };

  // The script is called as -q -O path URL: $3 is the file to write, and the last part of $4 names
  // the source. If the server lacks it, cp fails and the script exits with 8.
  Suota() {
    // It writes half of the file, and the rest once /tmp/hold is gone.
    test::ReplaceCommand("/usr/bin/wget", R"(echo half >"$3"; echo working
        while [ -e /tmp/hold ]; do sleep 0.01; done; cp "/tmp/server/${4##*/}" "$3" || exit 8)");
    EXPECT_EQ(test::RunShell("mkdir /tmp/server").status, 0);
    qsuota_init();
  }
  // The callbacks hold `this`, so the jobs end here, before the members they write to are
  // destroyed.
  ~Suota() override { qsuota_shutdown(); }

  void Request(uint32_t resource, const std::string& name, uint32_t data_size = 100, uint32_t window = 4) {
    qsuota_config(resource, {"http://server/img/" + name, data_size, window},
                  [=, this](const SuotaStatus& status) {
                    // Percentages go to `progress_` alone, so that `states_` lists just the
                    // changes of state and `last_` keeps the latest of those.
                    if (status.state == kUpdate) return progress_.push_back(status.percent);
                    states_[resource].push_back(status.state);
                    last_ = status;
                  });
  }

  // Puts the image where a download would leave it, so the job is ready without a server. Clearing
  // the states lets one test run several jobs on resource 0.
  void StartLink(const std::string& image, uint32_t data_size = 100, uint32_t window = 4) {
    states_[0].clear();
    test::WriteFile("/tmp/pp.bin", image);
    Request(0, "pp.bin", data_size, window);
    ASSERT_EQ(qsuota_start(0), 0);
  }

  static std::optional<Block> ReceiveBlock() {
    const SuotaFrame first = qsuota_player_frame(0);
    if (!std::ranges::equal(std::span{first}.first(4), suota::kPreamble)) return std::nullopt;
    Bytes packet{first.begin() + 4, first.end()};
    // A copy, because `packet` grows below and may move its bytes.
    const suota::PacketHead head = *wire::View<suota::PacketHead>(packet);
    // The length leaves itself out: for "abc" it is 7, four bytes of block number and three of
    // data, so the checksum covers 9.
    const size_t covered = sizeof head.length + head.length;
    while (packet.size() < covered + sizeof(suota::PacketTail)) {
      std::ranges::copy(qsuota_player_frame(0), std::back_inserter(packet));
    }
    wire::Reader in{packet};
    const ByteView body = in.bytes(covered);
    EXPECT_EQ(in.record<suota::PacketTail>().crc, suota::crc16(suota::kCrcStart, body));
    EXPECT_THAT(in.rest(), testing::Each(suota::kFill));
    return Block{head.block, std::string{wire::AsText(body.subspan(sizeof head))}};
  }

  // Half a byte out of step, as the voice path may deliver it.
  static void Reply(ReplyType type, uint32_t block) {
    Bytes reply;
    suota::AppendPacket(reply, block, wire::BytesOf(type));
    // The leading digit shifts the packet by four bits; the trailing one completes the last byte.
    Say("5" + wire::ToHex(reply) + "5");
  }

  static void Say(const std::string& hex) {
    qsuota_recorder_frame(0, *wire::FromHex(hex));
    test::Settle();
  }

  // By resource; one that has reported nothing has no entry, unless StartLink made it.
  std::map<uint32_t, std::vector<SuotaState>> states_;
  std::vector<uint32_t> progress_;
  SuotaStatus last_{};
};

TEST_F(Suota, SmallestImageByteForByte) {
  StartLink("abc");
  EXPECT_EQ(wire::ToHex(qsuota_player_frame(0)), "5555999907000100000061626333330497" + std::string(46, '5'));
  // The last byte is one off, so the checksum fails and the Ack is ignored.
  Say("55 55 99 99 05 00 01 00 00 00 DD 33 33 B3 98");
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk));
  Say("55 55 99 99 05 00 01 00 00 00 DD 33 33 B3 99");
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk, kUpdateOk));
  EXPECT_EQ(last_.percent, 100U);
  EXPECT_FALSE(test::FileExists("/tmp/pp.bin"));
}

TEST_F(Suota, ImageArrivesIntactDespiteDamagedBlocksAndLostAcks) {
  std::string image(20001, 0);
  std::ranges::generate(image, random);
  StartLink(image);

  std::map<uint32_t, std::string> blocks;
  uint32_t complete = 0;
  for (int turn = 1; turn < 5000 && states_[0].size() == 1; ++turn) {
    const auto block = ReceiveBlock();
    if (!block) {
      test::Advance(1s);
    } else if (turn % 7 == 0) {
      Reply(ReplyType::kNack, block->number);
    } else {
      blocks[block->number] = block->data;
      while (blocks.contains(complete + 1)) ++complete;
      // Silent for six turns of every twenty, longer than the window of four. An Ack names the
      // last block up to which all have arrived.
      if (turn % 20 > 5) Reply(ReplyType::kAck, complete);
    }
  }

  std::string received;
  for (const auto& [number, data] : blocks) received += data;
  EXPECT_TRUE(received == image);
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk, kUpdateOk));
  EXPECT_THAT(*last_.text, testing::ContainsRegex("NAck: [1-9][0-9]* NoAckTo: [1-9]"));
  EXPECT_GT(progress_.size(), 3U);
  EXPECT_TRUE(std::ranges::is_sorted(progress_));
}

TEST_F(Suota, AckDuringARepeatDoesNotSwallowTheBlockThatTakesItsPlace) {
  StartLink(std::string(400, 'x'), 100, 2);
  ReceiveBlock();
  ReceiveBlock();
  Reply(ReplyType::kNack, 1);
  qsuota_player_frame(0);  // the first of the repeat's three frames
  // Covers blocks 1 and 2 while block 1 is still being repeated. The two frames drawn next make up
  // the repeat's three, and block 3 must start right after them.
  Reply(ReplyType::kAck, 2);
  qsuota_player_frame(0);
  qsuota_player_frame(0);
  EXPECT_EQ(ReceiveBlock().value().number, 3U);
  EXPECT_EQ(ReceiveBlock().value().number, 4U);
}

TEST_F(Suota, GivesUpAfterElevenSilentSecondsOrTooManyStrayAcks) {
  StartLink(std::string(1000, 'x'));
  test::Advance(10s);
  // A valid Ack starts the eleven seconds anew: the 10 s before it do not count, and 10,999 ms
  // after it are still too few.
  Reply(ReplyType::kAck, ReceiveBlock().value().number);
  test::Advance(10999ms);
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk));
  test::Advance(1ms);
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk, kUpdateFailed));

  StartLink("abc");
  // The image has one block, so 0 and 9 are both out of range. 500 such Acks are borne; the next
  // one ends the job.
  for (int i = 0; i < 500; ++i) Reply(ReplyType::kAck, i % 2 ? 0 : 9);
  EXPECT_THAT(states_[0], ElementsAre(kDownloadOk));
  Reply(ReplyType::kAck, UINT32_MAX);
  EXPECT_THAT(*last_.text, HasSubstr("AckOutOfRange: 501"));
  EXPECT_THAT(*last_.text, HasSubstr("GiveUp: 1"));
}

TEST_F(Suota, ImpossibleJobsFail) {
  // qsuota_start accepts these jobs and the failure arrives as a state; a data size of 0, further
  // down, fails before any start.
  for (const auto& [image, data_size, window] :
       {std::tuple{"", 100U, 4U}, {"abc", 100U, 0U}, {"abc", 70000U, 1U}, {"abc", 100U, UINT32_MAX}}) {
    StartLink(image, data_size, window);
    EXPECT_THAT(states_[0], ElementsAre(kDownloadOk, kUpdateFailed)) << data_size << " " << window;
  }
  test::WriteFile("/tmp/pp.bin", "abc");
  Request(1, "pp.bin", 0);
  EXPECT_THAT(states_[1], ElementsAre(kUpdateFailed));
  EXPECT_EQ(qsuota_start(1), -1);
  EXPECT_EQ(qsuota_config(MAX_QSUOTA_RESOURCE, {}, nullptr), -1);
}

TEST_F(Suota, QueuedJobWaitsForTheWholeFile) {
  test::WriteFile("/tmp/server/pp.bin", "abc");
  test::WriteFile("/tmp/hold", "");
  Request(1, "pp.bin");
  // From here the file exists but is half written; the next request for it must not take it for a
  // finished one.
  ASSERT_TRUE(test::RunUntil([] { return test::FileExists("/tmp/pp.bin"); }));
  Request(0, "pp.bin");
  Request(2, "absent.bin");
  test::Settle();
  EXPECT_TRUE(states_.empty());

  unlink("/tmp/hold");
  ASSERT_TRUE(test::RunUntil([&] { return states_.size() == 3; }));
  EXPECT_THAT(states_[2], ElementsAre(kDownloadFailed));
  EXPECT_FALSE(test::FileExists("/tmp/absent.bin"));
  // Two downloads for three jobs: those for the same file share one.
  EXPECT_THAT(test::RecordedCommands(),
              ElementsAre("wget -q -O /tmp/pp.bin http://server/img/pp.bin", HasSubstr("absent.bin")));
  qsuota_start(0);
  EXPECT_EQ(ReceiveBlock().value().data, "abc");
}

TEST_F(Suota, StoppedJobsReportNothingAndLeaveNoHalfFile) {
  test::WriteFile("/tmp/server/pp.bin", "abc");
  test::WriteFile("/tmp/hold", "");
  Request(1, "pp.bin");
  Request(2, "pp.bin");
  Request(0, "pp.bin");
  ASSERT_TRUE(test::RunUntil([] { return test::FileExists("/tmp/pp.bin"); }));
  qsuota_stop(2);
  qsuota_stop(1);
  unlink("/tmp/hold");
  ASSERT_TRUE(test::RunUntil([&] { return states_.contains(0); }));
  EXPECT_EQ(states_.size(), 1U);
  qsuota_start(0);
  EXPECT_EQ(ReceiveBlock().value().data, "abc");
}

}  // namespace
