/*
 * Plays the parties around the base stations' link server: base stations over loopback TCP, and
 * the processes that exchange signals with it. Frames reach a ScriptedRfp through the event loop
 * and queue there until a test takes them, so its reading methods run that loop first. The server
 * listens only once it has been given the master shelf's position, so StartServer must come before
 * any base station connects. Management calls send a request through admin and take the matching
 * confirmation from the same place.
 */
#include "tests/server/ip_rfp/fixture.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "lib/qsockaddr/socket.h"
#include "proto/signal/multi_link.h"
#include "server/core/process_table.h"

namespace test {

Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }

ScriptedRfp::ScriptedRfp(uint32_t own_ip) {
  Fd fd{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)};
  EXPECT_EQ(bind(fd.get(), SockAddr::FromIpv4(own_ip).native(), sizeof(sockaddr_in)), 0);
  SetSocketOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  connect(fd.get(), SockAddr::FromIpv4(kLoopbackIpv4, kPort).native(), sizeof(sockaddr_in));
  // The callback holds this, so the object must stay where it was built. The deleted copy
  // constructor rules out moves too, and a deque leaves its elements in place when it grows at the
  // end.
  const auto keep = [this](const Frame& frame) { frames_.push_back(wire::ToBytes(frame.bytes)); };
  stream_ = Stream{
      std::move(fd),
      {.on_data = ReceiveFrames(kServerFrameLimit, keep), .on_end = [](StreamEnd) {}, .on_connected = [] {}}};
}

void ScriptedRfp::Write(ByteView bytes) {
  stream_.Send(bytes);
  Settle();
}

void ScriptedRfp::SendStartup(uint32_t serial, uint32_t version, uint32_t capabilities) {
  pb::Arena arena;
  auto& startup = arena.New(rfp__startup__init);
  PB_SET(startup, serial, serial);
  PB_SET(startup, channels, kConnectionCount);
  PB_SET(startup, protocol_version, version);
  PB_SET(startup, capabilities, capabilities);
  startup.hw_pcs = arena.Text("01A");
  startup.sw_pcs = arena.Text("14A");
  Send(kStartup, startup.base);
}

std::string ScriptedRfp::Next() {
  // A closed stream also ends the wait, but frames that came before the close are still handed
  // out. An empty string means that none was left.
  if (!RunUntil([&] { return !frames_.empty() || !stream_.is_open(); }) || frames_.empty()) return "";
  const std::string frame = wire::ToHex(frames_.front());
  frames_.pop_front();
  return frame;
}

Bytes ScriptedRfp::NextBody(Code code) {
  const Bytes frame = Hex(Next());
  const auto* header = wire::View<FrameHeader>(frame);
  EXPECT_TRUE(header && header->type == kProtobufType + code)
      << "expected " << code << ": " << wire::ToHex(frame);
  return header ? wire::ToBytes(std::span{frame}.subspan(sizeof(*header))) : Bytes{};
}

bool ScriptedRfp::IsQuiet() {
  Settle();
  return frames_.empty();
}

bool ScriptedRfp::IsOpen() {
  Settle();
  return stream_.is_open();
}

bool ScriptedRfp::IsClosedSoon() {
  return RunUntil([&] { return !stream_.is_open(); });
}

IpRfpTest::IpRfpTest() { RegisterServerProcesses({BIP_PROCESS_ID}); }

IpRfpTest::~IpRfpTest() { scm.Send(NewSignal(), BIP_PROCESS_ID, TERMINATE_EVENT, 0); }

void IpRfpTest::StartServer() {
  // RestartServer comes through here again, when this process is already registered.
  if (!IsProcessRegistered(DIST_PROCESS_ID)) RegisterServerProcesses({DIST_PROCESS_ID});
  Start();
  auto position = NewSignal<LinkPosition>();
  position->shelf = kMasterShelf;
  scm.Send(std::move(position), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
}

void IpRfpTest::RestartServer() {
  scm.Send(NewSignal(), BIP_PROCESS_ID, TERMINATE_EVENT, 0);
  scm.Send(NewSignal(), BIP_PROCESS_ID, INITIALIZE_EVENT, 0);
  StartServer();
}

ScriptedRfp& IpRfpTest::AddScripted(uint32_t serial) {
  ScriptedRfp& rfp = scripted.emplace_back();
  rfp.SendStartup(serial);
  // Taking the acknowledgement off the queue lets a test's next read see only what follows it.
  rfp.NextBody(kStartupAck);
  return rfp;
}

radio::IpBaseStation& IpRfpTest::AddSimulated(radio::IpBaseStationOptions options) {
  radio::IpBaseStation& base = simulated.emplace_back(std::move(options));
  EXPECT_TRUE(RunUntil([&] { return base.is_up(); }));
  return base;
}

void IpRfpTest::Request(SubEvent sub_event, Signal request) {
  admin.Send(std::move(request), BIP_PROCESS_ID, RFP_MANAGE_PRIMITIVE, sub_event);
}

RfpRecordImage IpRfpTest::Record(RfpNo rfp) {
  auto request = NewRequest<IpRfpNumberReq>();
  request->rfp = rfp;
  Request(IP_RFP_NEIGHBOURS_req, std::move(request));
  // An answer already here costs no time. Otherwise the server is waiting for the base station,
  // and a second on the test's clock ends that wait.
  Signal answer = admin.Take(RFP_MANAGE_PRIMITIVE, IP_RFP_NEIGHBOURS_cfm);
  if (answer) return answer.As<IpRfpNeighboursCfm>()->record;
  Advance(1s);
  return AwaitAnswer<IpRfpNeighboursCfm>(IP_RFP_NEIGHBOURS_cfm).record;
}

bool IpRfpTest::Write(const RfpRecordImage& record) {
  auto request = NewRequest<IpRfpWriteReq>(sizeof(record));
  request->count = 1;
  wire::CopyBytes(wire::BytesOf(record), request.tail());
  Request(IP_RFP_WRITE_req, std::move(request));
  return !AwaitAnswer<IpRfpRecordCfm>(IP_RFP_WRITE_cfm).failed;
}

void IpRfpTest::SendMac(SubEvent sub_event, MacAddress address, std::string_view hex_data) {
  Signal request = NewSignal(Hex(hex_data));
  request.header().Address = address.word();
  lc.Send(std::move(request), BIP_PROCESS_ID, CCF_PRIMITIVE, sub_event);
}

}  // namespace test
