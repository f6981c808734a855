/*
 * Drives BIFSignalHandler from both of its sides at once: a loopback TCP connection plays the port
 * and writes raw frames, while scripted neighbour processes send and collect signals. A link has
 * to pass through start-up, RFP_LINK_READY and a control frame 40 before its RFP counts as up, and
 * the fixture's helpers walk a port to the stage a test needs. Frames and signals stay queued
 * until a test takes them, so each helper takes what its own steps cause. Expected frames are
 * written as hexadecimal with their header: four bytes of total length and four of type, both
 * big-endian.
 */
#include <netinet/in.h>

#include <deque>

#include "lib/qsockaddr/socket.h"
#include "proto/signal/ccf.h"
#include "proto/signal/scm.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/wired/management.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using namespace line_rfp;

Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }

// The card's interface process at one port: it says only what the test tells it to.
class ScriptedPort {
 public:
  ScriptedPort() {
    Fd fd{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)};
    // The socket is non-blocking, so connect returns before the handshake is done and its result
    // says nothing yet. The Stream that takes over the descriptor follows the connection from
    // there.
    connect(fd.get(), SockAddr::FromIpv4(kLoopbackIpv4, LinkPort()).native(), sizeof(sockaddr_in));
    // The callback holds this object's address, so a port must stay where it was built. The
    // fixture therefore constructs its ports in place in a deque.
    const auto keep = [this](const Frame& frame) { frames_.push_back(wire::ToHex(frame.bytes)); };
    stream_ =
        Stream{std::move(fd),
               {.on_data = ReceiveFrames(4096, keep), .on_end = [](StreamEnd) {}, .on_connected = [] {}}};
  }

  // Settles after sending, so that a test can look at once for what the bytes caused.
  // SendAndReset() goes round this on purpose.
  void Write(ByteView bytes) {
    stream_.Send(bytes);
    Settle();
  }
  void Send(FrameType type, std::string_view hex_body = "") { Write(MakeFrame(type, Hex(hex_body))); }
  // The serial picks the port: it is kFirstSerial plus the index, so 109 starts port 9. The
  // version can be set apart from it, which lets a test spoil one and keep the other valid.
  void SendStartup(uint32_t serial, uint32_t version = kProtocolVersion) {
    Send(RFP_STARTUP, wire::ToHex(wire::Writer{}
                                      .be32(version)
                                      .be32(0)
                                      .be32(serial)
                                      .fixed_text("01A", 8)
                                      .fixed_text("14A", 8)
                                      .fill(8)
                                      .view()));
  }

  // The next frame in hexadecimal, or nothing.
  std::string Next() {
    // A closed stream ends the wait early, but frames that came before the close are still handed
    // out, since the queue decides the result. An empty string thus means that nothing more came,
    // and it fails a comparison without stopping the test.
    if (!RunUntil([&] { return !frames_.empty() || !stream_.is_open(); }) || frames_.empty()) return "";
    std::string frame = frames_.front();
    frames_.pop_front();
    return frame;
  }
  bool IsQuiet() {
    // Looks at the whole queue, not just at new arrivals: a frame that the test has not yet taken
    // with Next() makes this false.
    Settle();
    return frames_.empty();
  }
  bool IsClosedSoon() {
    return RunUntil([&] { return !stream_.is_open(); });
  }
  void Close() { stream_.Close(); }
  int fd() const { return stream_.fd(); }

  // Sends the frame and at once ends the connection with a reset, so that the server's answer fails.
  void SendAndReset(FrameType type, std::string_view hex_body) {
    stream_.Send(MakeFrame(type, Hex(hex_body)));
    // With a linger time of zero, close drops the connection with a reset instead of the usual
    // orderly end.
    const linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(stream_.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    // Closes before anything settles. If the server ran first, its answer would go out on a live
    // connection and the failure would not happen.
    stream_.Close();
    Settle();
  }

 private:
  Stream stream_;
  // Oldest first, header included; the receive callback appends and Next() takes from the front.
  std::deque<std::string> frames_;
};

