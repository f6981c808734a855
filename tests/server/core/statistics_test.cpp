/*
 * Feeds the statistics with calls, connections, handovers and other events, moves the clock with
 * Advance, and then asks for the figures over EMD as a client would. Answers are checked as bytes
 * or 32-bit words at fixed offsets, so these tests also pin down the message layout. Expected
 * counts depend on everything a test has added since the last reset, which makes the order of the
 * calls part of each case. The last test leaves the messages aside and looks at the memory of a
 * new record directly.
 */
#include "server/core/statistics.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/platform/clock.h"
#include "proto/emd/statistics.h"
#include "proto/signal/mr_statistics.h"
#include "proto/signal/statistics.h"
#include "server/core/statistics/counters.h"
#include "tests/server/core/core_test.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::MatchesRegex;
using enum CallDirection;

constexpr std::chrono::seconds kTuesdayAtTen{1'704'189'600};  // 2 January 2024, UTC
// Quarters of an hour are numbered from midnight, so ten o'clock is 10 * 4 = 40.
constexpr size_t kTenOClock = 40;

class Statistics : public CoreTest {
 protected:
  Bytes Ask(EmdSubEvent request, ByteView payload = {}) {
    return emd_.Ask(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, request, payload);
  }

  // The first answer comes through Ask; the others are already waiting under the answer's number,
  // request + 1, and are taken until none is left.
  std::vector<Bytes> AskForAll(EmdSubEvent request) {
    std::vector<Bytes> answers{Ask(request)};
    while (const auto more = emd_.Take(StatisticEvent, request + 1)) answers.push_back(*more);
    return answers;
  }

  // The time zone is fixed first so that dates and quarters do not depend on the machine. The
  // reset comes last, because the statistics must begin at the new time.
  static void SetWallClock(std::chrono::seconds time) {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_TRUE(platform::SetWallClock(time));
    ResetStatistics();
  }

  // Plays a whole call on channel 0 of the base station. The clock really moves by the duration
  // between setup and release, so traffic measured over time and the duration handed to the
  // release agree.
  static void Call(Ppid ppid, RfpNo rfp, CallDirection direction, std::chrono::seconds duration) {
    AddConnectionSetupToStatistics(rfp, 0);
    AddCallSetupToStatistics(ppid, CallType::kVoice, direction);
    Advance(duration);
    AddCallReleaseToStatistics(ppid, CallType::kVoice, direction, duration);
    AddConnectionReleaseToStatistics(rfp, 0);
  }
};

TEST_F(Statistics, CallsShowInEveryAnswerUntilTheReset) {
  // The two calls last 90 + 360 = 450 seconds and end at 10:08:30, so all their traffic falls into
  // the quarter that starts at 10:00.
  SetWallClock(kTuesdayAtTen + 1min);
  Call(7, 600, kIncoming, 90s);
  Call(7, 600, kOutgoing, 360s);
  AddAbNormalReleaseToPPStat(7, kOutgoing);
  AddHandoverToStatistics(7, 600, 601, true);
  AddHandoverToStatistics(7, 600, 601, false);
  // This call is never released, which is why it is still counted as active after the reset below.
  AddCallSetupToStatistics(8, CallType::kVoice, kIncoming);

  const Bytes system = Ask(STAT_SYSTEM_req);
  ASSERT_EQ(system.size(), 212u);
  EXPECT_THAT(std::string{wire::TextUpToNul(system)}, MatchesRegex("02-01-2024 10:01:[0-9]{2}"));
  EXPECT_THAT(Words(system, 40, 8), ElementsAre(1, 1, 1, 0, 0, 1, 1, 1));
  EXPECT_THAT(Words(system, 144, 2), ElementsAre(1, 1));
  EXPECT_THAT(Words(system, 168, 4), ElementsAre(1, 0, 0, 450));

  const Bytes handset = Ask(STAT_PP_req, Le16(7));
  ASSERT_EQ(handset.size(), 44u + 24 * 4);
  EXPECT_THAT(Words(handset, 44, 10), ElementsAre(1, 1, 1, 1, 0, 1, 0, 0, 0, 450));

  const Bytes rfp = Ask(STAT_RFP_req, Le16(600));
  EXPECT_THAT(Words(rfp, 44, 6), ElementsAre(2, 0, 0, 0, 1, 1));
  // Numbers are little-endian: 5902 is 0x0259, base station 601, followed by one handover of each
  // outcome. The answer for 601 names its neighbour 5802, which is 600.
  EXPECT_EQ(Bytes(rfp.begin() + 68, rfp.end()), Hex("5902 01000000 01000000"));
  const Bytes neighbour = Ask(STAT_RFP_EXTENDED_req, Le16(601));
  EXPECT_EQ(Bytes(neighbour.begin() + 76, neighbour.end()), Hex("01000000 01000000 5802 01000000 01000000"));
  EXPECT_EQ(GetHandoverStatistics(600, 601).value().attempted, 2u);
  // Handovers are kept by direction, so those from 600 to 601 must not show up for the way back.
  EXPECT_FALSE(GetHandoverStatistics(601, 600));

  // There is one answer for each day, counted from Sunday as 0, which puts Tuesday at index 2.
  // Each holds 4 bytes and 96 quarters of 4 bytes, 388 in all.
  const std::vector<Bytes> week = AskForAll(STAT_ERLANG_req);
  ASSERT_EQ(week.size(), 7u);
  ASSERT_EQ(week[2].size(), 388u);
  EXPECT_EQ(week[6][0], 6);
  // 450 seconds of calls in a quarter of 900 seconds are half an Erlang, reported in hundredths as
  // 50. The quarters on both sides must stay empty.
  EXPECT_THAT(Words(week[2], 4 + 4 * (kTenOClock - 1), 3), ElementsAre(0, 50, 0));

  Ask(STAT_RESET_req);
  // The reset must also be passed on to the media resource manager and to the interface process,
  // or their own figures would keep running.
  EXPECT_TRUE(mr_manager_.Take(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_STAT_RESET_req));
  EXPECT_TRUE(tap_.Take(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE));
  EXPECT_THAT(Words(Ask(STAT_SYSTEM_req), 40, 8), ElementsAre(1, 1, 0, 0, 0, 0, 0, 0));  // one call goes on
  EXPECT_THAT(Words(Ask(STAT_PP_req, Le16(7)), 44, 24), Each(0));
  EXPECT_THAT(Words(Ask(STAT_RFP_req, Le16(600)), 44, 6), Each(0));
  EXPECT_THAT(Words(AskForAll(STAT_ERLANG_req)[2], 4, 96), Each(0));
}

TEST_F(Statistics, TrafficIsSharedOutOverQuartersAndSummedOverDays) {
  SetWallClock(kTuesdayAtTen + 10min);
  // The call runs from 10:10 to 10:35 and so gives 300 seconds to quarter 40, 900 to quarter 41
  // and 300 to quarter 42.
  Call(1, 600, kIncoming, 25min);
  // Leads to 10:10 on the next day, so that the second call falls into the same quarter, 40, as
  // the start of the first.
  Advance(24h - 25min);
  Call(1, 600, kOutgoing, 1min);

  const auto quarter = [&](uint8_t table, uint8_t day, uint8_t index) {
    return Words(Ask(STAT_TRAFFIC_req, Bytes{table, day, index}), 3, 21);
  };
  // Leaves five seconds either way, since the clock may move a little on its own between the
  // steps.
  const auto about = [](uint32_t seconds) {
    return testing::AllOf(testing::Ge(seconds - 5), testing::Le(seconds + 5));
  };
  const auto day = quarter(kTrafficDayTable, 0, kTenOClock);
  EXPECT_THAT(std::span{day}.first(3), ElementsAre(0, 1, 1));
  EXPECT_THAT(day[9], about(60));
  EXPECT_THAT(std::span{day}.subspan(10, 4), ElementsAre(2, 1, 1, 1));
  // Both days together: 300 seconds of the first call and 60 of the second.
  EXPECT_THAT(day[20], about(360));

  // Nothing was counted during this quarter, yet the call was going on.
  const auto tuesday = quarter(kTrafficWeekTable, 2, kTenOClock + 1);
  EXPECT_THAT(std::span{tuesday}.first(3), ElementsAre(0, 0, 1));
  EXPECT_THAT(tuesday[9], about(900));
}

TEST_F(Statistics, AReleaseThatComesTwiceOrNeverLeavesTheActiveCallsRight) {
  AddCallSetupToStatistics(1, CallType::kVoice, kIncoming);
  AddCallSetupToStatistics(2, CallType::kVoice, kIncoming);
  // A second setup for handset 2 without a release in between replaces its first call instead of
  // adding one.
  AddCallSetupToStatistics(2, CallType::kVoice, kOutgoing);
  AddCallReleaseToStatistics(1, CallType::kVoice, kIncoming);
  AddCallReleaseToStatistics(1, CallType::kVoice, kIncoming);
  // Handset 2 has one call left. Had the second release of handset 1 been counted, the result
  // would be 0.
  EXPECT_EQ(GetActiveCallCount(), 1);

  Advance(300s);
  const Bytes list = Ask(STAT_ACTIVE_CALLS_req);
  EXPECT_EQ(list.at(20), 1);
  // 2C01 is 0x012C, the 300 seconds that have passed since the setup.
  EXPECT_EQ(Bytes(list.begin() + 41, list.end()), Hex("2C01 4F00 3F00 00 00"));
}

TEST_F(Statistics, BlocksWalkAllHandsetsWithTheirUsers) {
  constexpr Ppid kHandsets = 12;
  for (int i = 1; i <= kHandsets; ++i) {
    ASSERT_EQ(AddUser({.local_no = Format("%d", 100 + i), .name = "Anna", .line_type = kLineDect}), i);
  }
  AddSipFinalResponseToStatistics(kHandsets, 403);
  // Reports are added up word by word, and words that a report leaves out count as zero: {3, 4}
  // and {1} give 4, 4, 0 at the end of this test.
  AddPPReportedStatistics(kHandsets, {3, 4});
  AddPPReportedStatistics(kHandsets, {1});

  Ppid next = 1;
  // Each request names the first handset wanted, and next has moved past every record read so far.
  // A block with a count of zero ends the walk.
  for (Bytes block; (block = Ask(STAT_PP_BLOCK_req, Le16(next))).at(0) > 0;) {
    EXPECT_LE(block.size(), 984u);
    wire::Reader in{block};
    for (int count = in.u8(); count > 0; --count, ++next) {
      in.skip(40);
      ASSERT_EQ(in.le16(), next);
      wire::Reader data{in.bytes(in.le16())};
      EXPECT_EQ(data.text(), Format("%d", 100 + next));
      EXPECT_EQ(data.text(), "Anna");
      // Word 19 is 1 for the last handset alone, the one that got the 403, so a record mixed up
      // with its neighbour would be noticed.
      EXPECT_EQ(Words(data.rest(), 0, 24)[19], next == kHandsets);
    }
    EXPECT_TRUE(in.empty());
  }
  EXPECT_EQ(next, kHandsets + 1);

  const Bytes first = Ask(STAT_FROM_PP_BLOCK_req, Le16(1));
  // The answer opens with the handset to ask for next, 6, and the number of records, 5. Then comes
  // handset 1 with its local number "101".
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 9), Hex("0600 05 0100 31303100"));
  const Bytes last = Ask(STAT_FROM_PP_BLOCK_req, Le16(11));
  ASSERT_EQ(last.size(), 3u + 2 * 164);
  // Zero in place of the next handset says that the list ends here.
  EXPECT_EQ(wire::Reader{last}.le16(), 0);
  // Skips the 3 bytes in front and the 164 of handset 11 to reach the reported words of handset
  // 12.
  EXPECT_THAT(Words(last, 3 + 164 + 52, 3), ElementsAre(4, 4, 0));
}

