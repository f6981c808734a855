// RFP management with the real RFP process and link server, and a simulated wired base station.
#include <ctime>
#include "host/radio/wired_base_station.h"

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/rfp_management.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/rfp_process.h"
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/process_table.h"
#include "server/core/statistics.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"
#include "tests/support/emd_client.h"

namespace test {
namespace {

// Runs the RFP process, the link server and RFP management together, with just the processes
// around them scripted. A simulated base connects to the link server, and requests enter through
// the EMD client, so an answer has passed through the whole chain and back.
class WiredManagement : public ProcessTest {
 protected:
  WiredManagement() {
    RegisterServerProcesses({BIF_PROCESS_ID, RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID});
    // What goes to every shelf comes back to this one, as by the shelf link.
    Script(IF_MULTILINK_PROCESS_ID).On(LINK_WRAPPER_EVENT, kUnset, [](Signal wrapper) {
      // The payload of the wrapper is a complete signal with its own header. It is unpacked,
      // addressed to this shelf and delivered, so that the local process gets what was sent to all
      // shelves.
      Signal carried = Signal::FromBytes(wrapper.payload());
      carried.header().DstShelfNo = kMasterShelf;
      DeliverSignal(std::move(carried));
    });
    Start();
  }
  ~WiredManagement() override { scm_.Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  // Up as the system control manager would have it, once its RFP has told its part number.
  radio::WiredBaseStation& Up(radio::WiredBaseStationOptions options, std::string_view model = "BSG5-Q") {
    // Read before the options are moved into the base below.
    const RfpNo rfp = options.index;
    radio::WiredBaseStation& base = bases_.emplace_back(std::move(options));
    EXPECT_TRUE(RunUntil([&] { return base.is_up(); }));
    // Replaces the whole table entry, so fields not named here, such as the version, fall back to
    // their defaults. A test that needs them sets them after this call. The scripted control
    // manager does not fill the table itself.
    GetLineRfpTable()[rfp] = {.state = kRfpUp, .model_name = std::string{model}};
    return base;
  }

  void Ask(EmdSubEvent request, ByteView payload) {
    emd_.Send(RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT, RfpManagementEvent, request, payload);
  }
  // The answer to a request that names only an RFP.
  std::string AskAbout(EmdSubEvent request, uint16_t rfp) {
    // Each answer carries the sub-event of its request plus one.
    Ask(request, wire::Writer{}.le16(rfp).view());
    return Answer(request + 1);
  }
  std::string Answer(EmdSubEvent reply) {
    std::optional<Bytes> answer;
    // Take removes the answer from the queue, so it is kept while the condition is tested. When
    // none comes, the text "none" fails the comparison.
    if (!RunUntil([&] { return (answer = emd_.Take(RfpManagementEvent, reply)).has_value(); })) return "none";
    return wire::ToHex(*answer);
  }

  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  Neighbour& hl_me_ = Script(HL_ME_PROCESS_ID);
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
  // Tests hold references to several bases; a deque keeps them valid as more are added.
  std::deque<radio::WiredBaseStation> bases_;
};

TEST_F(WiredManagement, AnApplicationWritesAnRfpsMemoryAndReadsItBack) {
  radio::WiredBaseStation& base = Up({.index = 9});
  Ask(RfpNvmWriteReq,
      wire::Writer{}.le16(9).u8(10).le32(0x100).bytes(Octets<10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).view());
  // The answer repeats the RFP, the count and the address, low byte first, and ends with the
  // status 00.
  EXPECT_EQ(Answer(RfpNvmWriteReq + 1),
            "0900"
            "0a"
            "00010000"
            "00");
  // Ten bytes go to the RFP as 4, 4 and 2, hence three writes behind one answer. The last byte
  // lands at 0x100 + 9.
  EXPECT_EQ(base.memory_writes(), 3u);
  EXPECT_EQ(base.memory().at(0x109), 10);

  Ask(RfpNvmReadReq, wire::Writer{}.le16(9).u8(10).le32(0x100).view());
  EXPECT_EQ(Answer(RfpNvmReadReq + 1),
            "0900"
            "0a"
            "00010000"
            "00"
            "0102030405060708090a");

  // One that would take bytes from beyond the message does nothing.
  Ask(RfpNvmWriteReq, wire::Writer{}.le16(9).u8(10).le32(0x100).bytes(Octets<3>{1, 2, 3}).view());
  Settle();
  // The request announced 10 bytes and brought 3. It is dropped without an answer, and the write
  // count stays at the 3 from before.
  EXPECT_FALSE(emd_.Take(RfpManagementEvent, RfpNvmWriteReq + 1));
  EXPECT_EQ(base.memory_writes(), 3u);
}

TEST_F(WiredManagement, AMuteRfpGivesUpAfterTwoSecondsAndRefusesASecondReadMeanwhile) {
  Up({.index = 9, .answers_reads = false});
  // Leaves a read under way that this RFP will not answer, so that the next request finds it busy.
  Ask(RfpHardwarePcsReq, wire::Writer{}.le16(9).view());
  Settle();
  // Status 04 refuses the second read at once and leaves the first one to run out on its own.
  EXPECT_EQ(AskAbout(RfpHardwarePcsReq, 9),
            "0900"
            "04"
            "2d2d2d2d00");
  // The limit is 2 s from the start of the read: nothing may come at 1999 ms, and status 02 comes
  // with the last millisecond.
  Advance(1999ms);
  EXPECT_FALSE(emd_.Take(RfpManagementEvent, RfpHardwarePcsReq + 1));
  Advance(1ms);
  EXPECT_EQ(Answer(RfpHardwarePcsReq + 1),
            "0900"
            "02"
            "3f3f000000");

  // Down, of the 2.4 GHz model, or not wired.
  Ask(RfpTimeslotWriteReq, wire::Writer{}.le16(20).u8(1).view());
  // 0x14 is RFP 20, for which no base was started: status 01.
  EXPECT_EQ(Answer(RfpTimeslotWriteReq + 1),
            "1400"
            "01");
  // Set by hand, as the table entry made by Up() has no part number. It alone makes the same RFP
  // refuse the time slot.
  GetLineRfpTable()[9].part_number = "PN:90000440";
  Ask(RfpTimeslotWriteReq, wire::Writer{}.le16(9).u8(2).view());
  EXPECT_EQ(Answer(RfpTimeslotWriteReq + 1),
            "0900"
            "02");
  Ask(RfpTimeslotWriteReq, wire::Writer{}.le16(9).u8(3).view());
  EXPECT_EQ(Answer(RfpTimeslotWriteReq + 1),
            "0900"
            "02");
  // 600 is 0x0258, beyond the RFPs that exist. The answer still has its full length, filled with
  // the levels 250 (fa) and 100 (64).
  EXPECT_EQ(AskAbout(RfpTxLevelsReq, 600),
            "5802"
            "01"
            "fa64");
}

TEST_F(WiredManagement, ReadsOfKnownValuesAnswerInTheirOwnForms) {
  Up({.index = 6,
      .memory = {{0x39, 0x48}, {0x3A, 0xFF}, {0x58, '0'}, {0x59, '1'}, {0x5A, 'A'}, {0x5B, '_'}, {0x80, 7}}});
  // The two stored codes at 0x39 and 0x3A are turned into milliwatts: 0x48 gives 0x19, which is
  // 25. The code 0xFF gives 250 for DECT, but ff here in the DECT 6.0 place.
  EXPECT_EQ(AskAbout(RfpTxLevelsReq, 6),
            "0600"
            "00"
            "19ff");  // 25 mW, and a DECT 6.0 code without a level
  // The four bytes from 0x58 to 0x5B, followed by a closing zero.
  EXPECT_EQ(AskAbout(RfpHardwarePcsReq, 6),
            "0600"
            "00"
            "3031415f00");
  // Eight bytes from 0x80. Just the first was set, and memory that was not set reads as ff.
  EXPECT_EQ(AskAbout(RfpNvmBlockReq, 6),
            "0600"
            "00"
            "07ffffffffffffff");
  EXPECT_EQ(AskAbout(RfpFreqBandReadReq, 6),
            "0600"
            "00"
            "ff");  // never written
}

TEST_F(WiredManagement, WrongTxLevelsAreCorrectedAndTheRfpRestarted) {
  // With 100 wanted, the code 0xFF at 0x39, which stands for 250, is wrong, while 0x95 at 0x3A
  // already means 100. The bit-error setting 0x22 is right, so the levels are the single reason to
  // write.
  ConfigSetInt("tx_power.rfp", 100);
  radio::WiredBaseStation& base = Up({.index = 9, .memory = {{0x39, 0xFF}, {0x3A, 0x95}, {0x12, 0x22}}});
  wired::RfpUpdateNvmValues(9, 0);
  EXPECT_TRUE(RunUntil([&] { return base.memory_writes() == 1; }));
  EXPECT_EQ(base.memory().at(0x39), 0x95);
  EXPECT_EQ(base.memory().at(0x3A), 0x95);
  // The restart waits 10 s after the correction. The two steps around that moment show that the
  // power is neither cut early nor late.
  Advance(9999ms);
  EXPECT_TRUE(base.powered());
  Advance(1ms);
  EXPECT_TRUE(RunUntil([&] { return !base.powered(); }));
  // The power stays off for 12.4 s with this RFP.
  Advance(12399ms);
  EXPECT_FALSE(base.powered());
  Advance(1ms);
  EXPECT_TRUE(RunUntil([&] { return base.powered(); }));

  // At its next start the values are as wanted.
  wired::RfpUpdateNvmValues(9, 0);
  Settle();
  // Long enough for the reads to end and for a restart 10 s after them, had one been ordered.
  // Without the wait the unchanged counts below would prove nothing.
  Advance(2s);
  Advance(10s);
  EXPECT_EQ(base.memory_writes(), 1u);
  EXPECT_EQ(base.power_cycles(), 1u);
}

TEST_F(WiredManagement, ABitErrorSettingAndAGeneration6DiversityAreCorrected) {
  // The TX levels are as wanted, so the one write has to be the bit-error setting: 0x00 becomes
  // 0x22.
  radio::WiredBaseStation& bsg5 = Up({.index = 3, .memory = {{0x39, 0xFF}, {0x3A, 0x95}, {0x12, 0x00}}});
  wired::RfpUpdateNvmValues(3, 0);
  EXPECT_TRUE(RunUntil([&] { return bsg5.memory_writes() == 1; }));
  EXPECT_EQ(bsg5.memory().at(0x12), 0x22);

  radio::WiredBaseStation& bsg6 =
      Up({.index = 4, .memory = {{0x39, 0xFF}, {0x3A, 0x95}, {0x29, 0x01}}}, "BSG6-Q");
  wired::RfpUpdateNvmValues(4, 0);
  // For this model the byte at 0x29 is checked, and 0x01 becomes 0x00.
  EXPECT_TRUE(RunUntil([&] { return bsg6.memory_writes() == 1; }));
  EXPECT_EQ(bsg6.memory().at(0x29), 0x00);
  Advance(10s);
  // Both corrections order a restart, each after its own 10 s.
  EXPECT_TRUE(RunUntil([&] { return !bsg5.powered() && !bsg6.powered(); }));
}

// An RFP that answers a read after the server has given up on it: that answer is not taken for the next read
// of the RFP, whose own answer follows it on the line.
TEST_F(WiredManagement, AnAnswerThatComesTooLateIsNotTakenForTheNextRead) {
  // The check reads the TX levels (0xFF, 0x95), then the bit-error setting of a BSG5 or the diversity of a
  // BSG6, which both hold what they should.
  for (const auto& [rfp, model] : {std::pair<uint16_t, std::string>{3, "BSG5-Q"}, {4, "BSG6-Q"}}) {
    // The first read is answered after 2.5 s, half a second after the server has given it up.
    radio::WiredBaseStation& base = Up({.index = rfp, .read_delays = {2500ms}}, model);
    wired::RfpUpdateNvmValues(rfp, 0);
    Settle();
    // At 2 s the first read ends and the check goes on to its next one. The further 500 ms bring
    // the late answer while that next read is under way, which is the moment under test.
    Advance(2s);
    Advance(500ms);
    Settle();
    Advance(2s);
    Settle();
    Advance(10s);
    Settle();
    // Had the late TX levels been taken for the next value, that value would seem wrong, and the
    // RFP would be written and restarted.
    EXPECT_EQ(base.memory_writes(), 0u) << model;
    EXPECT_EQ(base.power_cycles(), 0u) << model;
  }

  // An application's read that follows one the RFP answered too late gets its own bytes.
  Up({.index = 6, .memory = {{0x39, 0xFF}, {0x3A, 0x95}, {0x80, 7}}, .read_delays = {2500ms}});
  Ask(RfpTxLevelsReq, wire::Writer{}.le16(6).view());
  Settle();
  Advance(2s);
  // A read that gave up answers with status 02 and the levels 250 and 100.
  EXPECT_EQ(Answer(RfpTxLevelsReq + 1),
            "0600"
            "02"
            "fa64");
  Ask(RfpNvmBlockReq, wire::Writer{}.le16(6).view());
  Settle();
  // Brings the late answer, two bytes long, with the answer to the block read behind it. The
  // client must see the eight bytes of the block.
  Advance(500ms);
  EXPECT_EQ(Answer(RfpNvmBlockReq + 1),
            "0600"
            "00"
            "07ffffffffffffff");
}

// An answer lost on the line costs only its own read: the next read of the same memory takes the first answer
// that comes, and one of other memory waits for no answer that is owed.
TEST_F(WiredManagement, AnAnswerLostOnTheLineCostsOnlyItsOwnRead) {
  // Reads are counted from 0, so the first and the third of this RFP get no answer.
  Up({.index = 8, .memory = {{0x39, 0xFF}, {0x3A, 0x95}, {0x80, 7}}, .lost_reads = {0, 2}});
  // The first read runs out with 02 and leaves an answer owed. The second asks for the same
  // memory, so the first answer to come is accepted for it. To drop that one as the late one would
  // cost a second read.
  for (const char* answer : {"02fa64", "00fa64"}) {
    Ask(RfpTxLevelsReq, wire::Writer{}.le16(8).view());
    Settle();
    Advance(2s);
    EXPECT_EQ(Answer(RfpTxLevelsReq + 1), std::string{"0800"} + answer);
  }
  // The third read, lost again, so that an answer is owed when the block is read next.
  Ask(RfpTxLevelsReq, wire::Writer{}.le16(8).view());
  Settle();
  Advance(2s);
  EXPECT_EQ(Answer(RfpTxLevelsReq + 1), "080002fa64");
  // Answers without any time being advanced: other memory can be told apart from the owed answer,
  // so nothing has to be waited for.
  EXPECT_EQ(AskAbout(RfpNvmBlockReq, 8),
            "0800"
            "00"
            "07ffffffffffffff");
  // However often a read gives up, the next ones are answered.
  for (int read = 0; read < 3; ++read) {
    // After several losses the count of owed answers must not have grown so far that good answers
    // are dropped.
    EXPECT_EQ(AskAbout(RfpTxLevelsReq, 8),
              "0800"
              "00"
              "fa64")
        << read;
  }
}

TEST_F(WiredManagement, AnAnswerOfAnotherLengthCompletesTheRead) {
  for (const uint8_t length : {1, 4}) {
    // The two cases use RFPs 11 and 14, so that neither sees what the other left behind.
    const uint16_t rfp = 10 + length;
    Up({.index = rfp, .memory = {{0x39, 0xFF}, {0x3A, 0x95}}, .answer_length = length});
    Ask(RfpTxLevelsReq, wire::Writer{}.le16(rfp).view());
    Settle();
    if (length == 1) {
      // Half of what was asked for: the read waits for the rest, and gives up.
      Advance(2s);
      EXPECT_EQ(Answer(RfpTxLevelsReq + 1), wire::ToHex(wire::Writer{}.le16(rfp).u8(2).view()) + "fa64");
      continue;
    }
    // Four bytes where two were asked for complete the read at once, and the first two are used.
    EXPECT_EQ(Answer(RfpTxLevelsReq + 1), wire::ToHex(wire::Writer{}.le16(rfp).u8(0).view()) + "fa64");
  }
}

TEST_F(WiredManagement, PortRequestsAnswerFromTheLineState) {
  Up({.index = 5});
  EXPECT_EQ(AskAbout(RfpPortStatusReq, 5),
            "0500"
            "00"
            "010101");
  // An RFP number beyond the table gives status 01, with the middle one of the three values at 00.
  EXPECT_EQ(AskAbout(RfpPortStatusReq, 600),
            "5802"
            "01"
            "010001");
  // The first 04 is the number of channels; it becomes 08 when a second half joins.
  EXPECT_EQ(AskAbout(RfpHardwareInfoReq, 5),
            "0500"
            "00"
            "040400");
  EXPECT_EQ(AskAbout(RFPResetReq, 5),
            "0500"
            "00");
  EXPECT_TRUE(RunUntil([&] { return !bases_.back().powered(); }));
  // RFP 7 was not started, so its reset is refused with 01.
  EXPECT_EQ(AskAbout(RFPResetReq, 7),
            "0700"
            "01");
  Ask(RfpHandoverWriteReq, wire::Writer{}.le16(3).u8(5).u8(9).view());
  EXPECT_EQ(Answer(RfpHandoverWriteReq + 1), "00");
  Ask(RfpHandoverReadReq, {});
  EXPECT_EQ(Answer(RfpHandoverReadReq + 1),
            "00"
            "05"
            "3f");
}

TEST_F(WiredManagement, TxLevelsOfAllRfpsAreWrittenAndThenTheyRestartOneByOne) {
  radio::WiredBaseStation& first = Up({.index = 2});
  radio::WiredBaseStation& second = Up({.index = 6}, "BSG6-Q");
  // This model takes no part: no answer comes for RFP 7, as the end of the test checks.
  Up({.index = 7}, "BSG4-QA");
  Ask(Bsg5WrTxPowerAdjustReq, wire::Writer{}.le16(kAllRfps).u8(25).u8(20).u8(1).view());
  // The RFPs are handled one by one, 200 ms apart, each with its own answer: RFP 2 in the first
  // step and RFP 6 in the second.
  Advance(200ms);
  EXPECT_EQ(Answer(Bsg5WrTxPowerAdjustReq + 1),
            "0200"
            "05");  // no code for 20 mW
  Advance(200ms);
  EXPECT_EQ(Answer(Bsg5WrTxPowerAdjustReq + 1),
            "0600"
            "05");
  // The remaining steps go through the restarts. Both RFPs are restarted although their levels
  // were refused and nothing was written.
  for (int step = 0; step < 4; ++step) Advance(200ms);
  EXPECT_TRUE(RunUntil([&] { return !first.powered() && !second.powered(); }));
  EXPECT_EQ(first.memory_writes() + second.memory_writes(), 0u);
  EXPECT_FALSE(emd_.Take(RfpManagementEvent, Bsg5WrTxPowerAdjustReq + 1));
}

// No hours restarts an RFP at its first count to 0 and then wraps its countdown to 65535 periods; more than
// 2184 hours would wrap it to a few minutes, and counts as 2184.
TEST_F(WiredManagement, MethodCWithNoHoursRestartsOnceAndThenWrapsAndMoreThanItsCountHoldsAsTheLongest) {
  radio::WiredBaseStation& base = Up({.index = 1});
  RfpManagementStart();
  Advance(300s);  // the first check, from which they come every 120 s
  GetRfpAutoResetC().enabled = 1;
  GetRfpAutoResetC().all = 1;
  struct Case {
    uint16_t hours;
    int restart_after;  // periods, 0 for none
  };
  // An hour is 30 periods of 120 s. 2185 hours would be 65550 periods, which a 16-bit count holds
  // as 14, so the RFP would restart within the 100 periods below. 2184 hours make 65520 and still
  // fit.
  for (const Case check : {Case{0, 1}, Case{2185, 0}}) {
    GetRfpAutoResetC().hours = check.hours;
    SetRfpAutoResetCountdowns(check.hours);  // 1 period for RFP 1 with no hours
    // Counts are compared with this start value, as a restart in one case is still counted in the
    // next.
    size_t cycles = base.power_cycles();
    for (int period = 0; period < check.restart_after; ++period) Advance(120s);
    if (check.restart_after) {
      EXPECT_TRUE(RunUntil([&] { return base.power_cycles() == cycles + 1; })) << check.hours;
      EXPECT_TRUE(Logged(Format("RFPResetReq requested after %d hours without calls", check.hours)));
      cycles = base.power_cycles();
    }
    // For no hours this shows that the countdown has wrapped and does not restart the RFP in every
    // period. For 2185 it shows that the limit is applied.
    for (int period = 0; period < 100; ++period) Advance(120s);
    Settle();
    EXPECT_EQ(base.power_cycles(), cycles) << check.hours;
    EXPECT_EQ(GetRfpAutoResetC().hours, check.hours) << "the stored value stays";
  }
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// Takes the time from GetTime() and breaks it down in local time, the form in which hour, minute
// and day of a fixed restart are set. The day fields serve the weekly and monthly cases.
std::tm LocalNow() {
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(GetTime()).count();
  std::tm now{};
  localtime_r(&seconds, &now);
  return now;
}

TEST_F(WiredManagement, TheFirstStartWritesTheDefaultRestartSettings) {
  RfpManagementStart();
  // 0x90 is the default of 144 hours; the 512 zero bytes are one selection flag for each RFP.
  EXPECT_EQ(wire::ToHex(wire::AsBytes(ReadFile(kRfpAutoResetCPath).value_or(""))),
            "00000090"
            "00" +
                std::string(2 * 512, '0') + "00");
  // Seven bytes of settings and again 512 flags, so this file has 519 bytes.
  EXPECT_EQ(wire::ToHex(wire::AsBytes(ReadFile(kRfpAutoResetBPath).value_or(""))),
            "00000101010101" + std::string(2 * 512, '0'));
}

TEST_F(WiredManagement, SavedRestartSettingsHoldAtTheNextStartAndAShortFileGivesTheDefaults) {
  RfpAutoResetC c{.enabled = 1, .hours = 2, .all = 1};
  RfpAutoResetB b{.enabled = 1, .minute = 30, .hour = 2, .period = RfpAutoResetB::kWeekly};
  b.selected[7] = 1;
  // Written before StartRfpAutoReset() runs, as that call loads both files.
  ReplaceFile(kRfpAutoResetCPath, wire::AsText(wire::BytesOf(c)));
  ReplaceFile(kRfpAutoResetBPath, wire::AsText(wire::BytesOf(b)));
  wired::StartRfpAutoReset();
  EXPECT_TRUE(Logged("RFP restart method B (at fix time) enabled"));
  EXPECT_TRUE(Logged("RFP restart method C (idle time) enabled"));
  EXPECT_EQ(GetRfpAutoResetC().hours, 2u);
  EXPECT_EQ(GetRfpAutoResetB().minute, 30u);
  EXPECT_EQ(GetRfpAutoResetB().selected[7], 1u);
  // Loading a good file must not change it on disk.
  EXPECT_EQ(ReadFile(kRfpAutoResetBPath), std::string{wire::AsText(wire::BytesOf(b))});

  // One byte short of the 519 that a complete file has.
  WriteFile(kRfpAutoResetBPath, std::string(518, '\1'));
  wired::StartRfpAutoReset();
  // The file with the 2 hours was complete, yet they are replaced by 144: one short file puts both
  // methods back to their defaults. The short file is also written anew.
  EXPECT_EQ(GetRfpAutoResetC().hours, 144u);
  EXPECT_EQ(ReadFile(kRfpAutoResetBPath).value_or("").substr(0, 7), std::string("\0\0\1\1\1\1\1", 7));
}

TEST_F(WiredManagement, AtItsTimeMethodBRestartsOneRfpOfAShelfEachPassAndWaitsForACall) {
  radio::WiredBaseStation& busy = Up({.index = 2});
  radio::WiredBaseStation& first = Up({.index = 3});
  radio::WiredBaseStation& second = Up({.index = 4});
  RfpManagementStart();
  // Marks RFP 2 as being in a call, which holds its restart back.
  NoteRfpCallActive(2, {1, 2, 3});
  // Stops 1 ms before the check at 600 s, so that the settings can be made from the time at which
  // the check will run.
  Advance(599999ms);
  ASSERT_TRUE(RunUntil([] { return LocalNow().tm_sec < 59; }));  // the check must fall in the same minute
  const std::tm now = LocalNow();
  RfpAutoResetB& b = GetRfpAutoResetB();
  b.enabled = 1;
  b.all = 1;
  b.hour = static_cast<uint8_t>(now.tm_hour);
  b.minute = static_cast<uint8_t>(now.tm_min);
  Advance(1ms);
  // The first pass comes 45 s after the check and takes RFP 3: RFP 2 is passed over, and RFP 4 has
  // to wait for the next pass.
  Advance(45s);
  EXPECT_TRUE(RunUntil([&] { return first.power_cycles() == 1; }));
  EXPECT_EQ(second.power_cycles() + busy.power_cycles(), 0u);
  Advance(10s);
  EXPECT_TRUE(RunUntil([&] { return second.power_cycles() == 1; }));
  // Passes 3 to 270. The busy RFP is held back through all of them, about 45 minutes at 10 s each,
  // and pass 271 restarts it.
  for (int pass = 3; pass < 271; ++pass) Advance(10s);
  Settle();
  EXPECT_EQ(busy.power_cycles(), 0u);
  Advance(10s);
  EXPECT_TRUE(RunUntil([&] { return busy.power_cycles() == 1; }));
  // One more pass finds nothing left to restart and closes the job.
  Advance(10s);
  EXPECT_TRUE(Logged("All RFPs request to reset by timer have been power cycled"));
}

TEST_F(WiredManagement, MethodBWeeklyAndMonthlyKeepToTheirDay) {
  RfpManagementStart();
  ASSERT_TRUE(RunUntil([] { return LocalNow().tm_sec < 59; }));  // the checks must fall in one minute
  const std::tm now = LocalNow();
  const auto today = static_cast<uint8_t>(now.tm_wday);
  const auto date = static_cast<uint8_t>(now.tm_mday);
  // In each row the field that its period must ignore is set against the result. The weekly row
  // for tomorrow has today's date and must not trigger. The first monthly row has weekday 7, which
  // tm_wday never holds, and must. In the fourth row date % 28 + 1 gives a valid day other than
  // today: 28 becomes 1 and 31 becomes 4. Period 4 is none of the known ones.
  const struct {
    uint8_t period;
    uint8_t weekday;
    uint8_t day_of_month;
    uint8_t all;
    const char* trace;  // none when it does not trigger
  } kCases[] = {
      {RfpAutoResetB::kWeekly, today, 0, 1, "Going to auto reset all RFPs on system"},
      {RfpAutoResetB::kWeekly, static_cast<uint8_t>((today + 1) % 7), date, 1, nullptr},
      {RfpAutoResetB::kMonthly, 7, date, 0, "Going to auto reset some RFP on system"},
      {RfpAutoResetB::kMonthly, today, static_cast<uint8_t>(date % 28 + 1), 1, nullptr},
      {4, today, date, 1, nullptr},
  };
  for (const auto& check : kCases) {
    RfpAutoResetB& b = GetRfpAutoResetB();
    b = {.enabled = 1,
         .all = check.all,
         .minute = static_cast<uint8_t>(now.tm_min),
         .hour = static_cast<uint8_t>(now.tm_hour),
         .day_of_month = check.day_of_month,
         .weekday = check.weekday,
         .period = check.period};
    // The cases share one log, so a line from the case before would count as a trigger for this
    // one.
    ClearLog();
    wired::RfpAutoResetCheckB();
    EXPECT_EQ(Logged("Going to auto reset"), check.trace != nullptr) << int{check.period};
    EXPECT_TRUE(!check.trace || Logged(check.trace)) << check.trace;
  }
}

TEST_F(WiredManagement, MethodCRestartsAnRfpAfterItsHoursWithoutCalls) {
  radio::WiredBaseStation& base = Up({.index = 1});
  RfpManagementStart();
  GetRfpAutoResetC().enabled = 1;
  GetRfpAutoResetC().all = 1;
  GetRfpAutoResetC().hours = 1;
  SetRfpAutoResetCountdowns(1);     // 31 periods for RFP 1
  NoteRfpCallActive(1, {1, 2, 3});  // 30 again
  Advance(300s);                    // the first period
  // With the first period above this makes 29 of the 30, so the RFP must still be running; the
  // next one restarts it.
  for (int period = 1; period < 29; ++period) Advance(120s);
  Settle();
  EXPECT_EQ(base.power_cycles(), 0u);
  Advance(120s);
  EXPECT_TRUE(RunUntil([&] { return base.power_cycles() == 1; }));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// Adds what a flashing needs: a generation 5 image, a request for a list of RFPs, and the progress
// events in a form that is easy to compare. Bases that do not finish their updates let a test hold
// a job at a chosen point.
class WiredFlashing : public WiredManagement {
 protected:
  WiredFlashing() { WriteFile("/lib/firmware/BSG5_1G8.bin", "image"); }

  void Update(uint8_t generation, std::initializer_list<RfpNo> rfps) {
    // The generation, the source and a zero byte come first, then one 16-bit number for each RFP.
    // An empty list is a valid message, and the server has to refuse it.
    wire::Writer request;
    request.u8(generation).u8(kRfpFirmwareBuiltin).u8(0);
    for (const RfpNo rfp : rfps) request.le16(rfp);
    Ask(RfpUpdateStartReq, request.view());
  }

  // The progress events that have come, as "code rfp percent".
  std::vector<std::string> Events() {
    // Settles first and then empties the queue, so each call returns just what came since the last
    // one.
    Settle();
    std::vector<std::string> events;
    while (const auto event = emd_.Take(RfpManagementEvent, RfpUpdateProgressInd)) {
      wire::Reader in{*event};
      // Code and RFP are read into variables because the order in which function arguments are
      // evaluated is not fixed. The percentage can stay in the call, as it is the one read there.
      const uint8_t code = in.u8();
      const uint16_t rfp = in.le16();
      events.push_back(Format("%u %u %u", code, rfp, in.u8()));
    }
    return events;
  }

  // The marker is a file, there while a job runs and gone once it has ended.
  static bool Marked() { return FileExists("/tmp/image_burning_started"); }
};

TEST_F(WiredFlashing, OneRfpOfEachCardIsFlashedAtATime) {
  // RFPs 2 and 3 sit on one card and 9 on another, as a card has eight ports. The first of each
  // can run at once, while 3 waits for 2.
  radio::WiredBaseStation& first = Up({.index = 2, .finishes_updates = false});
  radio::WiredBaseStation& second = Up({.index = 3, .finishes_updates = false});
  radio::WiredBaseStation& other_card = Up({.index = 9, .finishes_updates = false});
  Up({.index = 4, .finishes_updates = false}, "BSG6-Q");  // not of this generation
  Update(5, {2, 3, 9, 4});
  ASSERT_TRUE(RunUntil([&] { return first.updating() && other_card.updating(); }));
  EXPECT_EQ(first.updates(), std::vector<std::string>{"/lib/firmware/BSG5_1G8.bin"});
  EXPECT_FALSE(second.updating());
  EXPECT_TRUE(IsRfpUpdateInProgress());
  EXPECT_TRUE(Marked());
  // 65535 stands for the job as a whole. Code 13 opens it, and code 0 starts an RFP at 50 percent.
  // RFP 4 has no event at all, although it was asked for.
  EXPECT_EQ(Events(), (std::vector<std::string>{"13 65535 0", "0 2 50", "0 9 50"}));

  // A refusal goes to its sender and leaves the job alone.
  Update(7, {2});
  // Code 2 refuses generation 7.
  EXPECT_EQ(Events(), std::vector<std::string>{"2 65535 0"});

  first.FinishUpdate();
  ASSERT_TRUE(RunUntil([&] { return second.updating(); }));
  // The end of RFP 2 (code 11) makes room on its card, and RFP 3 starts in the same step.
  EXPECT_EQ(Events(), (std::vector<std::string>{"11 2 100", "0 3 50"}));
  first.FinishUpdate();  // a final status of a port that is not being flashed counts for nothing
  second.FinishUpdate(line_rfp::NO_ACK);
  other_card.FinishUpdate();
  ASSERT_TRUE(RunUntil([] { return !IsRfpUpdateInProgress(); }));
  // The failed RFP ends with code 6 and does not stop the job; code 12 comes once the other card
  // has finished too.
  EXPECT_EQ(Events(), (std::vector<std::string>{"6 3 100", "11 9 100", "12 65535 100"}));
  EXPECT_FALSE(Marked());
}

TEST_F(WiredFlashing, AnRfpThatReportsNoFinalStatusIsGivenUpAndTheJobEndsWithoutIt) {
  radio::WiredBaseStation& silent = Up({.index = 2, .finishes_updates = false});
  radio::WiredBaseStation& next = Up({.index = 3, .finishes_updates = false});
  Update(5, {2, 3});
  ASSERT_TRUE(RunUntil([&] { return silent.updating(); }));
  EXPECT_EQ(Events(), (std::vector<std::string>{"13 65535 0", "0 2 50"}));
  // The limit is 600 s for each RFP. At 599 s the second one on the card must still be waiting.
  Advance(599s);
  EXPECT_FALSE(next.updating());
  Advance(1s);
  EXPECT_TRUE(Logged("RFP=002: no final flash status within 600 s"));
  ASSERT_TRUE(RunUntil([&] { return next.updating(); }));
  // Code 10 gives up the silent RFP and frees the card. The marker has to stay, since the job goes
  // on with RFP 3.
  EXPECT_EQ(Events(), (std::vector<std::string>{"10 2 100", "0 3 50"}));
  EXPECT_TRUE(image_burning_started());

  // The second RFP has its own 600 s. With it the job ends, and the marker goes.
  Advance(600s);
  EXPECT_EQ(Events(), (std::vector<std::string>{"10 3 100", "12 65535 100"}));
  EXPECT_FALSE(IsRfpUpdateInProgress());
  EXPECT_FALSE(image_burning_started());
  silent.FinishUpdate();  // too late to count
  EXPECT_TRUE(Events().empty());
}

TEST_F(WiredFlashing, AStartThatSelectsNothingIsRefused) {
  Up({.index = 2}, "BSG4-QA");
  GetLineRfpTable()[2].pcs = "PCS: 08";  // too old to be flashed
  WriteFile("/lib/firmware/BSG4_1G8.bin", "image");
  Update(4, {2});
  // Each refusal has a code of its own: 4 for an RFP whose version is too old, 3 below for an
  // empty list, and 14 for generation 6, of which this test has written no image.
  EXPECT_EQ(Events(), std::vector<std::string>{"4 65535 0"});
  Update(5, {});
  EXPECT_EQ(Events(), std::vector<std::string>{"3 65535 0"});
  Update(6, {2});
  EXPECT_EQ(Events(), std::vector<std::string>{"14 65535 0"});
  // 09 is accepted where 08 was not, and the job then runs through in full.
  GetLineRfpTable()[2].pcs = "PCS: 09";
  Update(4, {2});
  EXPECT_TRUE(RunUntil([] { return !IsRfpUpdateInProgress(); }));
  EXPECT_EQ(Events(), (std::vector<std::string>{"13 65535 0", "0 2 50", "11 2 100", "12 65535 100"}));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// With the system control manager's handling of the RFP events.
class WiredStartup : public WiredManagement {
 protected:
  WiredStartup() {
    // These four events go to the real handler, which fills the RFP table. Tests on this fixture
    // therefore create their bases directly and wait for the table, as Up() would overwrite it.
    for (const SubEvent event : {DBG_TXT, RFP_UP_ind, RFP_DOWN_ind, RFP_SECOND_HALF_ind})
      scm_.On(RFP_MANAGE_PRIMITIVE, event, [](Signal signal) { HandleRfpLineEvents(signal); });
  }
};

TEST_F(WiredStartup, AnRfpThatComesUpHasItsConfigurationReadAndThenTellsWhatItIs) {
  radio::WiredBaseStation base{
      {.index = 9, .memory = {{0x0E, 3}, {0x0F, 0x80}, {0x39, 0xFF}, {0x3A, 0x95}, {0x12, 0x22}}}};
  // The model name is set from the texts that the RFP tells after it has come up, so it marks a
  // later point than the state does.
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[9].model_name == "BSG5-Q"; }));
  EXPECT_TRUE(Logged("RFP 009 (009h) (shelf 1, slot 2, connector A2) is up. Cable delay value is 05"));
  const auto read = wired::GetRfpCfgData(9);
  ASSERT_TRUE(read);
  // The band is the byte stored at 0x0E.
  EXPECT_EQ(read->band, 3);
  EXPECT_EQ(read->timeslot, 2);
  EXPECT_TRUE(RunUntil([&] { return Logged("RFP 9 (009h) addr. 0x12: bit error setting is 22 - OK"); }));
  // The codes 0xFF and 0x95 read as 250 and 100. They are accepted, so the RFP is not written.
  EXPECT_TRUE(Logged("Accepting RFP 9 (009h) TX levels: DECT: 250, DECT 6.0: 100"));
  EXPECT_EQ(base.memory_writes(), 0u);

  // A time slot that the user writes is known at once; one that could not be written is not.
  Ask(RfpTimeslotWriteReq, wire::Writer{}.le16(9).u8(1).view());
  EXPECT_EQ(Answer(RfpTimeslotWriteReq + 1),
            "0900"
            "00");
  EXPECT_EQ(AskAbout(RfpTimeslotReadReq, 9),
            "0900"
            "00"
            "01");

  base.ReportDown();
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[9].state == kRfpDown; }));
  // What was read belongs to one period of being up. It is dropped when the RFP goes down, so old
  // values cannot be shown for the next one.
  EXPECT_FALSE(wired::GetRfpCfgData(9));
}