// Hosts the link server under its own process id and scripts the three processes it talks to. The
// neighbours are member initialisers, so they exist before the constructor body hosts and starts
// the server.
class LinkServer : public ProcessTest {
 protected:
  LinkServer() {
    Host(BIF_PROCESS_ID, wired_link_server());
    Start();
  }
  // The body runs before the members are destroyed, so the server is told to terminate while its
  // neighbours and connections still exist.
  ~LinkServer() override { rfp_process_.Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  static SignalHandler wired_link_server() { return BIFSignalHandler; }

  // A port whose link runs, after its start-up frames.
  ScriptedPort& Running(uint16_t index) {
    // The reference stays valid when later ports are added, because emplace_back on a deque moves
    // no element. Tests rely on this when they hold several ports.
    ScriptedPort& port = ports_.emplace_back();
    port.SendStartup(kFirstSerial + index);
    // Just the length and type are compared: 11 bytes of type 7 accept the start, then 90 bytes
    // (0x5a) of type 1 carry the link's settings. Taking both here leaves the queue empty for the
    // test.
    EXPECT_EQ(port.Next().substr(0, 16), "0000000b00000007");
    EXPECT_EQ(port.Next().substr(0, 16), "0000005a00000001");
    port.Send(RFP_LINK_READY);
    EXPECT_TRUE(rfp_process_.Take<HlMeRfpLinkUp>());
    return port;
  }

  // Up, with its identity and LED frames taken.
  ScriptedPort& Up(uint16_t index) {
    ScriptedPort& port = Running(index);
    // The second byte, 05, comes back as the last byte of BIF_RFP_UP_ind.
    port.Send(RFP_CONTROL, "4005");
    port.Next();
    port.Next();
    // Taken here so that a later look for this indication finds just a new one.
    EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_UP_ind));
    return port;
  }

  template <typename Layout>
  void Request(SubEvent sub_event, SignalOf<Layout> request, ByteView tail = {}) {
    // Copies the structure's bytes and the tail into a fresh signal. The header of the typed
    // request is left behind, which is why event and sub-event are given again in the send.
    Signal signal = NewSignal(wire::Writer{}.bytes(request.payload()).bytes(tail).view());
    rfp_process_.Send(std::move(signal), BIF_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, sub_event);
  }

  // A signal that did not come gives "none", so the comparison fails with a readable text instead
  // of reading an empty signal.
  static std::string Payload(const Signal& signal) { return signal ? wire::ToHex(signal.payload()) : "none"; }

  Neighbour& rfp_process_ = Script(RFP_MANAGE_PROCESS_ID);
  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  Neighbour& management_ = Script(RFP_MANAGEMENT_PROCESS_ID);
  // Declared last and so destroyed first: the connections end before the neighbour references go.
  std::deque<ScriptedPort> ports_;
};