TEST_F(Statistics, TheLast240AbnormalReleasesComeInMessagesOfTwenty) {
  EXPECT_EQ(Ask(STAT_ABNORMAL_RELEASES_req).size(), 21u);
  // Ten more than are kept, so that handsets 1 to 10 must have dropped out of the list.
  for (Ppid ppid = 1; ppid <= 250; ++ppid) AddCallAbnormalRelease(ppid, 3, "Connected", ppid % 2 ? 15 : 85);

  const std::vector<Bytes> answers = AskForAll(STAT_ABNORMAL_RELEASES_req);
  ASSERT_EQ(answers.size(), 12u);
  // Comparing addresses tells whether this is the last answer, which alone carries a 1 in byte 20.
  // The loop needs a reference for that; a copy would have another address.
  for (const Bytes& answer : answers) EXPECT_EQ(answer.at(20), &answer == &answers.back());
  wire::Reader first{answers.front()};
  first.skip(21 + 20 + 2);
  // The oldest entry left is handset 11 (0B00) on base station 3. As 11 is odd, its reason is 15
  // (0F00).
  EXPECT_EQ(wire::ToBytes(first.bytes(6)), Hex("0B00 0300 0F00"));
  EXPECT_EQ(first.text(), "Connected");
  // Reasons are counted apart from the list: 7D is 125 for each, which adds up to all 250 releases
  // and not just the 240 kept.
  EXPECT_EQ(Ask(STAT_RELEASE_REASONS_req), Hex("0F00 7D000000 5500 7D000000"));
}

