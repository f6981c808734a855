/*
 * Traces lines through TracePrint and checks where they go: to the EMD client, into the buffers
 * and into the log. Level, flags and filters set over EMD decide what the client sees, while the
 * buffers fill independently of what is shown. Shown empties the client's queue, so each call
 * covers just the lines since the one before, and Read fetches a buffer block by block.
 */
#include "server/core/trace.h"

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/statistics.h"
#include "proto/emd/trace.h"
#include "proto/signal/trace.h"
#include "tests/server/core/core_test.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

class Trace : public CoreTest {
 protected:
  Bytes Ask(EmdSubEvent request, ByteView payload = {}) {
    return emd_.Ask(TRACE_PROCESS_ID, EMD_TO_TRACE, TraceEvent, request, payload);
  }

  // The last word of each line that has reached the client.
  std::vector<std::string> Shown() {
    std::vector<std::string> words;
    while (const auto line = emd_.Take(TraceEvent, TRACE_TEXT_ind)) {
      // Whatever stands in front of the text is cut off at the last space, so the texts traced
      // here must not contain spaces themselves.
      words.emplace_back(Split(Trim(wire::TextUpToNul(*line)), ' ').back());
    }
    return words;
  }

  // Reads a buffer block by block, as the report does.
  std::string Read(
      TraceBufferId buffer, const std::function<void()>& between_blocks = [] {}) {
    std::string text;
    const auto id = static_cast<uint8_t>(buffer);
    emd_.Send(TRACE_PROCESS_ID, EMD_TO_TRACE, TraceEvent, TRACE_READ_req, Bytes{id});
    for (;;) {
      const Bytes block = emd_.Take(TraceEvent, TRACE_BLOCK_cfm).value();
      EXPECT_LE(block.size(), kMaxEmdPayload);
      text += wire::TextUpToNul(ByteView{block}.subspan(4));
      // Byte 1 marks the last block. Until then bytes 2 and 3 are the cursor, which goes back
      // unchanged in the next request.
      if (block[1] == 1) return text;
      // Runs while the read-out is unfinished, so that a test can change the buffer under the
      // reader.
      between_blocks();
      emd_.Send(TRACE_PROCESS_ID, EMD_TO_TRACE, TraceEvent, TRACE_READ_NEXT_req,
                Bytes{id, block[2], block[3]});
    }
  }
};

TEST_F(Trace, TheLevelDecidesWhatIsShownAndReachesTheInterfaces) {
  const auto trace_all = [] {
    for (const int level : {0, 2, 3, 4, 5}) TracePrint(level, " ", "level%d\n", level);
  };
  trace_all();
  EXPECT_THAT(Shown(), ElementsAre("level0"));
  EXPECT_EQ(Ask(TRACE_SET_LEVEL_req, Bytes{5}), Bytes{0});
  trace_all();
  // The levels are not simply cumulative: level 5 brings 2 and 3 with it but not 4.
  EXPECT_THAT(Shown(), ElementsAre("level0", "level2", "level3", "level5"));
  EXPECT_EQ(tsi_.Await<TraceLevelInd>()->level, 5);
  EXPECT_EQ(tap_.Await<TraceLevelInd>()->level, 5);
}

TEST_F(Trace, FlagsChangeOnlyWithBit4AndChooseTheCallActions) {
  // 0xE3 has bit 4 (0x10) clear, so its upper bits are ignored and just level 3 is taken.
  Ask(TRACE_SET_LEVEL_req, Bytes{0xE3});
  EXPECT_EQ(Ask(TRACE_GET_LEVEL_req), Bytes{0x03});
  Ask(TRACE_SET_LEVEL_req, Bytes{0x33});
  // The byte before, 0x33, had bit 4 set and switched on flag 0x20. 0x02 changes the level alone,
  // so the flag stays and 0x22 is read back.
  Ask(TRACE_SET_LEVEL_req, Bytes{0x02});
  EXPECT_EQ(Ask(TRACE_GET_LEVEL_req), Bytes{0x22});

  SendPpCallActionInd(CallAction::kMessagingToHandset, 1);
  SendPpCallActionInd(CallAction::kConnectedOnRfp, 1, Le16(3));
  SendPpCallActionInd(CallAction::kDigits, 0x102, wire::AsBytes("42"));
  // With these flags only the digits get through: handset 0x0102 with its low byte first, the
  // length 2, then "42" as 34 32.
  EXPECT_EQ(emd_.Take(TraceEvent, TRACE_CALL_ACTION_ind), Hex("25 0201 02 3432"));
  EXPECT_FALSE(emd_.Take(TraceEvent, TRACE_CALL_ACTION_ind));
}