TEST_F(LinkServer, ALinkStartsRunsAndCarriesItsRfpUpAndDown) {
  ScriptedPort port;
  port.SendStartup(109);
  // 0x0b is 11: the 8 header bytes and a body of three zeros.
  EXPECT_EQ(port.Next(), "0000000b00000007000000");
  const std::string info = port.Next();
  EXPECT_EQ(info.size(), 2 * 90U);
  EXPECT_EQ(info.substr(16, 16), "000000000000dac0");  // no identity yet, RPN 0 and the fixed word

  port.Send(RFP_LINK_READY);
  auto up = rfp_process_.Take<HlMeRfpLinkUp>();
  ASSERT_TRUE(up);
  // Serial 109 less the first serial, 100, gives port 9.
  EXPECT_EQ(up->rfp, 9);

  port.Send(RFP_CONTROL, "4005");
  // The identity frame is 15 bytes: header, two zeros, four identity bytes that are still zero,
  // and the port number 09 at the end.
  EXPECT_EQ(port.Next(),
            "0000000f00000011"
            "0000"
            "00000000"
            "09");
  // The port stands in the third byte and the 05 of the control frame in the last; a report of
  // going down has 00 there.
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_UP_ind)), "0000090005");
  EXPECT_EQ(port.Next(),
            "0000000a00000028"
            "4802");
  port.Send(RFP_CONTROL, "4005");  // once up, it stays up
  EXPECT_TRUE(port.IsQuiet());

  port.Send(RFP_CONTROL, "41");
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_DOWN_ind)), "0000090000");
  EXPECT_EQ(port.Next(),
            "0000000a00000028"
            "4801");
  // The RFP is already down, so a second 41 must bring no second report.
  port.Send(RFP_CONTROL, "41");
  EXPECT_FALSE(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_DOWN_ind));

  // Link index 0 runs too, and the system control manager hears of it.
  Running(0);
  EXPECT_TRUE(scm_.Take(BIF_PRIMITIVE, BIF_READY_ind));
}

TEST_F(LinkServer, ARunningLinkProbesASilentPortOnceAfterThirtySeconds) {
  const ScriptedPort& port = Running(2);
  // The option is read at the server's end of the connection, since the script's own socket would
  // not show it. One probe after 30 s, with 30 s to answer, lets TCP drop a dead peer about 60 s
  // after its last traffic.
  EXPECT_EQ(KeepAliveOf(OtherEndOf(port.fd())), (KeepAlive{.on = 1, .count = 1, .idle = 30, .interval = 30}));
}

TEST_F(LinkServer, AStartupThatIsRefusedEndsItsConnection) {
  // A wrong version with the valid serial 105 is refused with code 0, and the right version with a
  // serial that fits no port with code 3. Serials 99 and 164 are the near misses: they would be
  // index -1 and index 64.
  const struct {
    uint32_t version;
    uint32_t serial;
    std::string shutdown;
  } kCases[] = {
      {3, 105, "00000000"}, {1, 105, "00000000"}, {2, 0, "00000003"}, {2, 99, "00000003"},  // names no port
      {2, 164, "00000003"},
  };
  for (const auto& refused : kCases) {
    ScriptedPort port;
    port.SendStartup(refused.serial, refused.version);
    EXPECT_EQ(port.Next(), "0000001000000002" + refused.shutdown + "00000078");
    EXPECT_TRUE(port.IsClosedSoon());
  }
  // The very first frame must be the start-up, type 0; RFP_LINK_READY is type 8, and the
  // connection ends.
  ScriptedPort wrong;
  wrong.Send(RFP_LINK_READY);
  EXPECT_TRUE(wrong.IsClosedSoon());
  EXPECT_TRUE(Logged("Expected message type 0x00, got 0x08"));
  Running(5);  // the refusals took no port
}

TEST_F(LinkServer, ASecondStartupForARunningPortEndsBothLinks) {
  ScriptedPort& first = Up(7);
  ScriptedPort second;
  // Serial 107 names port 7 again, which the first connection still holds. Neither side is
  // preferred: both are closed and the port becomes free.
  second.SendStartup(107);
  EXPECT_TRUE(first.IsClosedSoon());
  EXPECT_TRUE(second.IsClosedSoon());
  // The next test takes the same two reports in the opposite order, so neither test fixes which is
  // sent first.
  EXPECT_TRUE(rfp_process_.Take<HlMeRfpLinkDown>());
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_DOWN_ind)), "0000070000");
  Up(7);  // the port is free again, and its RFP is reported up once more
}

