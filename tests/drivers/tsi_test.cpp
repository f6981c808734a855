// The two time-slot interchanges with the handover detector, and the rest of the SerDes link.
#include "proto/device/tsi.h"

#include "proto/device/shelf_link.h"
#include "tests/drivers/driver_test.h"

namespace test {
namespace {

using board::kSilence;
using board::VoiceFrame;
using board::VoiceStream;
using testing::HasSubstr;

const std::string kDetector = "/sys/devices/platform/86000000.mainfpga/86002000.mfpga_hosense/";

constexpr uint16_t kOld = 13, kNew = 16, kOther = 37;  // time slots

// Frames of two slots differ at every position: slot 13 starts with 13, 14 and slot 16 with 16,
// 17. A comparison thus tells who is heard.
VoiceFrame ToneOf(unsigned slot) {
  VoiceFrame frame;
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = slot + i;
  return frame;
}

// The parameter tells whether a link board is mounted, and so which TSI switches.
class Tsi : public DriverTest, public testing::WithParamInterface<bool> {
 protected:
  Tsi() {
    Boot({.link_board = GetParam()});
    // The callback reads speaking_ anew at each call, so a test changes who talks by assigning to
    // it and then letting time pass.
    board().AddVoiceUser([this](const VoiceStream& heard, VoiceStream& sent) {
      heard_ = heard;
      for (const unsigned slot : speaking_) sent.Set(slot, ToneOf(slot));
    });
    tsi_.emplace(GetParam() ? SERDES_TSI_NODE : SEC_TSI_NODE);
    if (!GetParam()) return;
    EXPECT_EQ(tsi_->Ioctl(TSI_INIT), 1);
    Node secondary{SEC_TSI_NODE};
    // With a link board the secondary TSI is a fixed path in both directions and the primary does
    // the switching. For slot 13 the records are {27, 525} and {525, 27}.
    for (const uint32_t slot : {kOld, kNew, kOther}) {
      secondary.WriteRecord(sec_tsi_record{2 * slot + 1, 512 + slot});
      secondary.WriteRecord(sec_tsi_record{512 + slot, 2 * slot + 1});
    }
  }

  // A solo shelf is bank 7 of its link board.
  static uint16_t Channel(uint16_t slot) { return GetParam() ? 7 << TSI_BANK_SHIFT | slot : slot; }

  // The secondary TSI counts a slot s as 2s + 1, so listener 37 and speaker 13 make the record
  // {27, 75}. Its two 32-bit words are the 8 bytes that the write returns.
  void Connect(uint16_t listener, uint16_t speaker) {
    if (GetParam()) {
      EXPECT_EQ(tsi_->IoctlWith(SET_PRI_TSI, tsi_connection{Channel(speaker), Channel(listener)}), 1);
    } else {
      EXPECT_EQ(tsi_->WriteRecord(sec_tsi_record{2u * speaker + 1, 2u * listener + 1}), 8);
    }
  }

  // Asks that kOther, which listens to kOld, be moved to the next channel. The result is that of
  // the ioctl, 1 on success.
  long Start(uint16_t type, uint16_t next = kNew) {
    return tsi_->IoctlWith(MUTE_DETECT_START,
                           tsi_handover{type, Channel(kOld), Channel(next), Channel(kOther)});
  }

  // Lets three frame periods pass before it looks, so that a change just made can come through.
  // Some tests call it just to let voice run.
  VoiceFrame HeardBy(unsigned slot) {
    kernel::Advance(3 * board::kFramePeriod);
    return heard_.Get(slot);
  }

  // Looks in the registers of the TSI that switches, without letting time pass. For listener 37
  // and new channel 16, the primary holds 0x0710 in word 1829 and the secondary holds 33 in
  // register 75.
  bool Switched() {
    if (GetParam()) return board().link_board().registers()[7 * 256 + kOther] == (7 << 8 | kNew);
    return board().secondary_tsi().registers()[2 * kOther + 1] == 2 * kNew + 1;
  }

  static std::string Stats() { return Show(kDetector + "hosense_stats"); }

