// Start-up, refusals, pushed settings, multicast and the loss of links.
#include <sys/resource.h>

#include <algorithm>

#include "lib/qsf/file.h"
#include "lib/wire/writer.h"
#include "proto/signal/multi_link.h"
#include "server/dect/dect.h"
#include "server/rfp/rfp.h"
#include "tests/server/ip_rfp/fixture.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using Link = IpRfpTest;

constexpr char kGroup[] = "239.1.2.3";
// Whole frames as Next returns them. The leading length counts itself and the type: 0c is 12
// bytes, or 24 digits.
constexpr char kUnknownShutdown[] = "0000000c0000100208001078";
constexpr char kDisabledShutdown[] = "0000000c0000100208031078";
constexpr char kOutdatedShutdown[] = "0000000c0000100208051007";

TEST_F(Link, AStartupIsAnsweredAndAnnounced) {
  // 0x10 must come back as the 16 in field 14 below.
  ConfigSetString("rfp.ptp.max_offset", "0x10");
  StartServer();
  ScriptedRfp rfp;
  rfp.Write(Hex("0000001D 00001000 0DE9030000 1203303141 1A03313441 200C 3007 3805"));
  const Bytes body = rfp.NextBody(kStartupAck);
  WriteFile("/tmp/ack", std::string{wire::AsText(body)});
  // Decoding without the schema checks field numbers and values on the wire, independently of the
  // generated code. The newline put in front lets the first field match a pattern that begins with
  // one.
  const std::string fields = "\n" + RunShell("protoc-c --decode_raw < /tmp/ack").output;
  for (const char* field : {"\n9: 12\n", "\n5: 57000\n", "\n6: 96\n", "\n  2: 0\n",
                            "\n  14: 31\n  16: 1023\n", "\n14 {\n  1: 1\n  2: 0\n  3: 16\n}"}) {
    EXPECT_NE(fields.find(field), fields.npos) << field << " is not in" << fields;
  }
  const auto ack = pb::Unpack(rfp__startup_ack__unpack, body);
  EXPECT_EQ(wire::ToHex(pb::BytesOf(ack->dect->ari)), wire::ToHex(GetSystemAri()));
  ASSERT_EQ(ack->n_servers, 2u);
  EXPECT_STREQ(ack->servers[0], "127.0.0.1");
  EXPECT_TRUE(ack->has_datetime && ack->snmp && ack->remote_syslog && !ack->multicast_address);

  // Numbers are given out from 512, which goes with RPN 0, so the first base station to start is
  // 512.
  EXPECT_TRUE(IsIpRfpConnected(512));
  EXPECT_EQ(q_sockaddr_to_str_no_port(hl_me.Await<HlMeRfpLinkUp>()->peer), "127.0.0.2");
  EXPECT_EQ(scm.Await<RfpInfoDataInd>()->sw_pcs.view(), "14A");
  EXPECT_TRUE(monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_UP_ind));
  const RfpRecordImage record = Record(512);
  EXPECT_EQ(record.description.view(), "Serial: 0000001001");
  // The stored peer begins with its address family in network byte order: 2 is AF_INET.
  EXPECT_EQ(wire::ToHex(wire::BytesOf(record.peer).first(2)), "0002");
}

TEST_F(Link, AStartupAckThatCannotBeSentLeavesTheBaseStationDown) {
  ConfigSetString("redundancy.mode", "slave");
  // The peer's name travels in the acknowledgement's server list, so 2100 characters make that
  // message too large to send. The record exists by then and stays, but nobody is told that a link
  // came up.
  ConfigSetString("redundancy.peer", std::string(2100, 'p'));
  StartServer();
  ScriptedRfp rfp;
  rfp.SendStartup(1);
  EXPECT_TRUE(rfp.IsClosedSoon());
  EXPECT_TRUE(Logged("too large"));
  EXPECT_TRUE(Logged("RfpNo:512 (RPN:0) StartupAck not sent: link closed"));
  EXPECT_FALSE(IsIpRfpConnected(512));
  EXPECT_FALSE(hl_me.Take<HlMeRfpLinkUp>() || scm.Take<RfpInfoDataInd>());
  EXPECT_FALSE(monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_UP_ind));
  EXPECT_EQ(Record(512).state, kIpRfpKnown);
}