TEST_F(Trace, AFilterHidesTheOthersOfItsKind) {
  const auto trace_all = [] {
    TracePrint(0, "p", 7, "pp7\n");
    TracePrint(0, "p", 8, "pp8\n");
    TracePrint(0, "prx", 8, 1, 600, "pp8_to_600\n");
    TracePrint(0, "r", 1, "rfp1\n");
    TracePrint(0, "l", 0x01020003, "line19\n");
    TracePrint(0, "l", 0x01020004, "line20\n");
    TracePrint(0, " ", "general\n");
  };
  // Filter kind 1 with handset 7 hides other handsets, but lines about base stations, analog lines
  // and general ones stay.
  EXPECT_EQ(Ask(TRACE_SET_FILTER_req, Hex("01 00008000 0700")), Bytes{0});
  trace_all();
  EXPECT_THAT(Shown(), ElementsAre("pp7", "rfp1", "line19", "line20", "general"));
  // 5802 is base station 600. A line that names both a handset and a base station is shown if
  // either matches, so handset 8 now appears through 600.
  Ask(TRACE_SET_FILTER_req, Hex("03 00080000 5802"));
  Ask(TRACE_SET_FILTER_req, Hex("02 00080000 1300"));
  trace_all();
  EXPECT_THAT(Shown(), ElementsAre("pp7", "pp8_to_600", "line19", "general"));
  EXPECT_EQ(Ask(TRACE_CLEAR_FILTERS_req), Bytes{0});

  // A refusal answers with the kind of filter that was wrong. The numbers are out of range, such
  // as 0110, which is 0x1001 or 4097, or are missing or unknown.
  const std::pair<const char*, uint8_t> kRefused[] = {
      {"01 00008000 0110", 1}, {"01 00008000", 1},           {"02 00080000 0004", 2},
      {"03 00080000 0006", 3}, {"04 02008000 0700 3900", 4},
  };
  for (const auto& [request, status] : kRefused)
    EXPECT_EQ(Ask(TRACE_SET_FILTER_req, Hex(request)), Bytes{status});
  trace_all();
  // All seven lines show, so the filters were cleared and no refused request left one behind.
  EXPECT_EQ(Shown().size(), 7u);
}

TEST_F(Trace, AHandsetIsNamedAndFilteredByItsLocalNumber) {
  const Ppid other = AddUser({.local_no = "100", .line_type = kLineDect});
  const Ppid wanted = AddUser({.local_no = "101", .line_type = kLineDect});
  // The text 31303100 is "101" with its closing zero, which has to be looked up to find the
  // handset.
  EXPECT_EQ(Ask(TRACE_SET_FILTER_req, Hex("04 02000000 31303100")), Bytes{0});
  TracePrint(0, "p", other, "other\n");
  TracePrint(0, "p", wanted, "wanted\n");
  EXPECT_THAT(Shown(), ElementsAre("wanted"));
  EXPECT_TRUE(Logged("(HS[  101][0002]) wanted"));
}

TEST_F(Trace, BuffersKeepTheirLevelsWhateverIsShown) {
  EXPECT_EQ(Read(TraceBufferId::kLevel2), "");
  for (const int level : {2, 3, 4, 5}) TracePrint(level, " ", "level%d", level);
  // Level 5 collects levels 2, 3 and 5, which makes three lines. The texts have no line end of
  // their own, so the split also shows that one was added.
  const std::pair<TraceBufferId, size_t> kLines[] = {
      {TraceBufferId::kStartUp, 3}, {TraceBufferId::kLevel2, 1}, {TraceBufferId::kLevel3, 2},
      {TraceBufferId::kLevel4, 2},  {TraceBufferId::kLevel5, 3},
  };
  for (const auto& [buffer, lines] : kLines) EXPECT_EQ(Split(Trim(Read(buffer)), '\n').size(), lines);
  EXPECT_THAT(Shown(), IsEmpty());

  // With a count behind the buffer, here 2, the last lines are sent as ordinary trace text instead
  // of blocks.
  emd_.Send(TRACE_PROCESS_ID, EMD_TO_TRACE, TraceEvent, TRACE_READ_req, Hex("25 0200"));
  EXPECT_THAT(Shown(), ElementsAre("level3", "level5"));
}