TEST_F(LinkServer, EveryCloseOfALinkWithItsRfpUpReportsItDown) {
  // The body of 1030 bytes and the header of 8 make the 1038 that the log names.
  Up(1).Write(MakeFrame(RFP_LINK_INFO, Bytes(1030)));  // too long
  EXPECT_TRUE(ports_.back().IsClosedSoon());
  EXPECT_TRUE(Logged("RfpNo:1 Message on socket to large (1038 bytes)"));
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_DOWN_ind)), "0000010000");
  EXPECT_TRUE(rfp_process_.Take<HlMeRfpLinkDown>());

  // The header announces 12 bytes but just its own 8 are sent, so the server still waits for 4
  // when the connection ends.
  Up(2).Write(Hex("0000000c00000012"));  // cut short
  ports_.back().Close();
  EXPECT_TRUE(RunUntil([&] { return Logged("Incomplete message"); }));
  EXPECT_EQ(Payload(rfp_process_.Await(BIF_PRIMITIVE, BIF_RFP_DOWN_ind)), "0000020000");
  EXPECT_TRUE(rfp_process_.Take<HlMeRfpLinkDown>());

  // One that has only started goes without a word to HL_ME.
  ScriptedPort& started = ports_.emplace_back();
  // No RFP_LINK_READY follows, so no HlMeRfpLinkUp was sent and a link-down report would have no
  // counterpart.
  started.SendStartup(103);
  started.Next();
  started.Next();
  started.Close();
  Settle();
  EXPECT_FALSE(rfp_process_.Take<HlMeRfpLinkDown>());
}

TEST_F(LinkServer, AnRfpWhoseLinkFailsAsItComesUpIsNotReportedUp) {
  // The server answers 4005 with frames of its own, and these meet a connection that is already
  // reset. The link therefore goes down while its RFP is coming up, and a report of up would leave
  // the RFP process with an RFP that has no link.
  Running(8).SendAndReset(RFP_CONTROL, "4005");
  EXPECT_TRUE(rfp_process_.Take<HlMeRfpLinkDown>());
  EXPECT_FALSE(rfp_process_.Take(BIF_PRIMITIVE, BIF_RFP_UP_ind));
  Up(8);  // and on its next link it is
}

TEST_F(LinkServer, AFrameIsCollectedFromAsManyReadsAsItComesIn) {
  ScriptedPort& port = Up(4);
  const Bytes frame = MakeFrame(RFP_LLME_DATA, Hex("2104"
                                                   "74657374"));
  // The frame has 14 bytes. The first cut falls inside the 8-byte header, the second after three
  // bytes of the body, so both parts have to be collected across reads.
  port.Write(std::span{frame}.first(5));
  port.Write(std::span{frame}.subspan(5, 6));
  port.Write(std::span{frame}.subspan(11));
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_DEBUG_TEXT_ind)), "00040474657374");

  // Exactly the longest frame allowed: it must be read as a whole and fail just for its content.
  port.Write(MakeFrame(RFP_LINK_INFO, Bytes(kMaxFrameLength - sizeof(FrameHeader), 9)));
  EXPECT_TRUE(Logged("Unknown link info"));
  port.Send(RFP_LLME_DATA, "0f");  // and the link goes on
  EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_MULTIFRAME_req));
}

