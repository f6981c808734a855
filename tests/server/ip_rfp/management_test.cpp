// Records, their files, and the requests that ask the base stations.
#include "server/core/statistics.h"
#include "server/core/tag_file.h"
#include "server/rfp/rfp.h"
#include "tests/server/ip_rfp/fixture.h"

namespace test {
namespace {

using Management = IpRfpTest;

constexpr char kMainFile[] = "/bp_data/db/rfps.dat";

TEST_F(Management, AWriteDropsTheLinkOnlyForWhatAStartupCarries) {
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  RfpRecordImage record = Record(512);
  // Record asked this base station for its neighbours. That frame is still queued and would be
  // taken for the PreLoadReq below.
  rfp.NextBody(kListNeighbours);
  // The text is cut to its first 25 characters, which is what the record holds after the restart.
  record.description.Fill("A description that is too long");
  record.local_tx_power = 4;
  EXPECT_TRUE(Write(record));
  EXPECT_EQ(pb::Unpack(rfp__pre_load_req__unpack, rfp.NextBody(kPreLoadReq))->local_tx_power, 4u);
  EXPECT_TRUE(IsIpRfpConnected(512));

  // The description and the power went out over the open link. Cluster and antenna mode are part
  // of the startup exchange, so the server closes the link to make the base station start again.
  record.cluster = 2;
  record.external_antenna_mode = 1;
  EXPECT_TRUE(Write(record));
  EXPECT_TRUE(rfp.IsClosedSoon());
  EXPECT_EQ(Record(512).state, kIpRfpKnown);
  // A link closed by a write is not reported to the monitor as lost.
  EXPECT_FALSE(monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_DOWN_ind));