TEST_F(Link, EachLinkProbesASilentBaseStationAtATimeOfItsNumber) {
  StartServer();
  // The first link is number 512 and idles 27 seconds before a probe, the next is 513 and idles
  // 28. Neighbouring numbers thus do not probe at the same moment.
  for (const int idle : {27, 28}) {
    const ScriptedRfp& rfp = AddScripted(1000 + idle);
    EXPECT_EQ(KeepAliveOf(OtherEndOf(rfp.fd())),
              (KeepAlive{.on = 1, .count = 3, .idle = idle, .interval = 10, .user_timeout = 60000}));
  }
}

TEST_F(Link, TheLocalBaseStationKeepsItsOwnTimeAndLogging) {
  StartServer();
  ScriptedRfp rfp{0x7F000001};
  rfp.SendStartup(1);
  const auto ack = pb::Unpack(rfp__startup_ack__unpack, rfp.NextBody(kStartupAck));
  EXPECT_FALSE(ack->has_datetime || ack->timezone || ack->snmp || ack->remote_syslog);
  EXPECT_FALSE(Logged("Event: CHECK"));
}

TEST_F(Link, OnlyShelfOneServesAndItsStopTellsTheBaseStations) {
  Start();
  // Shelf 2 must not listen, the first 1 opens the port, and the repeated 1 must change nothing.
  // Clearing the log each round leaves only the last round's lines for the check after the loop.
  for (const uint8_t shelf : {2, 1, 1}) {
    ClearLog();
    auto position = NewSignal<LinkPosition>();
    position->shelf = shelf;
    scm.Send(std::move(position), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
    EXPECT_EQ(TcpPortListens(kPort), shelf == 1);
  }
  EXPECT_FALSE(Logged("rfps from database"));  // the second time

  ScriptedRfp& rfp = AddScripted(1);
  RestartServer();
  EXPECT_EQ(rfp.Next(), kUnknownShutdown);
  EXPECT_TRUE(rfp.IsClosedSoon());
  // A stop of the server itself is not reported as a lost link, unlike a link that is replaced
  // while the server runs.
  EXPECT_FALSE(hl_me.Take<HlMeRfpLinkDown>() || monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_DOWN_ind));
  EXPECT_EQ(Record(512).state, kIpRfpKnown);
}

TEST_F(Link, ABaseStationKeepsItsNumberOverARestart) {
  StartServer();
  // Serial 1001 takes RPN 0 and keeps it while switched off, so 1002 gets 1. After the restart
  // 1002 comes alone and must still get 1, where numbering by arrival would give it 0.
  AddSimulated({.serial = 1001}).PowerOff();
  EXPECT_EQ(AddSimulated({.serial = 1002}).rpn(), 1);
  simulated.clear();
  RestartServer();
  EXPECT_EQ(AddSimulated({.serial = 1002}).rpn(), 1);
  EXPECT_TRUE(IsIpRfpConnected(513));
  EXPECT_EQ(Record(512).state, kIpRfpKnown);
}

TEST_F(Link, Refusals) {
  struct Case {
    uint32_t serial;
    uint32_t version;
    const char* answer;
    bool stays;
  };
  StartServer();
  // A base station with a near but different version, 6 or 8, is told so and keeps its link.
  // Version 3 and serial 0 are shut down and lose theirs.
  for (const Case& each : {Case{1, 6, kOutdatedShutdown, true}, Case{2, 8, kOutdatedShutdown, true},
                           Case{3, 3, kUnknownShutdown, false}, Case{0, 7, kDisabledShutdown, false}}) {
    ScriptedRfp rfp;
    rfp.SendStartup(each.serial, each.version);
    EXPECT_EQ(rfp.Next(), each.answer);
    EXPECT_TRUE(each.stays ? rfp.IsOpen() : rfp.IsClosedSoon()) << each.serial;
  }
  EXPECT_TRUE(hl_me.received().empty());

  // The setting stops only serials without a record. Serial 1 got its record in the loop above,
  // although it was refused there, so it is now accepted with the right version.
  ConfigSetString("security.allow_new_rfp", "false");
  scripted.emplace_back().SendStartup(4);
  EXPECT_EQ(scripted.back().Next(), kUnknownShutdown);
  AddScripted(1);

  // Without this file even serial 2, which has a record, is refused.
  RemoveFile("/var/board/attributes/proc/housekeeping");
  scripted.emplace_back().SendStartup(2);
  EXPECT_EQ(scripted.back().Next(), "0000000c0000100208041078");
}