TEST_F(Trace, AReadOutMissesAndRepeatsNothingWhileTheRingTurns) {
  int written = 0;
  // Numbers the lines, so that a gap or a repeat in the read-out can be seen.
  const auto write = [&] { TracePrint(2, " ", "%d\n", ++written); };
  while (written < 66'000) write();  // beyond what the cursor can count

  const std::string text = Read(TraceBufferId::kLevel2, write);
  const auto lines = Split(Trim(text), '\n');
  // The lines must run without a gap up to the last one written, those added during the reading
  // included. If 5000 lines were read and 66020 written, the first would be 61021.
  int expected = written - static_cast<int>(lines.size());
  ASSERT_GT(lines.size(), 4000u);
  for (const std::string_view line : lines) ASSERT_EQ(Split(line, ' ').back(), std::to_string(++expected));
  // The start-up buffer keeps its first 1000 lines and does not turn.
  EXPECT_THAT(Read(TraceBufferId::kStartUp), EndsWith(" 1000\n"));
}

TEST_F(Trace, TextsOfTheInterfaceProcessesArePrinted) {
  SetTraceLevel(5);
  const auto send = [&](Event event, SubEvent sub_event, std::string_view head, std::string_view text,
                        uint8_t level) {
    Signal signal = NewSignal(wire::Writer{}.bytes(Hex(head)).chars(text).view());
    // The sender's level travels in the first byte of the header's address.
    signal.header().Address.data()[0] = level;
    tap_.Send(std::move(signal), TRACE_PROCESS_ID, event, sub_event);
  };
  // The %s must come out as it is, since a received text may not be used as a format.
  send(QIF_TAP_PRIMITIVE, 1, "FFFF", "tap%s", 3);
  send(QIF_TAP_PRIMITIVE, 1, "FFFF", "too_fine", 6);
  send(QIF_TSI_PRIMITIVE, 1, "0007", "tsi", kUnset);
  send(MEDIA_RESOURCE_MANAGE_PRIMITIVE, 110, "", "card", kUnset);
  send(APP_CC_ANALOG_PRIMITIVE, 11, "01020003 0000", "analog", kUnset);
  // One byte is less than the two that stand before the text in this message, so nothing may be
  // printed.
  send(QIF_TSI_PRIMITIVE, 1, "00", "", kUnset);
  EXPECT_THAT(Shown(), ElementsAre("tap%s", "tsi", "card", "analog"));
  EXPECT_TRUE(Logged("ANALOG_DEBUG: analog"));
}

TEST_F(Trace, ACaptureLogsTheEmdHeadersAndSwitchesTheTapLog) {
  // The file exists before the capture starts, and its first line must survive, so the capture has
  // to append.
  ASSERT_TRUE(AppendToFile("/tmp/em_emd_log.tmp", "EMD LOG:\n"));
  EXPECT_EQ(Ask(TRACE_CAPTURE_req, Bytes{1}), Bytes{1});
  EXPECT_EQ(tap_.Await<LogControlReq>()->action, 'B');
  emd_.Ask(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_SYSTEM_req);
  // Without a payload the request only asks whether a capture is running and does not change it.
  EXPECT_EQ(Ask(TRACE_CAPTURE_req), Bytes{1});
  EXPECT_EQ(Ask(TRACE_CAPTURE_req, Bytes{0}), Bytes{0});
  EXPECT_EQ(tap_.Await<LogControlReq>()->action, 'E');
  EXPECT_TRUE(emd_.Take(TraceEvent, TRACE_STATUS_ind));

  const std::string log = ::ReadFile("/tmp/em_emd_log.tmp").value();
  // Each line gives direction, event, sub-event and payload length; 212 is the size of the system
  // answer. It is the last line although trace requests followed, so those are not logged.
  EXPECT_THAT(log, testing::AllOf(testing::StartsWith("EMD LOG:\n"), HasSubstr(" in  28/24    0\n"),
                                  EndsWith(" out 28/25  212\n")));
}

}  // namespace
}  // namespace test
