/*
 * Sends the signals of a wired RFP's process to HandleRfpLineEvents and checks the RFP records,
 * the trace and the signals that come back. The fixture hosts the system control manager with a
 * handler that passes on each signal, and scripts the processes around it. Its helpers build one
 * signal each and send it from the scripted RFP process. Some states are set without a signal, by
 * calling HandleLineRfpStateChange. The record and pair tables are shared by the tests, so the
 * constructor resets both.
 */
#include <algorithm>

#include "proto/signal/ip_rfp.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

// The system control manager's part: it hands every RFP event to the line events.
class LineEvents : public ProcessTest {
 protected:
  LineEvents() : rfp_process_(Script(RFP_MANAGE_PROCESS_ID)) {
    Host(SCM_PROCESS_ID, [](Signal signal) { HandleRfpLineEvents(signal); });
    Script(MONITOR_PROCESS_ID);
    Script(RFP_MANAGEMENT_PROCESS_ID);
    Start();
    SetTraceLevel(5);
    std::fill(GetLineRfpTable().begin(), GetLineRfpTable().end(), LineRfpRecord{});
    ResetRfpPairTable();
  }

  // One layout serves several events, so the primitive and sub-event are given explicitly. The
  // meaning of value depends on the event: for RFP_UP_ind it is the cable delay.
  void PortEvent(SubEvent what, RfpNo rfp, uint16_t value = 0) {
    Signal signal = NewSignal(sizeof(BifPortEvent));
    auto* event = signal.As<BifPortEvent>();
    event->rfp = rfp;
    event->value = value;
    rfp_process_.Send(std::move(signal), SCM_PROCESS_ID, RFP_MANAGE_PRIMITIVE, what);
  }
  void Up(RfpNo rfp, uint16_t value = 0) { PortEvent(RFP_UP_ind, rfp, value); }
  void Down(RfpNo rfp) { PortEvent(RFP_DOWN_ind, rfp); }

  void SecondHalf(RfpNo rfp, RfpNo first) {
    auto report = NewSignal<BifSecondHalfInd>();
    report->rfp = rfp;
    report->first_half = first;
    rfp_process_.Send(std::move(report), SCM_PROCESS_ID, RFP_MANAGE_PRIMITIVE, RFP_SECOND_HALF_ind);
  }

  // The text follows the fixed part of the signal. Its length is sent in one byte, so a text must
  // stay below 256 characters.
  void Text(RfpNo rfp, std::string_view text) {
    auto ind = NewSignal<BifDebugTextInd>(wire::AsBytes(text));
    ind->rfp = rfp;
    ind->length = static_cast<uint8_t>(text.size());
    rfp_process_.Send(std::move(ind), SCM_PROCESS_ID, RFP_MANAGE_PRIMITIVE, DBG_TXT);
  }

  const LineRfpRecord& Record(RfpNo rfp) { return GetLineRfpTable()[rfp]; }

  Neighbour& rfp_process_;
};

TEST_F(LineEvents, AnUpRfpIsTracedWhereItIsPluggedAndItsConfigurationIsRead) {
  Up(9, 5);
  // The place is derived from the number, with 8 ports to a slot: 9 is port 1 of the second slot,
  // and ports count from A1, hence A2.
  EXPECT_TRUE(Logged("RFP 009 (009h) (shelf 1, slot 2, connector A2) is up. Cable delay value is 05"));
  EXPECT_EQ(Record(9).state, kRfpUp);
  EXPECT_EQ(Record(9).channels, 4);
  EXPECT_EQ(Record(9).cable_delay, 5);
  auto read = rfp_process_.Take<ReadWiredRfpConfigReq>();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rfp, 9);
  EXPECT_EQ(read->type, kConfigReadRfpUp);
  // 0 means up without encryption, whereas -1, expected below, is the answer for an RFP that is
  // down.
  EXPECT_EQ(GetLineRfpEncryptionSupport(9), 0);

  // A shelf has 64 ports, so port 12 of shelf 2 is RFP 64 + 12 = 76, or 4Ch. With shelf 0, as in
  // the tests below, the number is the RFP's own.
  HandleLineRfpStateChange(2, 12, kRfpUp, 5);  // counted from the second shelf's first port
  EXPECT_TRUE(Logged("RFP 076 (04Ch) (shelf 2, slot 2, connector B1) is up. Cable delay value is 05"));

  Down(9);
  EXPECT_TRUE(Logged("RFP 009 (009h) (shelf 1, slot 2, connector A2) is down"));
  EXPECT_EQ(Record(9).state, kRfpDown);
  EXPECT_EQ(GetLineRfpEncryptionSupport(9), -1);

  ClearLog();
  // Wired RFPs end at 511. The event for 600 is logged and dropped, although the table has a
  // record for that number.
  Up(600);
  EXPECT_TRUE(Logged("RFP_UP_ind received from RFP 600 (258h), but RFP number must not higher than 511"));
  EXPECT_EQ(Record(600).state, kRfpDown);
}