TEST_F(LinkServer, MacDataPassesBothWaysWithinItsLimits) {
  ScriptedPort& port = Up(3);
  // 64 bytes of data after the type and the connection number are the most that pass.
  port.Send(RFP_MAC_DATA, "0205" + std::string(2 * 64, 'a'));
  Signal ind = rfp_process_.Take(CCF_PRIMITIVE, CCF_CO_DATA_ind);
  ASSERT_TRUE(ind);
  EXPECT_EQ(ind.header().Address, (MacAddress{3, 5}.word()));
  EXPECT_EQ(ind.payload().size(), 64U);
  // The length is the body less its two leading bytes: 67 - 2 gives 65, one too many, and the
  // single byte of the next frame gives 1 - 2 = -1. The third frame has an unknown type.
  port.Send(RFP_MAC_DATA, "0205" + std::string(2 * 65, 'a'));
  port.Send(RFP_MAC_DATA, "02");
  port.Send(RFP_MAC_DATA, "0905");
  EXPECT_TRUE(Logged("RfpHandleMacDataMsg - Invalid SduLength: 65"));
  EXPECT_TRUE(Logged("RfpHandleMacDataMsg - Invalid SduLength: -1"));
  EXPECT_TRUE(Logged("Unknown message type received from RfpNo:3 0x09"));
  // Holds because every earlier signal was taken: none of the three bad frames was passed on.
  EXPECT_TRUE(rfp_process_.received().empty());

  // The address goes into the signal's header and names both the RFP and the connection on it; the
  // payload holds just the data.
  const auto request = [&](SubEvent sub_event, MacAddress mac, std::string_view hex) {
    Signal signal = NewSignal(Hex(hex));
    signal.header().Address = mac.word();
    rfp_process_.Send(std::move(signal), BIF_PROCESS_ID, CCF_PRIMITIVE, sub_event);
  };
  request(CCF_CO_DATA_req, {3, 5}, "aabb");
  EXPECT_EQ(port.Next(),
            "0000000c0000000d"
            "0105aabb");
  request(CCF_CON_res, {3, 6}, "");
  EXPECT_EQ(port.Next(),
            "0000000a0000000d"
            "1406");
  request(CCF_PAGE_req, {}, "0102030405");
  EXPECT_EQ(port.Next(),
            "0000000e0000000d"
            "060102030405");
  // The first payload byte, 00, does not go out: the frame starts with 5e.
  request(CCF_LONGBROADCAST_req, {}, "005e0001");
  EXPECT_EQ(port.Next(),
            "0000000b0000000d"
            "5e0001");
  // RFP 8 has no link here, so the request ends as a state error in the log.
  request(CCF_DIS_req, {8, 5}, "");
  EXPECT_TRUE(Logged("S/E error. RfpNo:8(8) State:0, Event:17h, SubEvent:0ch."));
}

TEST_F(LinkServer, TheRfpsLowerLayerReportsReachTheirProcesses) {
  ScriptedPort& port = Up(10);
  port.Send(RFP_LLME_DATA, "0f");
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_MULTIFRAME_req)), "000a00000000");
  port.Send(RFP_LLME_DATA, "3d0e03010203");
  EXPECT_EQ(Payload(management_.Take(BIF_PRIMITIVE, BIF_NVM_DATA_ind)),
            "000a0e0300"
            "010203"
            "000000");
  port.Send(RFP_LLME_DATA,
            "d4071012345607"
            "2900");
  EXPECT_EQ(Payload(management_.Take(BIF_PRIMITIVE, BIF_NEIGHBOUR_ind)),
            "000a"
            "1012345607"
            "290000");
  // The second byte decides the last one of the indication: 07 gave 00 above, and 01 gives 01.
  // Digit 18 is where byte 9, that last one, begins.
  port.Send(RFP_LLME_DATA, "d40110123456072900");
  EXPECT_EQ(Payload(management_.Take(BIF_PRIMITIVE, BIF_NEIGHBOUR_ind)).substr(18), "01");
  port.Send(RFP_LLME_DATA, "d709");
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_SECOND_HALF_ind)), "000a0009");
  Signal page = NewSignal(Hex("0102030405"));
  rfp_process_.Send(std::move(page), BIF_PROCESS_ID, CCF_PRIMITIVE, CCF_PAGE_req);
  EXPECT_TRUE(port.IsQuiet());  // a second half is paged through its first
  port.Send(RFP_LLME_DATA, "dd0102");
  EXPECT_EQ(Payload(rfp_process_.Take(BIF_PRIMITIVE, BIF_CONFIG_ind)),
            "000a00000000"
            "dd01");
  port.Send(RFP_LLME_DATA, "d9");
  EXPECT_TRUE(Logged("Enabling rate limiter"));

  // The answers go back as LLME frames.
  auto multiframe = NewSignal<BifMultiframeCfm>();
  multiframe->rfp = 10;
  multiframe->multiframe = 0x123456;
  rfp_process_.Send(std::move(multiframe), BIF_PROCESS_ID);
  // The multiframe number 0x123456 travels low byte first, as 56 34 12.
  EXPECT_EQ(port.Next(),
            "0000000d00000015"
            "10563412"
            "00");
  auto second_half = NewSignal<RfpNumbered>();
  second_half->rfp = 10;
  rfp_process_.Send(std::move(second_half), BIF_PROCESS_ID, BIF_PRIMITIVE, BIF_SECOND_HALF_res);
  // The acceptance as a second half sends two frames, d8 and then the LED change to 03.
  EXPECT_EQ(port.Next(),
            "0000000900000015"
            "d8");
  EXPECT_EQ(port.Next(),
            "0000000a00000028"
            "4803");
}