TEST_F(Statistics, AFullBaseStationIsBusyForAPeriod) {
  constexpr RfpNo kRfp = 9;
  SetBusyLevelForRFP(kRfp, 8);
  // Seven connections stay one below the level of 8, so no busy message may have been sent yet.
  for (uint8_t channel = 0; channel < 7; ++channel) AddConnectionSetupToStatistics(kRfp, channel);
  EXPECT_FALSE(scm_.Take<RfpBusyInd>());
  AddConnectionSetupToStatistics(kRfp, 7);
  EXPECT_EQ(scm_.Await<RfpBusyInd>()->rfp, kRfp);
  Advance(9s);
  AddConnectionReleaseToStatistics(kRfp, 7, true);

  const Bytes extended = Ask(STAT_RFP_EXTENDED_req, Le16(kRfp));
  // Eight connections less the one released leaves seven in use.
  EXPECT_EQ(extended.at(43), 7);
  EXPECT_THAT(Words(extended, 44, 8), ElementsAre(1, 0, 0, 1, 0, 0, 0, 0));
  EXPECT_THAT(Words(Ask(STAT_RFP_req, Le16(kRfp)), 44, 2), ElementsAre(8, 1));
}

TEST_F(Statistics, BadDataEarnsAGrowingRestThatOutlivesAReset) {
  AddRfpBadDataPowerDownToStatistics(5);
  const uint32_t first_rest = GetRfpBadDataScore(5);
  AddRfpBadDataPowerDownToStatistics(5);
  EXPECT_GT(GetRfpBadDataScore(5), first_rest);
  ResetStatistics();
  const Bytes extra = Ask(STAT_RFP_EXTRA_req, Le16(5));
  EXPECT_EQ(extra.size(), 40u);
  // The first word still reads 2 after the reset, for the two power-downs above.
  EXPECT_THAT(Words(extra, 4, 2), ElementsAre(2, 0));
  // More steps than the score needs, to show that it stops at 0 and does not wrap around.
  for (int walk = 0; walk < 100; ++walk) DecayRfpBadDataScore(5);
  EXPECT_EQ(GetRfpBadDataScore(5), 0u);

  // The number 512 gets no score, although other tests here count connections for base station
  // 600.
  AddRfpBadDataPowerDownToStatistics(512);
  EXPECT_EQ(GetRfpBadDataScore(512), 0u);
}