TEST_F(LineEvents, PoweredDownAndDisabledPortsStaySoWhenTheyGoDown) {
  Up(3);
  PortEvent(RFP_DATA_ERRORS_ind, 3, 1);
  EXPECT_TRUE(Logged("RFP 003 (003h) powered off. Too many data errors"));
  // Going down must not replace the reason for which the port was switched off, or that reason
  // would be lost.
  Down(3);
  EXPECT_EQ(Record(3).state, kRfpPoweredDownForBadData);

  HandleLineRfpStateChange(0, 4, kRfpDisabledByUser);
  Down(4);
  EXPECT_EQ(Record(4).state, kRfpDisabledByUser);
  // Drops what earlier events have sent, so that the requests taken below come from this
  // RFP_UP_ind.
  rfp_process_.received().clear();
  Up(4, 7);  // comes up all the same, and is sent down again
  EXPECT_EQ(Record(4).state, kRfpDisabledByUser);
  EXPECT_TRUE(rfp_process_.Take<RfpDisableReq>());
  EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_LED_req));
  EXPECT_TRUE(
      Logged("RFP port 004 (004h) (shelf 1, slot 1, connector B1) is disabled. So RFP is forced down"));
}

TEST_F(LineEvents, ASecondHalfNextToItsFirstGivesThePairEightChannels) {
  Up(10);
  Up(11);
  // Halves pair as an even number and the odd one after it: 8 with 9, 10 with 11. RFP 11 therefore
  // can't be the second half of 9, and no pair is made.
  SecondHalf(11, 9);
  EXPECT_TRUE(Logged("ERR: 2nd pair of RFP 9 MUST be in RFP 8 (currently in RFP 11)"));
  EXPECT_FALSE(IsRfpPaired(9));

  SecondHalf(11, 10);
  EXPECT_TRUE(IsRfpPaired(10));
  EXPECT_EQ(Record(10).channels, 8);
  EXPECT_EQ(Record(11).state, kRfpSecondHalf);
  EXPECT_TRUE(rfp_process_.Take(RFP_MANAGE_PRIMITIVE, RFP_SECOND_HALF_res));
  // Of the pair's channels 0 to 7 the upper four lie on the second half: channel 5 of RFP 10 is
  // channel 5 - 4 = 1 of RFP 11, while channel 2 stays on 10.
  EXPECT_EQ(MapRfpChannelToRfpNo(10, 5), 11);
  EXPECT_EQ(MapRfpChannelToLocalChannel(10, 5), 1);
  EXPECT_EQ(MapRfpChannelToRfpNo(10, 2), 10);

  Down(11);
  EXPECT_TRUE(Logged("RFP 010 (00Ah) 4 channels available on RFP"));
  EXPECT_EQ(Record(10).channels, 4);
  EXPECT_EQ(Record(11).state, kRfpDown);
  EXPECT_FALSE(IsRfpPaired(10));
  // With the pair dissolved, channel 5 is no longer translated and comes back unchanged.
  EXPECT_EQ(MapRfpChannelToRfpNo(10, 5), 10);
  EXPECT_EQ(MapRfpChannelToLocalChannel(10, 5), 5);
}

TEST_F(LineEvents, TheChannelsOfAnUnpairedOrIpRfpStayOnIt) {
  // kWiredRfpCount stands for "no RFP" here: channel 4 would lie on a second half, which RFP 600
  // does not have.
  EXPECT_EQ(GetRfpNoForChannel(600, 4), kWiredRfpCount);
  EXPECT_EQ(GetRfpNoForChannel(600, 2), 600);
  EXPECT_EQ(GetRfpDnicChannelCount(600), 12);
  EXPECT_EQ(GetRfpDnicChannelCount(5), 4);
  Up(5);
  // Each DNIC gives 4 channels, so 2 make 8. An unknown count such as 3 is logged and puts the RFP
  // back to 4.
  Text(5, "NO_OF_DNICS:2");
  EXPECT_EQ(GetRfpDnicChannelCount(5), 8);
  Text(5, "NO_OF_DNICS:3");
  EXPECT_EQ(GetRfpDnicChannelCount(5), 4);
  EXPECT_TRUE(Logged("Unknown dnic: NO_OF_DNICS:3"));
}