TEST_F(LinkServer, OnlyThe2g4PartNumberAsAWholeChangesTheSystemIdentity) {
  ScriptedPort& port = Up(6);
  // Of the four texts just the second is the whole part number. The third lacks its last character
  // and the fourth has its first two, so a comparison by prefix would show up here.
  for (const std::string_view text : {"", "504e3a3930303030343430", "504e3a39303030303434", "504e"}) {
    const auto length = static_cast<uint8_t>(text.size() / 2);
    port.Send(RFP_LLME_DATA, "21" + wire::ToHex(Octets<1>{length}) + std::string{text});
    EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_DEBUG_TEXT_ind));
    EXPECT_EQ(port.Next(),
              "0000000a00000028"
              "4803");
  }
  // All four text reports were taken in the loop, so the one signal left is the radio indication.
  EXPECT_EQ(rfp_process_.received().size(), 1U);
  EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_2G4_RADIO_ind));
  port.Send(RFP_LLME_DATA, "210c504e3a393030303034343000");  // with its NUL, but only once a run
  EXPECT_FALSE(rfp_process_.Take(BIF_PRIMITIVE, BIF_2G4_RADIO_ind));
  port.Next();

  auto identity = NewSignal<BifSystemIdentityCfm>();
  identity->identity = {0x10, 0x12, 0x34, 0x56};
  rfp_process_.Send(std::move(identity), BIF_PROCESS_ID);
  // 28 digits are 14 bytes, which leaves out the last byte, the port number. The identity now
  // stands where a new link has zeros.
  EXPECT_EQ(port.Next().substr(0, 28),
            "0000000f00000011"
            "0000"
            "10123456");
}

TEST_F(LinkServer, NvmRequestsGoInPiecesAndOnlyToARunningLink) {
  ScriptedPort& port = Up(2);
  auto write = NewSignal<RfpNvmReq>();
  write->rfp = 2;
  write->length = 10;
  write->address = 0x100;
  Request(RFP_NVM_WRITE_req, std::move(write), Hex("00010203040506070809"));
  // A write goes out in pieces of at most 4 bytes, each with its own length and address: 10 bytes
  // become 4, 4 and 2 at 0x100, 0x104 and 0x108, the address low byte first.
  EXPECT_EQ(port.Next(),
            "0000001300000015"
            "3b"
            "0000040001"
            "00010203"
            "00");
  EXPECT_EQ(port.Next(),
            "0000001300000015"
            "3b"
            "0000040401"
            "04050607"
            "00");
  EXPECT_EQ(port.Next(),
            "0000001100000015"
            "3b"
            "0000020801"
            "0809"
            "00");

  auto read = NewSignal<RfpNvmReq>();
  read->rfp = 2;
  read->area = 0x0E;
  read->length = 20;
  read->address = 0x100;
  Request(RFP_NVM_READ_req, std::move(read));
  // A read asks for at most 8 bytes at a time: 20 become 8, 8 and 4 at 0x100, 0x108 and 0x110.
  EXPECT_EQ(port.Next(),
            "0000000f00000015"
            "3c"
            "000e080001"
            "00");
  EXPECT_EQ(port.Next(),
            "0000000f00000015"
            "3c"
            "000e080801"
            "00");
  EXPECT_EQ(port.Next(),
            "0000000f00000015"
            "3c"
            "000e041001"
            "00");

  auto elsewhere = NewSignal<RfpNvmReq>();
  elsewhere->rfp = 3;
  elsewhere->length = 1;
  Request(RFP_NVM_READ_req, std::move(elsewhere));
  EXPECT_TRUE(Logged("RFP 3: reading from RFP thats not running ??"));
}