// The RFP loses the answer to the first read of its configuration, and tells its texts while that read is
// still under way: the read is done at its next tries, and the check that its texts start follows it.
TEST_F(WiredStartup, AnAnswerLostInTheConfigurationReadSpoilsNeitherItNorTheCheckAfterIt) {
  ConfigSetInt("tx_power.rfp", 100);
  radio::WiredBaseStation base{{.index = 9,
                                .memory = {{0x0E, 3}, {0x0F, 0x80}, {0x39, 0xFF}, {0x3A, 0x95}, {0x12, 0x22}},
                                .lost_reads = {0}}};
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[9].state == kRfpUp; }));
  // Six periods leave room for the lost read to run out and for a retry, both 2 s long. The loop
  // ends as soon as the data are there.
  for (int period = 0; period < 6 && !wired::GetRfpCfgData(9); ++period) Advance(2s);
  const auto read = wired::GetRfpCfgData(9);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->band, 3);
  EXPECT_EQ(read->timeslot, 2);
  EXPECT_FALSE(Logged("Give up reading cfg"));
  // The check ran as well: with 100 wanted, the level at 0x39 was wrong and took one write.
  EXPECT_TRUE(RunUntil([&] { return base.memory_writes() == 1; }));
  EXPECT_EQ(base.memory().at(0x39), 0x95);
  EXPECT_EQ(base.memory().at(0x3A), 0x95);
}