TEST_F(Statistics, MessagingEventsAndPageTimesLandInTheirWords) {
  AddMsfEventToStatistics(1, MsfEventType::kSetupReq, true);
  AddMsfEventToStatistics(1, MsfEventType::kDispReq);
  AddMsfEventToStatistics(1, MsfEventType::kPartialClear);
  // An event type without a name is sent with reason 5 as well, yet word 39 must end at 1, so its
  // reason is not counted there.
  AddMsfEventToStatistics(1, MsfEventType{0x50}, false, false, 5);
  AddMsfEventToStatistics(kNoPpid, MsfEventType::kReleaseInd, false, false, 5);
  AddMsfEventToStatistics(1, MsfEventType::kMesReleaseInd, false, false, 239);
  std::vector<uint32_t> expected(211);
  // Reason 5 lands in word 34 + 5 = 39 and reason 239 in word 163 + 239 - 208 = 194. Comparing all
  // 211 words also proves that nothing else was touched.
  for (const size_t word : {1, 2, 4, 26, 33, 9, 34 + 5, 32, 163 + 239 - 208}) expected[word] = 1;
  EXPECT_EQ(Words(Ask(STAT_MSF_req), 0, 211), expected);

  const auto start = GetStatisticsUptime();
  Advance(2s);
  AddCallConnectTimeToStatistics(1, start);
  Advance(1h);
  AddCallConnectTimeToStatistics(1, start);
  const auto pages = Words(Ask(STAT_PAGE_TIMES_req), 0, 40);
  // Two seconds count in word 2; more than an hour goes into the last word, 39, with everything
  // else too long for the table.
  EXPECT_THAT((std::array{pages[2], pages[39]}), Each(1));
}

