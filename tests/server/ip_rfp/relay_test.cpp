// MAC primitives, voice paths and the base stations' own reports.
#include "lib/qsf/text.h"
#include "proto/signal/dist.h"
#include "tests/server/ip_rfp/fixture.h"

namespace test {
namespace {

Bytes MacFrames(std::initializer_list<const char*> sdus) {
  Bytes frames;
  for (const char* sdu : sdus) {
    const Bytes frame = MakeFrame(kProtobufType + kMacData, Hex(Format("0a%02zx%s", Hex(sdu).size(), sdu)));
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  return frames;
}

struct Relay : IpRfpTest {
  // "<subevent> <address> <data>" for each.
  std::vector<std::string> TakeFromLc() {
    std::vector<std::string> all;
    for (const Signal& signal : std::exchange(lc.received(), {})) {
      all.push_back(Format("%u %08x %s", signal.sub_event(), signal.header().Address.value(),
                           wire::ToHex(signal.payload()).c_str()));
    }
    return all;
  }

  void SendUplane(SubEvent sub_event, RfpNo rfp) {
    auto request = NewSignal<CcfMeUplane>();
    request->header.Address = kContext;
    request->id.rfp = rfp;
    hl_me.Send(std::move(request), BIP_PROCESS_ID, CCF_LLME_PRIMITIVE, sub_event);
  }
};

using Texts = std::vector<std::string>;

TEST_F(Relay, AConnectionIsHeldUntilAdmittedAndDeadAfterItsEnd) {
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  rfp.Write(MacFrames({"0203 99", "0003 000007", "0203 aa", "0303", "000c 000008", "0903"}));
  EXPECT_EQ(TakeFromLc(), (Texts{"2 02000003 000007", "6 02000003 aa", "10 02000003 "}));
  EXPECT_EQ(rfp.NextBody(kMacDataCfm), Hex("0803"));

  SendMac(CCF_CON_res, {512, 3}, "");
  SendMac(CCF_ENC_KEY_req, {512, 3}, "0102");
  SendMac(CCF_DIS_req, {512, 3}, "");
  for (const char* body : {"0a02 6203", "0a04 07030102", "0a02 0403"})
    EXPECT_EQ(rfp.NextBody(kMacData), Hex(body));
  rfp.Write(MacFrames({"0203 bb", "0004 000009", "0504"}));
  rfp.Write(MacFrames({"0204 cc"}));
  EXPECT_EQ(TakeFromLc(), (Texts{"2 02000004 000009", "14 02000004 "}));

  SendMac(CCF_CO_DATA_req, {513, 0}, "00");
  EXPECT_TRUE(Logged("RfpNo:513 (RPN:0) S/E error. State:0, Event:17h, SubEvent:04h."));
  SendMac(CCF_CO_DATA_req, {512, 0}, std::string(size_t{2} * 2035, '0'));
  EXPECT_TRUE(Logged("too large (2048 bytes)"));
  EXPECT_TRUE(rfp.IsOpen());
}

TEST_F(Relay, NothingOfARefusedConnectionReachesLc) {
  Neighbour& dist = Script(DIST_PROCESS_ID);
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  rfp.Write(MacFrames({"0003 000007", "0203 aa"}));
  auto request = dist.Await<DistConnectionReq>();
  EXPECT_EQ(request->pmid, (Pmid{0, 0, 7}));
  auto refusal = NewSignal<DistCfm>();
  refusal->context = request->requester.context;
  dist.Send(std::move(refusal), BIP_PROCESS_ID, DIST_PRIMITIVE, DIST_CONNECTION_cfm);
  rfp.Write(MacFrames({"0203 bb"}));
  EXPECT_TRUE(TakeFromLc().empty());
  EXPECT_TRUE(rfp.IsQuiet());
}

TEST_F(Relay, AHandsetTalksThroughASimulatedBaseStation) {
  StartServer();
  radio::IpBaseStation& base = AddSimulated({});
  Handset handset;
  handset.MoveTo(&base);
  SendMac(CCF_PAGE_req, {}, "0000070000");
  ASSERT_TRUE(handset.Connect(Hex("000007")));
  handset.Send(Hex("01"));
  Settle();
  SendMac(CCF_CO_DATA_req, {512, 0}, "02");
  EXPECT_EQ(TakeFromLc(), (Texts{"2 02000000 000007", "6 02000000 01", "10 02000000 "}));
  base.PowerOff();
  EXPECT_EQ(handset.log, (Texts{"page 0000070000", "data 02", "disconnected"}));
  EXPECT_TRUE(hl_me.Await<HlMeRfpLinkDown>());
}

TEST_F(Relay, TwoVoicePathsThatAreJoinedHearEachOtherThroughSrtp) {
  ConfigSetBool("security.srtp_rfp", true);
  StartServer();
  Handset handsets[2];
  SockAddr addresses[2];
  for (const uint8_t i : {0, 1}) {
    handsets[i].MoveTo(&AddSimulated({.serial = 1u + i}));
    handsets[i].spoken_code = 1 + i;
    handsets[i].Connect(Hex("000007"));
    SendUplane(CCF_ME_UPLANE_req, 512 + i);
    auto cfm = hl_me.Await<CcfMeUplaneCfm>();
    EXPECT_EQ(cfm->header.Address, kContext);
    addresses[i] = cfm->address;
  }
  for (const uint8_t i : {0, 1}) {
    auto connect = NewSignal<CcfMeUplaneConnectReq>();
    connect->id.rfp = 512 + i;
    connect->address = addresses[1 - i];
    connect->rtp = {-5, 6, 6};
    connect->send_key.fill(i);
    connect->recv_key.fill(1 - i);
    hl_me.Send(std::move(connect), BIP_PROCESS_ID);
    EXPECT_TRUE(hl_me.Await(CCF_LLME_PRIMITIVE, CCF_ME_UPLANE_CONNECT_cfm));
  }
  Advance(100ms);
  for (const int i : {0, 1}) {
    ASSERT_EQ(handsets[i].heard.size(), 800u);
    EXPECT_EQ(handsets[i].heard[640], handsets[1 - i].spoken_code);
    EXPECT_EQ(handsets[i].heard[641], radio::kSilentCode);
  }
  SendUplane(CCF_ME_UPLANE_RTP_DATA_req, 512);
  EXPECT_EQ(wire::ToHex(wire::BytesOf(hl_me.Await<CcfMeUplaneRtpDataCfm>()->rtp)),
            "fffffffb0000000600000006");
  SendUplane(CCF_ME_UPLANE_RELEASE_req, 512);
  EXPECT_EQ(simulated[0].voice_paths(), 0u);
}

TEST_F(Relay, TheRtpAddressIsOfTheLinksFamily) {
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  const std::string ipv6 = "1a08 1001 5a04 080a1001";
  const std::string rtcp = "1a08 1002 5a04 08021002";
  const std::string ipv4 = "1a08 1001 5a04 08021003";
  rfp.Send(kUplaneCfm, "0801 1002" + ipv6 + rtcp + ipv4 + ipv6);
  EXPECT_EQ(hl_me.Await<CcfMeUplaneCfm>()->address.port(), 3);
  rfp.Send(kUplaneCfm, "0801 1002" + ipv6 + rtcp);
  EXPECT_EQ(hl_me.Await<CcfMeUplaneCfm>()->address.port(), 1);
  rfp.Send(kUplaneCfm, "0801 1002 2063");
  EXPECT_TRUE(Logged("Failed to request Uplane on RFP error 99"));
  EXPECT_FALSE(hl_me.Take<CcfMeUplaneCfm>());
}

TEST_F(Relay, ReportsAreLoggedAndKept) {
  struct Case {
    Code code;
    const char* body;
    const char* logged;
  };
  constexpr Case kCases[] = {
      {kExternalRfpiFoundInd, "0802 1205001234567b 1801", "system: 000221505317-03 [0x00123456-7b] Crc:01."},
      {kExternalRfpiFoundInd, "0802 12051012345607 1801", "system: 10022150530-07 [0x10123456-07]"},
      {kExternalRfpiFoundInd, "0802 120110 1801", "Invalid RFPI [0x10000000-00]"},
      {kLogMessage, "0807 12022573", "RfpNo:512 (RPN:0) %s"},
      {kMulticastNack, "", "RFP MULTICAST_NACK message is missing required elements"},
      {kLinkInfoInd, "0863", "Unknown DECT link info."},
      {kLinkInfoInd, "0804", "Lost sync"},
      {kLinkInfoInd, "0805 1009 1840 2010", "Synchronized to primary RPN:9, RSSI:110 ACrc:0x10"},
  };
  StartServer();
  ScriptedRfp& rfp = AddScripted(1);
  for (const Case& each : kCases) {
    rfp.Send(each.code, each.body);
    EXPECT_TRUE(Logged(each.logged)) << each.logged;
  }
  EXPECT_TRUE(monitor.Take(MONITOR_PRIMITIVE, MONITOR_RFP_SYNC_LOST_ind));
  rfp.Send(kAntennaInd, "0801");
  EXPECT_EQ(wire::ToHex(wire::BytesOf(Record(512)).subspan(168, 10)), "00000005000000094001");
}

}  // namespace
}  // namespace test