// The answer to the TX levels is lost, or comes after the read gave up: the next read of the check, of other
// memory but of the same length, takes its own answer, and only that one.
TEST_F(WiredStartup, AnAnswerLostOrLateInTheCheckSpoilsNotTheNextStep) {
  struct Case {
    const char* name;
    radio::WiredBaseStationOptions faults;
    uint16_t rfp;
    uint8_t bit_error;  // as the RFP holds it
    size_t writes;
  };
  // Index 2 is the read of the TX levels, after the two reads before it. The lost case starts with
  // a wrong bit-error setting, which must still be found and corrected by one write. The late case
  // starts with a right one, which must not be judged by the bytes of the late answer.
  const Case cases[] = {
      {"lost", {.lost_reads = {2}}, 9, 0x00, 1},
      {"late", {.read_delays = {0ms, 0ms, 2500ms}}, 10, 0x22, 0},
  };
  for (const Case& c : cases) {
    // A copy, since the cases are constant and each needs its own RFP and memory.
    radio::WiredBaseStationOptions options = c.faults;
    options.index = c.rfp;
    options.memory = {{0x0E, 3}, {0x0F, 0}, {0x39, 0xFF}, {0x3A, 0x95}, {0x12, c.bit_error}};
    radio::WiredBaseStation base{options};
    ASSERT_TRUE(RunUntil([&] { return wired::GetRfpCfgData(c.rfp).has_value(); })) << c.name;
    // Five seconds in small steps, so that the 2 s limit, the late answer at 2.5 s and the read
    // after it each fall into a step of their own.
    for (int step = 0; step < 10; ++step) Advance(500ms);
    Settle();
    EXPECT_EQ(base.memory_writes(), c.writes) << c.name;
    EXPECT_EQ(base.memory().at(0x12), 0x22) << c.name;
  }
}