TEST_F(Statistics, MediaResourcesAreFetchedFromTheirManager) {
  // Sent without waiting, because the answer can come only after the manager's confirmations,
  // which the test itself has to supply.
  emd_.Send(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_MEDIA_RESOURCES_req);
  const Signal request = mr_manager_.Await(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_STAT_FOR_STATISTICS_req);
  const MrStatEntry entry{.info = {.serial = 0x02050001},
                          .load = {.uptime = 60,
                                   .active = 3,
                                   .max_active = 4,
                                   .released = 9,
                                   .rtp_received = 990,
                                   .rtp_lost = 10,
                                   .switch_load = 0.25F,
                                   .max_switch_load = 1.0F}};
  for (const bool last : {false, true}) {
    auto cfm = NewSignal<MrStatCfm>(wire::BytesOf(entry));
    cfm->context = request.As<MrStatReq>()->context;
    // The count must be limited by the entries really present. Each of the two messages therefore
    // adds one card, and the answer lists 2.
    cfm->count = 40;  // more than it holds
    cfm->last = last;
    mr_manager_.Send(std::move(cfm), STATISTICS_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE,
                     MR_STAT_FOR_STATISTICS_cfm);
  }
  wire::Writer card;
  // The loads 0.25 and 1.0 become percentages, and the loss is 10 of 990 + 10 packets, 1.0%.
  card.bytes(Hex("02 05 0300 0400 09000000 3C000000")).fixed_text("25%", 5).text("100%").text("1.0%");
  EXPECT_EQ(emd_.Take(StatisticEvent, STAT_MEDIA_RESOURCES_req + 1),
            wire::Writer{}.le16(2).u8(0).bytes(card.view()).bytes(card.view()).ToBytes());

  emd_.Send(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_MEDIA_RESOURCES_req);
  // No confirmation comes this time. The client must still get an answer, an empty one, once the
  // wait has run out.
  Advance(3s);
  EXPECT_EQ(emd_.Take(StatisticEvent, STAT_MEDIA_RESOURCES_req + 1), Hex("0000 00"));
}