  std::optional<Node> tsi_;
  std::vector<unsigned> speaking_;
  VoiceStream heard_;
};

// Each test runs twice, and the names tell which TSI did the switching.
INSTANTIATE_TEST_SUITE_P(, Tsi, testing::Bool(),
                         [](auto& info) { return info.param ? "Primary" : "Secondary"; });

TEST_P(Tsi, AHandoverSwitchesWhenTheNewChannelCarriesVoice) {
  speaking_ = {kOld, kOther};
  Connect(kOld, kOther);
  Connect(kOther, kOld);
  EXPECT_EQ(HeardBy(kOld), ToneOf(kOther));
  EXPECT_EQ(HeardBy(kNew), kSilence);

  EXPECT_EQ(Start(TSI_HANDOVER_W2W), 1);
  // From the start on, the new channel already hears the other party, while that party still hears
  // the old channel until voice comes from the new one.
  EXPECT_EQ(HeardBy(kNew), ToneOf(kOther));
  EXPECT_EQ(HeardBy(kOther), ToneOf(kOld));

  // Voice on the new channel is what triggers the switch; the old channel is then cut off.
  speaking_.push_back(kNew);
  EXPECT_EQ(HeardBy(kOther), ToneOf(kNew));
  EXPECT_EQ(HeardBy(kOld), kSilence);
  EXPECT_THAT(Stats(), HasSubstr("mask=0x00000000 counter=0x000C\nactive: 0 (max: 1) "));
  // The detection counts under bproceed, since no TSI_HANDOVER_PROCEED was sent.
  EXPECT_THAT(
      Stats(),
      HasSubstr("W2W - started: 1 timeout: 0 canceled: 0 force_ho: 0 detected bproceed|aproceed: 1|0 "));
}

TEST_P(Tsi, ProceedSwitchesAtOnceTowardsAWiredStationAndElseAfter25Ticks) {
  Start(TSI_HANDOVER_W2L);
  EXPECT_EQ(tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew)), 1);
  // Checked on both sides of the limit: nothing after 24 ticks, switched on the 25th. The
  // statistics count this as a timeout.
  Ticks(24);
  EXPECT_FALSE(Switched());
  Ticks(1);
  EXPECT_TRUE(Switched());
  EXPECT_THAT(Stats(), HasSubstr("W2L - started: 1 timeout: 1 "));

  // Puts the old connection back, so that Switched() is false again and the next handover has
  // something to show.
  Connect(kOther, kOld);
  Start(TSI_HANDOVER_L2W);
  tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew));
  // No tick has passed since the request, so the switch was made within the ioctl.
  EXPECT_TRUE(Switched());

  Connect(kOther, kOld);
  Start(TSI_HANDOVER_L2L);
  tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew));
  tsi_->IoctlWith(MUTE_DETECT_STOP, Channel(kNew));
  // Longer than the 25 ticks of the timer, so a timer that the stop had left running would show.
  Ticks(30);
  EXPECT_FALSE(Switched());

  // This command sets the counters back to zero.
  Store(kDetector + "hosense_cmd", "0\n");
  EXPECT_THAT(Stats(), HasSubstr("W2L - started: 0 timeout: 0 "));
}

// The timer of a detection that a new one takes over may have fired on another CPU and wait for the
// detector's lock: it must not end the new one.
TEST_P(Tsi, ATakenOverDetectionsLateTimerLeavesTheNewOneAlone) {
  kernel::SetTimersStartElsewhere(true);
  Start(TSI_HANDOVER_L2L);
  tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew));
  // Exactly the 25 ticks after which the timer of the first detection is due.
  kernel::Skip(25 * kernel::kTick);
  Start(TSI_HANDOVER_L2L);  // which completes the earlier one
  // The take-over has switched the connection, so it is set back to make a wrong second switch
  // visible.
  Connect(kOther, kOld);
  tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew));
  // The late timer gets its chance to run here, one tick into the new detection. The 24 ticks
  // below complete the 25 of the new one's own timer.
  Ticks(1);
  EXPECT_FALSE(Switched());
  Ticks(24);
  EXPECT_TRUE(Switched());
  kernel::SetTimersStartElsewhere(false);
  // Two were started but one timed out: the first ended by the take-over, which does not count as
  // a timeout.
  EXPECT_THAT(Stats(), HasSubstr("L2L - started: 2 timeout: 1 canceled: 0 "));
}