TEST_F(WiredStartup, TextsToldWhileTheConfigurationIsReadStartTheCheckOnceTheReadEnds) {
  ConfigSetInt("tx_power.rfp", 100);
  // Without waiting for the memory check the RFP tells its texts at once, while its configuration
  // is still being read.
  radio::WiredBaseStation base{{.index = 9,
                                .texts_after_memory_check = false,
                                .memory = {{0x0E, 3}, {0x0F, 0}, {0x39, 0xFF}, {0x3A, 0x95}, {0x12, 0x22}}}};
  ASSERT_TRUE(RunUntil([&] { return wired::GetRfpCfgData(9).has_value(); }));
  // The check wants to read the same RFP that the configuration read is using. It has to wait for
  // that and then run, not be lost or refused.
  EXPECT_TRUE(RunUntil([&] { return base.memory_writes() == 1; }));
  EXPECT_EQ(base.memory().at(0x39), 0x95);
  EXPECT_FALSE(Logged("deny further access"));
}

TEST_F(WiredStartup, APortThatIsEnabledAgainComesUpAndStaysUp) {
  radio::WiredBaseStation base{{.index = 5}};
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[5].state == kRfpUp; }));
  // A zero in the last byte disables the port.
  Ask(RfpPortEnableReq, wire::Writer{}.le16(5).u8(0).view());
  EXPECT_EQ(Answer(RfpPortEnableReq + 1), "050000");
  ASSERT_TRUE(RunUntil([&] { return !base.powered(); }));
  // The state has to tell a port switched off by the user from one that is just down.
  EXPECT_EQ(GetLineRfpTable()[5].state, kRfpDisabledByUser);

  Ask(RfpPortEnableReq, wire::Writer{}.le16(5).u8(2).view());  // any value but 0 enables
  EXPECT_EQ(Answer(RfpPortEnableReq + 1), "050000");
  Advance(12s);
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[5].state == kRfpUp; }));
  Settle();
  EXPECT_TRUE(base.powered());
  // The one power cycle is the switching off and on itself.
  EXPECT_EQ(base.power_cycles(), 1u);  // not forced down again
}