TEST_F(LinkServer, OnlyARiseOfTheRuntimeImagesProgressIsPassedOn) {
  ScriptedPort& port = Up(12);
  // Reports a count out of a total of 100, so the count is also the percentage. Gives -1 when no
  // indication was passed on.
  const auto status = [&](uint8_t flash_status, uint32_t done) {
    port.Send(
        RFP_UPDATE_STATUS,
        wire::ToHex(
            wire::Writer{}.fill(2).u8(flash_status).be32(done).be32(100).u8(1).u8(2).u8(3).fill(1).view()));
    Signal ind = rfp_process_.Take(BIF_PRIMITIVE, BIF_UPDATE_STATUS_ind);
    return ind ? int{ind.As<BifUpdateStatusInd>()->percent} : -1;
  };
  EXPECT_EQ(status(FLASH_RUNTIME, 10), 10);
  EXPECT_EQ(status(FLASH_RUNTIME, 5), -1);
  EXPECT_EQ(status(FLASH_RUNTIME, 50), 50);
  // While erasing, the count of 70 is not used: the indication says 0.
  EXPECT_EQ(status(ERASE_FLASH, 70), 0);
  EXPECT_EQ(status(FLASH_RUNTIME, 100), 100);
}

TEST_F(LinkServer, RestartsPowerThePortOffAndOnAgainAfterTheirStagger) {
  ScriptedPort& port13 = Up(13);
  auto restart = NewSignal<RfpRestartReq>();
  restart->rfp = 13;
  Request(RFP_RESTART_req, std::move(restart));
  EXPECT_EQ(port13.Next(),
            "0000000a00000028"
            "4801");
  EXPECT_EQ(port13.Next(),
            "0000000900000028"
            "46");
  // One millisecond short, then the last one: this pins the power-on of port 13 to 14 s after its
  // power-off.
  Advance(13999ms);
  EXPECT_TRUE(port13.IsQuiet());
  Advance(1ms);
  EXPECT_EQ(port13.Next(),
            "0000000900000028"
            "45");

  ScriptedPort& port3 = Up(3);
  ScriptedPort& port19 = Up(19);
  auto all = NewSignal<RfpRestartReq>();
  all->rfp = kAllRfps;
  Request(RFP_RESTART_req, std::move(all));
  // The first frame of each port is its LED change, which is dropped here; the power-off comes
  // after it.
  for (ScriptedPort* port : {&port3, &port19, &port13}) {
    port->Next();
    EXPECT_EQ(port->Next(),
              "0000000900000028"
              "46");
  }
  // Ports 3 and 19 are 16 apart and come back together, 15 s after the restart of all.
  Advance(14999ms);
  EXPECT_TRUE(port3.IsQuiet() && port19.IsQuiet());
  Advance(1ms);
  EXPECT_EQ(port3.Next(),
            "0000000900000028"
            "45");
  EXPECT_EQ(port19.Next(),
            "0000000900000028"
            "45");
  Advance(10s);
  EXPECT_EQ(port13.Next(),
            "0000000900000028"
            "45");  // 12 s + 13 s

  // A disabled port stays off until it is enabled.
  auto disable = NewSignal<RfpDisableReq>();
  disable->rfp = 3;
  Request(RFP_DISABLE_req, std::move(disable));
  EXPECT_EQ(port3.Next(),
            "0000000900000028"
            "46");
  EXPECT_EQ(port3.Next(),
            "0000000a00000028"
            "4800");
  // A report of down would normally set the LED to 01; a disabled port keeps 00.
  port3.Send(RFP_CONTROL, "41");
  EXPECT_EQ(port3.Next(),
            "0000000a00000028"
            "4800");
  auto again = NewSignal<RfpRestartReq>();
  again->rfp = 3;
  Request(RFP_RESTART_req, std::move(again));
  EXPECT_EQ(port3.Next(),
            "0000000a00000028"
            "4800");  // silenced would be 9, but disabled wins
  Advance(30s);
  EXPECT_TRUE(port3.IsQuiet());
  auto enable = NewSignal<RfpPortReq>();
  enable->rfp = 3;
  Request(RFP_ENABLE_req, std::move(enable));
  EXPECT_EQ(port3.Next(),
            "0000000a00000028"
            "4801");
  // Enabling first switches the power off once more, and the port is powered again after 12 s.
  EXPECT_EQ(port3.Next(),
            "0000000900000028"
            "46");
  Advance(12s);
  EXPECT_EQ(port3.Next(),
            "0000000900000028"
            "45");
}