  record.state = kIpRfpDisabled;
  EXPECT_TRUE(Write(record));
  RestartServer();
  record = Record(512);
  EXPECT_EQ(record.description.view(), "A description that is too");
  EXPECT_TRUE(record.cluster == 2 && record.external_antenna_mode == 1 && record.local_tx_power == 4);
  scripted.emplace_back().SendStartup(1);
  EXPECT_EQ(scripted.back().NextBody(kShutdown), Hex("0803 1078"));
}

TEST_F(Management, WritesThatCannotBeKeptFail) {
  Start();
  // Start alone gives the server no shelf position, and until it has one it keeps no records.
  EXPECT_FALSE(Write({.rfp = 512}));
  StartServer();
  // The numbers run from 512 to 512 + 1024 - 1 = 1535, so this is the first one past the end.
  EXPECT_FALSE(Write({.rfp = 1536}));
  Request(IP_RFP_WRITE_req, NewRequest<IpRfpWriteReq>());
  EXPECT_FALSE(AwaitAnswer<IpRfpRecordCfm>(IP_RFP_WRITE_cfm).failed);
  // The count promises 1000 records but the request carries none, so it has to be checked against
  // the length of the tail.
  auto short_of_records = NewRequest<IpRfpWriteReq>();
  short_of_records->count = 1000;
  Request(IP_RFP_WRITE_req, std::move(short_of_records));
  EXPECT_TRUE(AwaitAnswer<IpRfpRecordCfm>(IP_RFP_WRITE_cfm).failed);
  RemoveFile(kMainFile);
  EXPECT_FALSE(Write({.rfp = 512}));
  EXPECT_FALSE(Write({.rfp = 512}));
}

TEST_F(Management, RecordsAreDeletedOneByOneOrBySweep) {
  StartServer();
  for (const uint32_t serial : {1, 2, 3}) AddScripted(serial);
  // The first delete succeeds. The second finds no record and must say so.
  for (const bool failed : {false, true}) {
    auto request = NewRequest<IpRfpNumberReq>();
    request->rfp = 512;
    Request(IP_RFP_DELETE_req, std::move(request));
    EXPECT_EQ(AwaitAnswer<IpRfpRecordCfm>(IP_RFP_DELETE_cfm).failed, failed);
  }
  Request(IP_RFP_MARK_ALL_req);
  // Writing a record takes its mark away, so the sweep spares 513 and deletes 514. Number 512 went
  // before, which leaves the one record read after the restart.
  Write(Record(513));
  Request(IP_RFP_SWEEP_req);
  EXPECT_TRUE(scripted[0].IsClosedSoon() && scripted[1].IsOpen() && scripted[2].IsClosedSoon());
  RestartServer();
  EXPECT_TRUE(Logged("Read 1 rfps from database."));
}

TEST_F(Management, AnOldFileIsConverted) {
  // Builds a file in the old layout, with record 600 holding serial 77 and antenna mode 2. The
  // server is started twice so that the record is also read back from the file the first start
  // leaves.
  TagFile old = TagFileCreate(kMainFile, {"ZoltNP3300RFP", 4096, 256, "0"});
  TagFileWriteRecord(
      old, 600,
      {TagElement::Number(1, 600, 2), TagElement::Number(3, 77, 4), TagElement::Number(4, 5, 4),
       TagElement::Text(5, "Twenty-five characters..."), TagElement::Number(13, 2, 1)});
  StartServer();
  RestartServer();
  const RfpRecordImage record = Record(600);
  EXPECT_TRUE(record.serial == 77 && record.state == kIpRfpKnown && record.external_antenna_mode == 2);
  EXPECT_EQ(TagFileGetRecordLength(TagFileOpen(kMainFile, "ZoltNP3300RFP", 4096)), 100);
}

TEST_F(Management, SyncLoopsAreFound) {
  const auto check = [&] {
    Request(IP_RFP_SYNC_LOOP_req);
    return AwaitAnswer<IpRfpResultCfm>(IP_RFP_SYNC_LOOP_cfm).result.value();
  };
  StartServer();
  Write({.rfp = 512, .rpn = 0, .primary_sync_rpn = 1, .secondary_sync_rpn = 1});
  // 512 follows RPN 1, and 513 follows RPN 0 by default, which would close a circle. A
  // free-running 513 follows nobody, and in cluster 1 it is out of reach of 512, so neither of the
  // first two checks finds a loop.
  Write({.rfp = 513, .rpn = 1, .sync_type = RFP__DECT__SYNC_TYPE__FREERUNNING});
  EXPECT_EQ(check(), 0u);
  Write({.rfp = 513, .rpn = 1, .cluster = 1});
  EXPECT_EQ(check(), 0u);
  Write({.rfp = 513, .rpn = 1});
  EXPECT_EQ(check(), 2u);
  EXPECT_TRUE(Logged("RfpNo:512 (RPN:0) Sync loop detected -512-513-512\n"));
  // A loop is logged from one of its members only, although the result is 2.
  EXPECT_FALSE(Logged("RfpNo:513 (RPN:1) Sync loop"));
}

TEST_F(Management, AMuteBaseStationDelaysTheListByASecond) {
  StartServer();
  AddScripted(1);
  for (uint32_t serial = 2; serial <= 7; ++serial) AddSimulated({.serial = serial, .neighbours = {3, 4}});
  Handset handset;
  handset.MoveTo(&simulated.back());
  handset.Connect(Hex("000007"));

  Request(IP_RFP_INFO_ALL_req);
  // One mute base station holds back the whole list, and the wait must last exactly 1000 ms.
  Advance(999ms);
  EXPECT_TRUE(admin.received().empty());
  Advance(1ms);
  // Seven base stations do not fit into one answer: six come in the first and serial 7 alone in
  // the second. The mute one is listed first, with no neighbours.
  const auto first = AwaitAnswer<IpRfpInfoCfm>(IP_RFP_INFO_ALL_cfm);
  const auto second = AwaitAnswer<IpRfpInfoCfm>(IP_RFP_INFO_ALL_cfm);
  EXPECT_TRUE(first.count == 6 && first.first && !first.last);
  EXPECT_TRUE(second.count == 1 && !second.first && second.last);
  EXPECT_EQ(first.entries[0].neighbour_count, 0u);
  const ByteView entry = wire::BytesOf(second.entries[0]);
  EXPECT_EQ(wire::ToHex(entry.subspan(184, 8)), "0100000000000001");
  EXPECT_EQ(wire::ToHex(entry.subspan(360, 10)), "00000002032880042880");

  Request(IP_RFP_COUNT_req);
  const auto counts = AwaitAnswer<IpRfpCountCfm>(IP_RFP_COUNT_cfm);
  EXPECT_TRUE(counts.synchronised == 6 && counts.not_synchronised == 1);

  // With the mute base station gone nothing is left to wait for, so the answers are there without
  // moving the clock.
  scripted.clear();
  Settle();
  Request(IP_RFP_STAT_ALL_req);
  EXPECT_EQ(admin.received().size(), 2u);
}

TEST_F(Management, ARequestToOneIsNotAnsweredByRepliesToARequestToAll) {
  StartServer();
  ScriptedRfp& mute = AddScripted(1);
  AddSimulated({.serial = 2, .neighbours = {9}});
  auto request = NewRequest<IpRfpNumberReq>();
  request->rfp = 512;
  Request(IP_RFP_NEIGHBOURS_req, std::move(request));
  Request(IP_RFP_INFO_ALL_req);
  // The simulated base station has replied to the request to all by now, and that must not
  // complete the request to 512.
  EXPECT_TRUE(admin.received().empty());
  // The reply repeats the body of the request it belongs to, which ties it to that request, and
  // adds a neighbour.
  mute.Send(kListNeighboursReply, wire::ToHex(mute.NextBody(kListNeighbours)) + "1206 0805 1006 2001");
  EXPECT_EQ(wire::ToHex(admin.Await<IpRfpNeighboursCfm>().Tail<IpRfpNeighboursCfm>()), "0506ff");
}

TEST_F(Management, RestartsAndClearedCounters) {
  const auto restart = [&](uint32_t command, RfpNo first, RfpNo last) {
    auto request = NewRequest<IpRfpRestartReq>();
    request->command = command;
    request->first = first;
    request->last = last;
    Request(IP_RFP_RESTART_req, std::move(request));
    return !AwaitAnswer<IpRfpRecordCfm>(IP_RFP_RESTART_cfm).failed;
  };
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  radio::IpBaseStation& local = AddSimulated({.serial = 2, .address = {}});
  Request(IP_RFP_CLEAR_SYNC_COUNTERS_req);
  Request(IP_RFP_CLEAR_CONNECTIONS_req);
  AwaitAnswer<IpRfpRequest>(IP_RFP_CLEAR_SYNC_COUNTERS_cfm);
  EXPECT_EQ(rfp.Next(), "000000080000101f");
  EXPECT_EQ(rfp.Next(), "0000000800001021");

  // Refused are a range that ends before it begins, an unknown command, and a range without base
  // stations, as only 512 and 513 exist.
  EXPECT_FALSE(restart(1, 513, 512) || restart(2, 512, 512) || restart(1, 514, 65535));
  EXPECT_TRUE(restart(1, 0, 65535));
  EXPECT_EQ(rfp.NextBody(kShutdown), Hex("0804 1078"));
  // The range covered the local base station too, but it must not be rebooted.
  EXPECT_EQ(local.reboots(), 0u);
  EXPECT_TRUE(restart(0, 512, 512));
  EXPECT_TRUE(rfp.IsClosedSoon());
}

TEST_F(Management, HandoversAreListedForTheBaseStationsThatHaveSome) {
  StartServer();
  for (const RfpNo rfp : {512, 513, 514}) Write({.rfp = rfp});
  // Only 514 has a handover from 512, so 513 must be missing from the answer although it has a
  // record.
  AddHandoverToStatistics(1, 512, 514, true);
  auto request = NewRequest<IpRfpHandoversReq>();
  request->from_rfp = 512;
  Request(IP_RFP_HANDOVERS_req, std::move(request));
  const auto cfm = AwaitAnswer<IpRfpHandoversCfm>(IP_RFP_HANDOVERS_cfm);
  EXPECT_TRUE(cfm.count == 1 && cfm.last && cfm.entries[0].record.rfp == 514 &&
              cfm.entries[0].completed == 1);
}

}  // namespace
}  // namespace test