TEST_F(LineEvents, PartNumberAndPcsTextGiveModelAndEncryption) {
  struct Case {
    std::string_view part_number, pcs, model;
    int encryption;
  };
  // The part number gives the model, and the PCS text helps decide on encryption: 90000430 has it
  // with PCS 05 but not with 04. The space after the last part number makes it unknown, which
  // shows that the match is exact.
  const Case cases[] = {
      {"PN:90000420", "PCS: 09", "BSG4-QA", 0},  {"PN:90000430", "PCS: 05", "BSG4-QB", 1},
      {"PN:90000430", "PCS: 04", "BSG4-QB", 0},  {"PN:90000500", "PCS: 03B_", "BSG5-Q", 1},
      {"PN:90000600", "PCS: 11ZZ", "BSG6-Q", 0}, {"PN:90000600 ", "PCS: 99", "BSGx-fail", 0},
  };
  // The rounds use the same RFP, so each must overwrite the model and encryption that the last one
  // left.
  for (const Case& c : cases) {
    Up(20);
    Text(20, c.part_number);
    Text(20, c.pcs);
    EXPECT_EQ(Record(20).model_name, c.model) << c.part_number;
    EXPECT_EQ(GetLineRfpEncryptionSupport(20), c.encryption) << c.part_number << " " << c.pcs;
  }
  EXPECT_TRUE(Logged("RFP 020 (014h) PartNo received :PN:90000420 (BSG4-QA)"));
  EXPECT_TRUE(Script(RFP_MANAGEMENT_PROCESS_ID).Take(RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_CHECK_req));
}

TEST_F(LineEvents, AVeryOldBaseStationIsRestartedButOnlyWhenUp) {
  Up(30);
  rfp_process_.received().clear();
  Text(30, "PCS: 02A");
  EXPECT_TRUE(Logged("RFP 030 (01Eh) is a very old base station and it can't be used!"));
  auto restart = rfp_process_.Take<RfpRestartReq>();
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->rfp, 30);

  // The text still sets the model of an RFP that is down, but no restart is sent to it.
  Text(31, "RTX2012");
  EXPECT_EQ(Record(31).model_name, "BSG2x");
  EXPECT_FALSE(rfp_process_.Take<RfpRestartReq>());  // 31 is down
  EXPECT_EQ(RebootRfp(600), kRfpRestartNoSuchRfp);
}

TEST_F(LineEvents, TheMonitorGetsCountsAndHearsOfConfigurationReads) {
  // RFP 7 comes up and is then powered down, leaving 1, 2 and 3 up. The powered-down count takes
  // in the ports disabled by the user as well: 7, 8 and 9 make 3.
  for (RfpNo rfp : {1, 2, 3, 7}) Up(rfp);
  HandleLineRfpStateChange(0, 7, kRfpPoweredDownForBadData);
  HandleLineRfpStateChange(0, 8, kRfpDisabledByUser);
  HandleLineRfpStateChange(0, 9, kRfpDisabledByUser);
  // The same structure is request and reply; the context comes back unchanged, so the monitor can
  // tell which request was answered.
  auto request = NewSignal<LineRfpCount>();
  request->context = 77;
  Script(MONITOR_PROCESS_ID).Send(std::move(request), SCM_PROCESS_ID);
  auto counts = Script(MONITOR_PROCESS_ID).Take<LineRfpCount>();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->context, 77);
  EXPECT_EQ(counts->up, 3);
  EXPECT_EQ(counts->powered_down, 3);

  // The monitor's notice carries the description, which arrives with the configuration. It is
  // therefore sent on this confirmation of a read made because the RFP came up.
  auto cfm = NewSignal<ReadWiredRfpConfigCfm>();
  cfm->config.rfp = 2;
  cfm->config.description = "hall";
  cfm->type = kConfigReadRfpUp;
  rfp_process_.Send(std::move(cfm), SCM_PROCESS_ID);
  Signal notice = Script(MONITOR_PROCESS_ID).Take(MONITOR_PRIMITIVE, MONITOR_RFP_UP_ind);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice.As<MonitorRfpInd>()->rfp, 2);
  EXPECT_EQ(notice.As<MonitorRfpInd>()->description.view(), "hall");
}

}  // namespace
}  // namespace test