TEST_F(WiredStartup, TheSecondHalfOfAnEightChannelRfpGivesTheFirstItsChannels) {
  radio::WiredBaseStation first{{.index = 10}};
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[10].state == kRfpUp; }));
  radio::WiredBaseStation second{{.index = 11, .first_half = 10}};
  ASSERT_TRUE(RunUntil([&] { return second.accepted_as_second_half(); }));
  // The second half has a state of its own and is not counted as an RFP that is up.
  EXPECT_EQ(GetLineRfpTable()[11].state, kRfpSecondHalf);
  EXPECT_EQ(AskAbout(RfpHardwareInfoReq, 10),
            "0a00"
            "00"
            "080400");

  // With the second half gone the first falls back from 8 channels to 4.
  second.ReportDown();
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[11].state == kRfpDown; }));
  EXPECT_EQ(AskAbout(RfpHardwareInfoReq, 10),
            "0a00"
            "00"
            "040400");
}

TEST_F(WiredStartup, RfpsThatComeUpTogetherAreReadOneAfterTheOther) {
  radio::WiredBaseStation first{{.index = 1, .memory = {{0x0E, 1}, {0x0F, 0}}}};
  // The mute RFP is in the middle, so the one after it shows whether a failed read lets the queue
  // go on.
  radio::WiredBaseStation mute{{.index = 2, .answers_reads = false}};
  radio::WiredBaseStation third{{.index = 3, .memory = {{0x0E, 4}, {0x0F, 1}}}};
  ASSERT_TRUE(RunUntil([&] { return wired::GetRfpCfgData(1).has_value(); }));
  ASSERT_TRUE(RunUntil([&] { return GetLineRfpTable()[3].state == kRfpUp; }));
  // Five reads of 2 s and four retries 2 s apart.
  for (int period = 0; period < 8; ++period) Advance(2s);
  EXPECT_FALSE(Logged("Give up reading cfg"));
  Advance(2s);
  EXPECT_TRUE(Logged("HandleStateActiv - Give up reading cfg for : 2"));
  EXPECT_FALSE(wired::GetRfpCfgData(2));
  // RFP 3 was up long before, yet it is read just now, once the mute one has been given up.
  ASSERT_TRUE(RunUntil([&] { return wired::GetRfpCfgData(3).has_value(); }));
  EXPECT_EQ(wired::GetRfpCfgData(3)->band, 4);
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// Adds a generation 6 image and version files to the flashing fixture, so that management can
// compare each RFP's version with the built-in one.
class WiredAutoUpdate : public WiredFlashing {
 protected:
  WiredAutoUpdate() {
    WriteFile("/lib/firmware/BSG6_1G8.bin", "image");
    WriteFile("/etc/swpcs_bsg6", "PCS15A_ 7\n");
    WriteFile("/etc/swpcs_bsg5", "PCS15A_ 7\n");
    // RFP management starts again, and finds the firmware.
    scm_.Send(NewSignal(), RFP_MANAGEMENT_PROCESS_ID, TERMINATE_EVENT, 0);
    // The process was already started by the base fixture, before these files were written. Ending
    // and starting it makes it look again.
    scm_.Send(NewSignal(), RFP_MANAGEMENT_PROCESS_ID, INITIALIZE_EVENT, 0);
  }

  radio::WiredBaseStation& UpOn(radio::WiredBaseStationOptions options, std::string_view model,
                                std::string_view pcs) {
    const RfpNo rfp = options.index;
    radio::WiredBaseStation& base = Up(std::move(options), model);
    // Set after Up(), which replaces the whole table entry and would clear the version.
    GetLineRfpTable()[rfp].pcs = pcs;
    return base;
  }

  // Asks management to compare this RFP's version with the firmware, as is due when an RFP has
  // come up.
  static void Check(RfpNo rfp) {
    auto check = NewSignal<RfpPortReq>();
    check->rfp = rfp;
    SendSignal(std::move(check), RFP_MANAGEMENT_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_CHECK_req);
    Settle();
  }
};

TEST_F(WiredAutoUpdate, OnlyBsg6RfpsAreUpdatedAndNotDuringACall) {
  radio::WiredBaseStation& old6 = UpOn({.index = 4}, "BSG6-Q", "PCS: 14A_");
  // The lower-case 15a_ must count as the same version as the 15A_ in the file.
  radio::WiredBaseStation& new6 = UpOn({.index = 12}, "BSG6-Q", "PCS: 15a_");
  radio::WiredBaseStation& old5 = UpOn({.index = 5}, "BSG5-Q", "PCS: 14A_");
  // The call comes before the option is switched on, as an update could otherwise start at once.
  AddCallSetupToStatistics(1, CallType::kVoice, CallDirection::kIncoming);
  ConfigSetBool("rfp.auto.enable_digital", true);
  Settle();
  for (const RfpNo rfp : {4, 12, 5}) Check(rfp);
  Advance(20s);
  // The wait for the end of the calls is checked again every 10 s. Several rounds show that it
  // does not give in after a while.
  for (int retry = 0; retry < 3; ++retry) Advance(10s);
  Settle();
  EXPECT_TRUE(old6.updates().empty());

  AddCallReleaseToStatistics(1, CallType::kVoice);
  // The release alone starts nothing; the next round of the wait finds no call and starts the
  // update.
  Advance(10s);
  ASSERT_TRUE(RunUntil([&] { return old6.updates().size() == 1; }));
  EXPECT_EQ(old6.updates()[0], "/lib/firmware/BSG6_1G8.bin");
  EXPECT_TRUE(new6.updates().empty());
  // The generation 5 RFP is just as old, and a version file for it exists, yet it is left alone.
  EXPECT_TRUE(old5.updates().empty());
  ASSERT_TRUE(RunUntil([] { return !IsRfpUpdateInProgress(); }));
  EXPECT_TRUE(Logged("Auto update completed: BSG6-Q"));
}

}  // namespace
}  // namespace test