TEST_F(Link, ALegacyBaseStationIsAnsweredAndUpdatedInRawFrames) {
  StartServer();
  ScriptedRfp rfp;
  // The type is sent without kProtobufType added, which marks a raw frame, and the server has to
  // answer in the same form.
  rfp.Write(MakeFrame(kStartup, wire::BytesOf(RawStartup{.protocol_version = 5, .serial = 9})));
  EXPECT_EQ(rfp.Next(), "00000010000000020000000500000007");

  auto update = NewRequest<IpRfpUpdateReq>();
  update->first = update->last = 512;
  update->http_port = 81;
  update->image_file = "/tmp/image";
  update->url_path = "image";
  Request(IP_RFP_UPDATE_req, std::move(update));
  // The length 0x108 is 264: the 8 bytes of the header and a URL field filled up to 256.
  EXPECT_EQ(rfp.Next(), "0000010800000013" +
                            wire::ToHex(wire::Writer{}.fixed_text("http://127.0.0.1:81/image", 256).view()));
  // The update counts as complete only when the base station confirms it.
  rfp.Write(MakeFrame(kUpdateFirmwareCfm, Hex("00000005")));
  EXPECT_TRUE(Logged("complete - 1 RFPs updated"));
}

TEST_F(Link, ASecondLinkOfABaseStationReplacesTheFirst) {
  StartServer();
  ScriptedRfp& first = AddScripted(1);
  AddScripted(1);
  // Both links carry serial 1 and so share number 512. The old link is reported down, yet the
  // number remains connected through the new one.
  EXPECT_TRUE(first.IsClosedSoon());
  EXPECT_EQ(hl_me.Await<HlMeRfpLinkDown>()->rfp, 512);
  EXPECT_TRUE(monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_DOWN_ind));
  EXPECT_TRUE(IsIpRfpConnected(512));
}

TEST_F(Link, GarbageCostsAtMostItsOwnLink) {
  StartServer();
  ScriptedRfp& good = AddScripted(1);
  // A new link must open with a valid startup. These fail by a length of 4, less than the header's
  // 8 bytes, by a length of 1 MiB, by a body that is broken or empty, or by being another kind of
  // frame.
  for (const char* first_frame : {"00000004 00001000", "00100000 00001000", "0000000a 00001000 ffff",
                                  "00000008 00001000", "00000008 00000000", "00000008 0000100d"}) {
    ScriptedRfp rfp;
    rfp.Write(Hex(first_frame));
    EXPECT_TRUE(rfp.IsClosedSoon()) << first_frame;
  }
  // Once a link is up, bad bodies and unexpected codes must be ignored rather than end it. That
  // makes 41 codes with 6 bodies each, 246 frames.
  for (uint32_t code = 0; code < 41; ++code) {
    for (const char* body : {"", "ff", "08ffffffff0f", "0a00", "0800 1000 1a00", "0800 1000 18ffffffff0f"})
      good.Send(static_cast<Code>(code), body);
  }
  good.Send(kMacData, "0a02 0000");
  // The varint f53f is 117 + 63 * 128 = 8181, which covers the two bytes 0200 and 8179 zero bytes
  // at two digits each. The field is therefore well formed and is refused for its size alone.
  good.Send(kMacData, "0af53f 0200" + std::string(size_t{2} * 8179, '0'));
  EXPECT_TRUE(Logged("MAC data too large"));
  EXPECT_TRUE(good.IsOpen());
}