TEST_F(Statistics, InterfaceReportsAreKeptForEachShelf) {
  auto report = NewSignal<ShelfLinkStatisticsInd>();
  report->header.OrgSrcShelfNo = 2;
  report->counters.checksum_errors = 0x0102;
  tap_.Send(std::move(report), STATISTICS_PROCESS_ID);

  Bytes expected(61);
  expected[0] = 2;
  EXPECT_EQ(Ask(STAT_TAP_req, Bytes{2}), expected);
  // These counters have the high byte first: 0x0102 fills bytes 23 and 24 as 01 02. The answer
  // before this one, to another request, must not contain the value.
  expected[23] = 1;
  expected[24] = 2;
  EXPECT_EQ(Ask(STAT_SHELF_LINK_req, Bytes{2}), expected);
  EXPECT_THAT(Words(Ask(STAT_SHELF_LINK_req, Bytes{3}), 1, 15), Each(0));
}

TEST_F(Statistics, TroubleIsReportedThroughTheTrace) {
  AddAbNormalReleaseToPPStat(12, kIncoming);
  emd_.Send(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_CALL_ISSUES_req);
  // The release was counted without a setup, so the report has to cope with a total of zero calls.
  EXPECT_TRUE(Logged("[0012]) 1 of 0 calls dropped"));
}

TEST_F(Statistics, NoRequestOfAnyShapeHurts) {
  // An int is needed here, since a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int request = 0; request <= UINT8_MAX; ++request) {
    for (const char* payload : {"", "00", "FFFF", "0006", "0110", "030760", "FFFFFFFFFFFFFFFF"}) {
      emd_.Send(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, request, Hex(payload));
      emd_.Send(TRACE_PROCESS_ID, EMD_TO_TRACE, TraceEvent, request, Hex(payload));
    }
  }
  EXPECT_TRUE(Logged("drops malformed EMD request 0x28/0x3C"));
  EXPECT_TRUE(Logged("drops unknown EMD request 0x33/0x00"));

  // The header announces 5 bytes (0500), but only one follows.
  scm_.Send(NewSignal(Hex("28 24 0500 00")), STATISTICS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_STATISTICS);
  EXPECT_TRUE(Logged("EMD message is cut short"));
}

// The tables of counters are not written at start; whatever memory they get must still read as zeros, even
// where a record before them had counted.
TEST(StatisticsRecord, EveryCounterOfAFreshRecordReadsZero) {
  const auto all_zero = [](const auto& table) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
    return std::all_of(bytes, bytes + table.size() * sizeof(table[0]),
                       [](unsigned char b) { return b == 0; });
  };
  // The first round leaves 0xff behind in memory that it then frees. The second may be given the
  // same memory, where a missing clear shows; fresh memory could be zero by chance.
  for (int round = 0; round < 2; ++round) {
    auto record = std::make_unique<core::Statistics>();
    ASSERT_EQ(record->handsets.size(), kMaxPpid + 2u);
    ASSERT_EQ(record->sip_responses.size(), kMaxPpid + 2u);
    EXPECT_TRUE(all_zero(record->handsets));
    EXPECT_TRUE(all_zero(record->sip_responses));
    std::memset(static_cast<void*>(record->handsets.data()), 0xff,
                record->handsets.size() * sizeof(core::HandsetCounters));
    std::memset(static_cast<void*>(record->sip_responses.data()), 0xff,
                record->sip_responses.size() * sizeof(core::SipResponses));
  }
}

}  // namespace
}  // namespace test