namespace test {
namespace {

TEST_F(WiredAutoUpdate, AnRfpThatComesBackOnItsOldVersionAThirdTimeEndsTheUpdateOfItsModel) {
  radio::WiredBaseStation& base = UpOn({.index = 4}, "BSG6-Q", "PCS: 14A_");
  ConfigSetBool("rfp.auto.enable_digital", true);  // which updates it at once
  for (size_t update = 1; update <= 3; ++update) {
    ASSERT_TRUE(RunUntil([&] { return base.updates().size() == update && !IsRfpUpdateInProgress(); }));
    // The table still holds 14A_, because the simulated flashing does not change it. To the server
    // the RFP has come back without the new firmware.
    Check(4);  // back, but on the old version
    Advance(20s);
  }
  EXPECT_TRUE(Logged("RFP 4 auto update loop detected - Ver and Bin file is misconfigured!"));
  Advance(20s);
  Settle();
  // The count must stay at three: once the loop is detected, waiting brings no fourth update.
  EXPECT_EQ(base.updates().size(), 3u);
}

TEST_F(WiredAutoUpdate, ForceFlashesThroughACall) {
  radio::WiredBaseStation& base = UpOn({.index = 4}, "BSG6-Q", "PCS: 14A_");
  AddCallSetupToStatistics(1, CallType::kVoice, CallDirection::kIncoming);
  // Set before the update is enabled, since enabling starts to work at once and would otherwise
  // wait for the call.
  ConfigSetBool("rfp.auto.force_digital", true);
  ConfigSetBool("rfp.auto.enable_digital", true);
  ASSERT_TRUE(RunUntil([&] { return base.updates().size() == 1; }));
  AddCallReleaseToStatistics(1, CallType::kVoice);
}

// A change of the firmware source, in each state: what is out of date is found again against the new source,
// and flashed from it.
class WiredSourceChange : public WiredAutoUpdate {
 protected:
  // Where the loaded firmware lies; the tests compare this path to see which source was flashed.
  static constexpr char kLoaded[] = "/data1/autoupdate/firmware_bsg6.bin";