TEST_P(Tsi, ThereAre32DetectorsAndAReusedOneStartsAfresh) {
  // The first handover runs to its end by voice, so that its record has a past detection when it
  // is used again.
  speaking_ = {kNew};
  Start(TSI_HANDOVER_W2L);
  HeardBy(kOther);
  ASSERT_TRUE(Switched());
  speaking_ = {};
  Connect(kOther, kOld);

  // 100 to 130 are 31 detections; with the one for kNew below, all 32 are taken and the next gets
  // -EBUSY.
  for (uint16_t next = 100; next < 131; ++next) ASSERT_EQ(Start(TSI_HANDOVER_W2L, next), 1);
  EXPECT_EQ(Start(TSI_HANDOVER_W2L), 1);  // in the record that has detected before
  EXPECT_EQ(Start(TSI_HANDOVER_W2L, 200), -EBUSY);

  // Another detector fires, so that the thread looks at all of them.
  Store(kDetector + "hosense_cmd", GetParam() ? "1,20,1,7,13" : "1,20,1,0,27");
  // The command above ends with kOld as the switching TSI names it: bank 7 and slot 13, or 2 * 13
  // + 1 = 27. Voice there makes that detector fire.
  speaking_ = {kOld};
  HeardBy(kOther);
  // One of the 32 has fired and ended. The reused record must be among the 31 left, though it had
  // detected voice in its earlier use.
  EXPECT_THAT(Stats(), HasSubstr("active: 31 (max: 32) "));

  // A take-over completes the earlier detection, whose timer must not end the new one.
  tsi_->IoctlWith(TSI_HANDOVER_PROCEED, Channel(kNew));
  EXPECT_EQ(Start(TSI_HANDOVER_W2L), 1);
  EXPECT_TRUE(Switched());
  Connect(kOther, kOld);
  // The new detection got no proceed, so a switch within these 30 ticks could only come from the
  // timer of the earlier one.
  Ticks(30);
  EXPECT_FALSE(Switched());
}

TEST_P(Tsi, BadRequestsGetAnError) {
  // An unknown request, and below it an argument too short for a tsi_handover, both give -EFAULT.
  EXPECT_EQ(tsi_->IoctlWith(9, uint16_t{}), -EFAULT);
  EXPECT_EQ(tsi_->IoctlWith(MUTE_DETECT_START, uint32_t{}), -EFAULT);
  EXPECT_EQ(tsi_->Write({1}), -EINVAL);
  if (GetParam()) {
    // Two bytes are a whole register word, so it is the position that is refused here. The same
    // write works at 0x2000.
    tsi_->Seek(0x4000);
    EXPECT_EQ(tsi_->Write({1, 2}), -EINVAL);
    // A channel of all ones is not an error for this request.
    EXPECT_EQ(tsi_->IoctlWith(MUTE_PRI_TSI, uint16_t{0xFFFF}), 1);
  } else {
    EXPECT_EQ(tsi_->WriteRecord(sec_tsi_record{0, 1024}), -EINVAL);
    // Channel 512 would be register 2 * 512 + 1 = 1025, beyond the limit that the record with 1024
    // has just shown.
    EXPECT_EQ(Start(TSI_HANDOVER_W2W, 512), -EINVAL);
  }
}

class Serdes : public DriverTest {
 protected:
  Serdes() { Boot({.link_board = true}); }
};

TEST_F(Serdes, LinkRegistersAreReachedByChannelAndByPosition) {
  Node tsi{SERDES_TSI_NODE};
  // The listener 0x0010 picks the register, at byte position 0x20, and the speaker 0x0805 is bank
  // 1, slot 5, which the register holds as 0x0105.
  EXPECT_EQ(tsi.IoctlWith(SET_PRI_TSI, tsi_connection{0x0805, 0x0010}), 1);
  EXPECT_EQ(board().link_board().registers()[0x20 / 2], 0x0105);

  tsi.Seek(0x2000);
  EXPECT_EQ(tsi.WriteRecord(uint16_t{0x4242}), 2);
  // The word comes back high byte first and without another Seek.
  EXPECT_EQ(tsi.Read(2), (Bytes{0x42, 0x42}));
  tsi.Ioctl(TSI_INIT);
  EXPECT_EQ(board().link_board().registers()[0x2000 / 2], 0x60A3);
  EXPECT_THAT(board().link_board().tsi_control_writes(),
              testing::ElementsAre(0x4242, 0x60A3, 0x68A3, 0x68E3, 0x60A3))
      << "the word written above, the start-up steps, then the word that stays";
}