TEST_F(Link, OneThatStopsReadingDoesNotHoldUpTheOthers) {
  StartServer();
  // This peer sends a startup and then never reads, so whatever the server sends to it piles up.
  TcpPeer deaf = TcpPeer::Connect(kPort);
  deaf.Send(wire::AsText(Hex("0000001D 00001000 0DE9030000 1203303141 1A03313441 200C 3007 3805")));
  ASSERT_TRUE(RunUntil([] { return IsIpRfpConnected(512); }));
  ScriptedRfp& other = AddScripted(2);
  QSFSetConsoleLogLevel(kLogSilent);
  const Bytes chunk(2000);
  // The loop ends when the server gives up the deaf link. The bound of 20,000 rounds, 40 MB of
  // data, turns a server that never does into a failure instead of an endless test.
  for (int sent = 0; IsIpRfpConnected(512); ++sent) {
    ASSERT_LT(sent, 20'000);
    lc.Send(NewSignal(chunk), BIP_PROCESS_ID, CCF_PRIMITIVE, CCF_LONGBROADCAST_req);
    // Reading in each round proves that the other link gets every broadcast in time, and keeps it
    // from falling behind as well.
    ASSERT_EQ(other.NextBody(kMacData).size(), 2004u);
  }
  EXPECT_TRUE(IsIpRfpConnected(513));
}

TEST_F(Link, WithoutMulticastThereAreAtMost256Links) {
  StartServer();
  for (uint32_t serial = 1; serial <= 256; ++serial) AddScripted(serial);
  ScriptedRfp rfp;
  rfp.SendStartup(257);
  EXPECT_EQ(rfp.Next(), kDisabledShutdown);
  EXPECT_TRUE(rfp.IsClosedSoon());
  // The 256 links use 512 to 767. The next serial still gets a record, 512 + 256 = 768, but no
  // link.
  EXPECT_EQ(Record(768).state, kIpRfpKnown);
}

TEST_F(Link, PagesGoByMulticastWhenItIsOn) {
  // The listener joins the group before the server starts, because the first datagram goes out at
  // the start.
  UdpPeer listener{kPort};
  ASSERT_TRUE(listener.JoinGroup(kGroup));
  const auto next_datagram = [&] { return wire::ToHex(wire::AsBytes(listener.Receive().value().bytes)); };
  ConfigSetString("rfp.multicast.address", kGroup);
  StartServer();
  EXPECT_EQ(next_datagram(), "08a4201001");

  ScriptedRfp rfp;
  rfp.SendStartup(1);
  const auto ack = pb::Unpack(rfp__startup_ack__unpack, rfp.NextBody(kStartupAck));
  EXPECT_EQ(ack->multicast_timeout, 140'000u);
  EXPECT_EQ(q_sockaddr_to_str(RfpPbToSockAddr(ack->multicast_address)), "239.1.2.3:56001");
  // The page restarts the 60 second interval. Sent at 30 seconds, it moves the next idle datagram
  // from 60 to 90, which the steps of 59 and 1 second below pin down.
  Advance(30s);
  SendMac(CCF_PAGE_req, {}, "0000070000");
  EXPECT_EQ(next_datagram(), "088d2010021a080a06060000070000");
  // A page sent to the group must not arrive a second time over the link.
  EXPECT_TRUE(rfp.IsQuiet());

  Advance(59s);
  EXPECT_FALSE(listener.Receive(kNoWait));
  Advance(1s);
  EXPECT_EQ(next_datagram(), "08a4201003");

  // With multicast on, a base station that reports only this capability is refused, while serial 1
  // passed with the default ones.
  scripted.emplace_back().SendStartup(2, kProtocolVersion, RFP__CAPABILITIES__RADIO_SYNC);
  EXPECT_EQ(scripted.back().Next(), kOutdatedShutdown);

  // The group is IPv4, so an IPv6 link cannot hear it.
  simulated.emplace_back(radio::IpBaseStationOptions{
      .serial = 3, .server = q_sockaddr_from_str("::1").value().WithPort(kPort), .address = {}});
  EXPECT_TRUE(RunUntil([&] { return Logged("RfpNo:514 (RPN:2) Multicast address family mismatch"); }));
  // 000a is 10, the value of AF_INET6 on Linux.
  EXPECT_EQ(wire::ToHex(wire::BytesOf(Record(514).peer).first(2)), "000a");
  EXPECT_EQ(Record(514).state, kIpRfpOutdated);
}

TEST_F(Link, OneProgramIsAll1024BaseStations) {
  // Both ends of each link live in this process, so 1024 links need at least 2048 descriptors,
  // more than the usual soft limit of 1024.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  QSFSetConsoleLogLevel(kLogError);
  // Multicast lifts the limit of 256 links.
  ConfigSetString("rfp.multicast.address", kGroup);
  StartServer();
  for (uint32_t serial = 1; serial <= 1024; ++serial)
    simulated.emplace_back(radio::IpBaseStationOptions{serial});
  ASSERT_TRUE(RunUntil([&] { return std::ranges::all_of(simulated, &radio::BaseStation::is_up); }));

  std::deque<Handset> handsets;
  for (radio::IpBaseStation& base : simulated) handsets.emplace_back().MoveTo(&base);
  SendMac(CCF_PAGE_req, {}, "0000070000");
  EXPECT_TRUE(RunUntil(
      [&] { return std::ranges::all_of(handsets, [](auto& each) { return each.log.size() == 1; }); }));

  // The numbers 512 to 1535 are all taken, so one more serial finds none free.
  scripted.emplace_back().SendStartup(1025);
  EXPECT_EQ(scripted.back().Next(), kUnknownShutdown);
}

TEST_F(Link, ChangedSettingsArePushedOrWaitForAStartup) {
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  // This setting is not sent to links that are up. It shows only in the acknowledgement at the end
  // of the test, as handover mask 7.
  ConfigSetString("dect.radio.HoMask", "7");
  EXPECT_TRUE(rfp.IsQuiet());

  ConfigSetString("redundancy.mode", "slave");
  ConfigSetString("redundancy.peer", "other");
  // Each of the two settings causes a list of its own. The first was made before the peer was set,
  // so it is taken off the queue unread.
  rfp.NextBody(kServerList);
  const auto list = pb::Unpack(rfp__server_list__unpack, rfp.NextBody(kServerList));
  ASSERT_EQ(list->n_servers, 2u);
  EXPECT_STREQ(list->servers[0], "other");

  auto radio = NewSignal<CcfMeRfConfigReq>();
  radio->carrier_mask = 3;
  radio->global_tx_power = 9;
  hl_me.Send(std::move(radio), BIP_PROCESS_ID);
  EXPECT_EQ(pb::Unpack(rfp__pre_load_req__unpack, rfp.NextBody(kPreLoadReq))->rf_carrier_enabled_mask, 3u);
  EXPECT_TRUE(Logged("NOT supported by some base stations e.g. RFP:512"));
  ClearLog();
  // Power 9 is already in force, so the second request must push the carriers alone and not repeat
  // the warning.
  auto same_power = NewSignal<CcfMeRfConfigReq>();
  same_power->carrier_mask = 3;
  same_power->global_tx_power = 9;
  hl_me.Send(std::move(same_power), BIP_PROCESS_ID);
  EXPECT_FALSE(pb::Unpack(rfp__pre_load_req__unpack, rfp.NextBody(kPreLoadReq))->has_local_tx_power);
  EXPECT_FALSE(Logged("controlling overall system TX power"));

  scripted.emplace_back().SendStartup(2);
  const auto ack = pb::Unpack(rfp__startup_ack__unpack, scripted.back().NextBody(kStartupAck));
  EXPECT_EQ(ack->dect->handover_mask, 7u);
  EXPECT_EQ(ack->dect->global_tx_power, 9u);
}

}  // namespace
}  // namespace test