TEST_F(LinkServer, DevicePathsGoOutOnTheFirstLink) {
  ScriptedPort& port = Running(0);
  // Plays the system control manager, which announces a port by its index and device path.
  const auto path = [&](uint16_t index, std::string_view text) {
    auto ind = NewSignal<LineRfpPortInd>(wire::Writer{}.text(text).view());
    ind->index = index;
    scm_.Send(std::move(ind), BIF_PROCESS_ID);
  };
  // Port numbers run from 0 to 63, so 64 is the first one refused.
  path(64, "/dev/x");
  EXPECT_TRUE(Logged("rfp_server BIFSignalHandler: RFP number (64) to high!"));
  path(9, "/dev/bif9");
  // 0x14 is 20: header 8, port number 2, nine characters of path and the closing zero.
  EXPECT_EQ(port.Next(),
            "0000001400000027"
            "0009" +
                wire::ToHex(wire::AsBytes("/dev/bif9")) + "00");
  // The first path that is accepted also asks for the system identity, and the next one does not
  // ask again.
  EXPECT_TRUE(rfp_process_.Take(BIF_PRIMITIVE, BIF_SYSTEM_IDENTITY_req));
  path(10, "/dev/bif10");
  EXPECT_FALSE(rfp_process_.Take(BIF_PRIMITIVE, BIF_SYSTEM_IDENTITY_req));
}

// The card's events come again when its supervisor starts anew or is told to repeat them: a port announced
// once more keeps its RFP up, and pages reach it.
TEST_F(LinkServer, AnRfpThatIsUpStaysUpWhenItsPortIsAnnouncedAgain) {
  ScriptedPort& first = Running(0);
  ScriptedPort& port = Up(10);
  for (const CardAction action : {kCardAdded, kCardRemoved}) {
    auto ind = NewSignal<LineRfpPortInd>(wire::Writer{}.text("/dev/bif10").view());
    ind->action = action;
    ind->index = 10;
    scm_.Send(std::move(ind), BIF_PROCESS_ID);
    // The first body byte is 00 for added and 01 for removed; the second is port 10. The frame
    // goes out on link 0, not on the port it speaks of.
    EXPECT_EQ(first.Next().substr(16, 4), action == kCardAdded ? "000a" : "010a");
    rfp_process_.Send(NewSignal(Hex("0102030405")), BIF_PROCESS_ID, CCF_PRIMITIVE, CCF_PAGE_req);
    if (action == kCardAdded) {
      EXPECT_EQ(port.Next().substr(16), "060102030405") << "paged";
    } else {
      EXPECT_TRUE(port.IsQuiet()) << "the card has gone";
    }
  }
}

}  // namespace
}  // namespace test