// A link FPGA that never answers is given up after 10 ms with an error, logged once, instead of holding
// the CPU with its interrupts off.
TEST_F(Serdes, ASilentLinkFpgaFailsTheReadsThatWaitForIt) {
  Node tsi{SERDES_TSI_NODE};
  tsi.Seek(0x2000);
  // Drops what was logged so far, so that the comparison below sees just the messages of the
  // silent link.
  TakeLog();
  board().link_board().set_silent(true);
  // The second round shows that the errors come again while the messages do not.
  for (int round = 0; round < 2; ++round) {
    tsi.Read(2);
    EXPECT_EQ(tsi.result(), -ETIMEDOUT);
    EXPECT_EQ(tsi.Ioctl(TSI_INIT), -ETIMEDOUT);
    // 110 is ETIMEDOUT, here as the result of reading the sysfs file.
    EXPECT_EQ(Show(kDetector + "hosense_stats"), "<error 110>")
        << "the detector's registers in the link FPGA";
  }
  EXPECT_EQ(TakeLog(),
            "serdes: the link FPGA gave no link ready in 10 ms\n"
            "serdes: the link FPGA gave no read data in 10 ms\n"
            "serdesbuf_ioread16be - no respons from serdes \n");
  // Once the link answers again, the same open node works without a new boot.
  board().link_board().set_silent(false);
  EXPECT_EQ(tsi.Ioctl(TSI_INIT), 1);
  tsi.Read(2);
  EXPECT_EQ(tsi.result(), 2);
  EXPECT_THAT(Show(kDetector + "hosense_stats"), testing::StartsWith("registers: detect=0x00000000 "));
}

// A write that the link FPGA never takes is not made over it, and the request that needed it fails.
TEST_F(Serdes, AWriteThatTheLinkFpgaNeverTakesFails) {
  Node tsi{SERDES_TSI_NODE};
  TakeLog();
  board().link_board().set_write_pending(true);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(tsi.IoctlWith(SET_PRI_TSI, tsi_connection{0x0805, 0x0010}), -ETIMEDOUT);
    EXPECT_EQ(tsi.Ioctl(TSI_INIT), -ETIMEDOUT);
  }
  EXPECT_EQ(TakeLog(), "serdesbuf_iowrite16be - no respons from serdes \n");
  // The refused connection left the register as it was, and below, none of the start-up steps of
  // TSI_INIT reached the control word.
  EXPECT_EQ(board().link_board().registers()[0x20 / 2], 0x8000) << "still muted";
  EXPECT_THAT(board().link_board().tsi_control_writes(), testing::IsEmpty());
  board().link_board().set_write_pending(false);
  EXPECT_EQ(tsi.IoctlWith(SET_PRI_TSI, tsi_connection{0x0805, 0x0010}), 1);
  EXPECT_EQ(board().link_board().registers()[0x20 / 2], 0x0105);
}

TEST_F(Serdes, LinesShowThePlaceInTheChainAndTakeMasks) {
  Node io{SERDES_IO_NODE};
  uint16_t status = 0;
  EXPECT_EQ(io.IoctlWith(SERDES_IO_GET_STATUS, status), 0);
  // A shelf alone in the chain is both its first and its last.
  EXPECT_EQ(status, SERDES_STATUS_FIRST | SERDES_STATUS_LAST | SERDES_STATUS_IN_SYNC);

  // Traced: SET replaces the 0x0080 set here with 0x0106, OR 0x10 gives 0x0116, CLEAR 0x02 gives
  // 0x0114, and the one-byte write replaces the high byte, which leaves 0x4014.
  io.IoctlWith(SERDES_IO_OR_GPO, uint16_t{0x80});
  io.IoctlWith(SERDES_IO_SET_GPO, uint16_t{0x0106});
  io.IoctlWith(SERDES_IO_OR_GPO, uint16_t{0x10});
  io.IoctlWith(SERDES_IO_CLEAR_GPO, uint16_t{0x02});
  io.Write({0x40});
  EXPECT_EQ(board().link_board().outputs(), 0x4014);
}

TEST_F(Serdes, UartSkipsNoiseBeforeAShelfNumber) {
  // This byte comes before the node is opened and must not show up in the reads below.
  board().link_board().ReceiveOnUart(Bytes{0x03});  // stale
  Node uart{SERDES_UART_NODE};
  board().link_board().ReceiveOnUart(Bytes{0x41, 0x05, 0x42});
  Ticks(3 * 62);
  // 0x41 is skipped as noise, but 0x42 is delivered, as it follows the shelf number 0x05. Each
  // read gives one byte although 8 are asked for.
  EXPECT_EQ(uart.Read(8), Bytes{0x05});
  EXPECT_EQ(uart.Read(8), Bytes{0x42});
  uart.Read(8);
  EXPECT_EQ(uart.result(), -EAGAIN);

  // The write takes what fits, 63 of 100 bytes, and a full buffer gives -EAGAIN. After some bytes
  // have gone out, the next write is again cut to the room there is, 2 bytes.
  EXPECT_EQ(uart.Write(Bytes(100)), 63);
  EXPECT_EQ(uart.Write(Bytes(1)), -EAGAIN);
  Ticks(4 * 62);
  EXPECT_EQ(uart.Write(Bytes(100)), 2);
}

}  // namespace
}  // namespace test