  WiredSourceChange() {
    WriteFile(kLoaded, "loaded image");
    // Version 16A_, different from the built-in 15A_, so that a change of source changes which
    // RFPs are out of date.
    WriteFile("/data1/autoupdate/firmware_bsg6.ver", "PCS16A_ 3\n");
  }
};

TEST_F(WiredSourceChange, WhileIdle) {
  radio::WiredBaseStation& base = UpOn({.index = 4}, "BSG6-Q", "PCS: 15A_");
  ConfigSetBool("rfp.auto.enable_digital", true);
  Advance(20s);
  EXPECT_TRUE(base.updates().empty());  // as the built-in firmware
  // The RFP matched the built-in version, so this change alone makes it out of date, and no new
  // check is asked for.
  ConfigSetString("rfp.auto.source_digital", "loaded");
  ASSERT_TRUE(RunUntil([&] { return base.updates().size() == 1; }));
  EXPECT_EQ(base.updates()[0], kLoaded);
  ASSERT_TRUE(RunUntil([] { return !IsRfpUpdateInProgress(); }));

  // 17A_ is later than the loaded 16A_ and is flashed all the same: any difference counts, not
  // just an older version.
  GetLineRfpTable()[4].pcs = "PCS: 17A_";
  // Going through a source that does not exist makes the return to "loaded" a change again, and a
  // change is what starts the new search.
  ConfigSetString("rfp.auto.source_digital", "elsewhere");  // no source at all
  ConfigSetString("rfp.auto.source_digital", "loaded");
  ASSERT_TRUE(RunUntil([&] { return base.updates().size() == 2; }));
}

TEST_F(WiredSourceChange, WhileWaitingForTheCallsToEnd) {
  radio::WiredBaseStation& base = UpOn({.index = 4}, "BSG6-Q", "PCS: 14A_");
  AddCallSetupToStatistics(1, CallType::kVoice, CallDirection::kIncoming);
  ConfigSetBool("rfp.auto.enable_digital", true);
  Advance(10s);
  // CONDITION is the state that waits for the calls to end.
  EXPECT_TRUE(Logged("Changed State: CONDITION"));
  ConfigSetString("rfp.auto.source_digital", "loaded");
  Advance(10s);
  // The change of source must not slip past the call that is still active.
  EXPECT_TRUE(base.updates().empty());
  AddCallReleaseToStatistics(1, CallType::kVoice);
  Advance(10s);
  ASSERT_TRUE(RunUntil([&] { return base.updates().size() == 1; }));
  EXPECT_EQ(base.updates()[0], kLoaded);
  ASSERT_TRUE(RunUntil([] { return !IsRfpUpdateInProgress(); }));

  // A source that gives no firmware ends the wait.
  AddCallSetupToStatistics(1, CallType::kVoice, CallDirection::kIncoming);
  GetLineRfpTable()[4].pcs = "PCS: 14A_";
  Check(4);
  Advance(20s);
  // The log already holds state changes from the first update, so it is emptied before looking for
  // this one.
  ClearLog();
  ConfigSetString("rfp.auto.source_digital", "elsewhere");
  Settle();
  EXPECT_TRUE(Logged("Changed State: IDLE"));
  AddCallReleaseToStatistics(1, CallType::kVoice);
  Advance(30s);
  // With the call gone nothing may start: the wait was ended, not just paused.
  EXPECT_EQ(base.updates().size(), 1u);
}

TEST_F(WiredSourceChange, WhileFlashing) {
  radio::WiredBaseStation& first = UpOn({.index = 4, .finishes_updates = false}, "BSG6-Q", "PCS: 14A_");
  // On the built-in version, so it is not due at first and becomes due through the change of
  // source.
  radio::WiredBaseStation& current = UpOn({.index = 12}, "BSG6-Q", "PCS: 15A_");
  ConfigSetBool("rfp.auto.enable_digital", true);
  ASSERT_TRUE(RunUntil([&] { return first.updating(); }));
  // The change comes while an image is being written. The flashing under way is left to finish,
  // and the new search follows it.
  ConfigSetString("rfp.auto.source_digital", "loaded");
  Settle();
  EXPECT_TRUE(first.updating());  // goes on
  EXPECT_TRUE(current.updates().empty());
  first.FinishUpdate();
  // Then both are behind the loaded firmware.
  ASSERT_TRUE(RunUntil([&] { return current.updates().size() == 1; }));
  EXPECT_EQ(current.updates()[0], kLoaded);
  // The first RFP was flashed from the built-in image and then needs the loaded one as well.
  EXPECT_EQ(first.updates().size(), 2u);
}

TEST_F(WiredAutoUpdate, AFlashingThatReportsNothingForFiveMinutesIsGivenUp) {
  radio::WiredBaseStation& base = UpOn({.index = 4, .finishes_updates = false}, "BSG6-Q", "PCS: 14A_");
  ConfigSetBool("rfp.auto.enable_digital", true);
  ASSERT_TRUE(RunUntil([&] { return base.updating(); }));
  // The watchdog of the automatic update runs out after 300 s, well before the 600 s that the
  // flashing job allows an RFP.
  Advance(299s);
  EXPECT_FALSE(Logged("DRFP auto update watchdog timeout."));
  Advance(1s);
  EXPECT_TRUE(Logged("DRFP auto update watchdog timeout."));
}

TEST_F(WiredAutoUpdate, NothingIsUpdatedBeforeTheStartTime) {
  radio::WiredBaseStation& base = UpOn({.index = 4}, "BSG6-Q", "PCS: 14A_");
  // The next half hour must not begin while the start time is set.
  ASSERT_TRUE(RunUntil([] { return LocalNow().tm_min % 30 != 29 || LocalNow().tm_sec < 58; }));
  const std::tm now = LocalNow();
  // Counts the half hours of the day from 0 to 47 and takes the next one. At 14:10 this is 850 /
  // 30 = 28, then 29, which prints as 14:30. At 23:45 it is 48, which wraps to 0 and gives 0:00.
  const int next_slot = ((now.tm_hour * 60 + now.tm_min) / 30 + 1) % 48;
  ConfigSetString("rfp.auto.start_time_digital", Format("%d:%02d", next_slot / 2, next_slot % 2 * 30));
  ConfigSetBool("rfp.auto.enable_digital", true);
  Settle();
  Check(4);
  Advance(20s);
  Settle();
  // The version is out of date and no call is active, so the start time is all that holds the
  // update back.
  EXPECT_TRUE(base.updates().empty());
  // Half an hour reaches the start time from any point of the current slot.
  Advance(30min);  // the next half hour has begun
  EXPECT_TRUE(RunUntil([&] { return base.updates().size() == 1; }));
}

TEST_F(WiredAutoUpdate, FirmwareIsImportedForGeneration6OnlyAndDeletedAgain) {
  Neighbour& requester = Script(ADMIN_PROCESS_ID);
  const auto import = [&](uint32_t device) {
    // Both files are written again for each call, since an import takes them away, as the check on
    // /tmp/new.bin shows.
    WriteFile("/tmp/new.bin", "image");
    WriteFile("/tmp/new.ver", "PCS16A_ 3\n");
    auto request = NewSignal<RfpFirmwareImportReq>();
    request->requester = {.context = 77, .answer_to = ADMIN_PROCESS_ID, .device = device};
    request->image_file = "/tmp/new.bin";
    request->version_file = "/tmp/new.ver";
    requester.Send(std::move(request), RFP_MANAGEMENT_PROCESS_ID);
    // Gives -1 when no confirmation came, which differs from every result expected below.
    const Signal cfm = requester.Take(RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_IMPORT_cfm);
    return cfm ? int(cfm.As<RfpFirmwareCfm>()->result) : -1;
  };
  // Device 2 is generation 6 and device 0 generation 4, as the names of the stored files show.
  EXPECT_EQ(import(2), 0);
  EXPECT_TRUE(FileExists("/data1/autoupdate/firmware_bsg6.bin"));
  EXPECT_FALSE(FileExists("/tmp/new.bin"));
  EXPECT_EQ(import(0), 2);  // in place, but generation 4 takes none
  // The result 2 does not mean that nothing was stored: the files are in place all the same.
  EXPECT_TRUE(FileExists("/data1/autoupdate/firmware_bsg4.ver"));
  EXPECT_EQ(import(3), 2);

  auto remove = NewSignal<RfpFirmwareDeleteReq>();
  remove->requester = {.context = 78, .answer_to = ADMIN_PROCESS_ID, .device = 2};
  requester.Send(std::move(remove), RFP_MANAGEMENT_PROCESS_ID);
  const Signal cfm = requester.Take(RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_DELETE_cfm);
  ASSERT_TRUE(cfm);
  // The context returns unchanged, so the requester can match the answer to its request. 78 also
  // keeps it apart from the 77 of the imports.
  EXPECT_EQ(cfm.As<RfpFirmwareCfm>()->context, 78u);
  EXPECT_EQ(cfm.As<RfpFirmwareCfm>()->result, 0u);
  EXPECT_FALSE(FileExists("/data1/autoupdate/firmware_bsg6.bin"));
}

}  // namespace
}  // namespace test
