// A handset whose user has an analog line of a TL20 card: the card's real drivers on the simulated board and
// the real qif_analog between them and the hosted system control manager, analog line application and call
// control.
#include <algorithm>
#include <filesystem>
#include <set>

#include "lib/platform/attribute.h"
#include "proto/link/qif.h"
#include "proto/signal/scm.h"
#include "server/admin/analog/analog.h"
#include "server/apps/call_settings.h"
#include "server/core/trace.h"
#include "tests/support/board.h"
#include "tests/support/dect_system.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using enum radio::Phone::State;

constexpr uint8_t kSlot = 1;  // the server's number for the board's slot 0
constexpr uint8_t kLine = 5;  // chip 1, channel 1
const std::string kStats = "/sys/devices/qbp0/0:0:100/analog_stats";

class AnalogCardRoad : public DectSystem {
 protected:
  void SetUp() override {
    platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff");
    ASSERT_TRUE(Booted()) << "the card has booted";
    SetQifScmStartEnabled(false);
    RegisterServerProcesses({SCM_PROCESS_ID, SYSTEM_OPTION_PROCESS_ID, INTERFACE_HANDLER_PROCESS_ID,
                             QAP_IF_ADDANALOG_PROCESS_ID, APP_CC_ANALOG_PROCESS_ID});
    Script(IF_MULTILINK_PROCESS_ID);
    StartSystem();
    ReportShelf();
    SetTraceLevel(5);
    analog_ = StartQifAnalog();
    ReportCard();
    ASSERT_TRUE(Awaited([&] { return Board("mask") == "030f"; })) << "the lines have their settings";
    ada_ = &AddHandset({.local_no = "300",
                        .line_type = kLineAnalog,
                        .analog_port = MakeAnalogPortKey(kMasterShelf, kSlot, kLine)},
                       AddIpBase());
  }

  void TearDown() override { analog_ = Program{}; }

  [[nodiscard]] bool Booted() const {
    return WaitUntil([&] {
      JumpClock(1s);
      return board_.HasAttribute(kStats) &&
             platform::ReadAttribute(kStats).value_or("").find("running: 1") != std::string::npos;
    });
  }

  static Program StartQifAnalog() { return Program{{"qif_analog", "--ip", "127.0.0.1", "--cardno", "1"}}; }

  void ReportShelf() {
    auto position = NewSignal<LinkPosition>();
    position->shelf = kMasterShelf;
    position->last_in_link = 1;
    Script(IF_MULTILINK_PROCESS_ID)
        .Send(std::move(position), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
  }

  // As qif_scm does when the card's node appears.
  void ReportCard(CardAction action = kCardAdded) {
    auto report = NewSignal<CardReport>();
    report->action = action;
    report->card = {.type = TL20, .present = 1, .variant = kFullCard, .slot = kSlot, .shelf = kMasterShelf};
    report->card.serial = "12345678abcdefgh";
    report->card.pcs = "03A_";
    report->card.device_path = "/dev/analog0";
    report->shelf.software_pcs = "pcs16a_";
    report->shelf.ari = "10012345670";
    Script(QAP_IF_SCM_PROCESS_ID).Send(std::move(report), SCM_PROCESS_ID, SCM_PRIMITIVE, CARD_REPORT_ind);
  }

  // What qif_analog's descriptors lead to: a socket or pipe is named by its inode, so a new one differs.
  std::multiset<std::string> OpenFiles() const {
    const std::string folder = "/proc/" + std::to_string(analog_.pid()) + "/fd";
    std::multiset<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
      std::error_code closed_meanwhile;
      files.insert(std::filesystem::read_symlink(entry.path(), closed_meanwhile).string());
    }
    return files;
  }

  static size_t Gone(const std::multiset<std::string>& before, const std::multiset<std::string>& now) {
    std::vector<std::string> gone;
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(gone));
    return gone.size();
  }

  std::string Board(const std::string& command) const { return board_.Operate("card 0 " + command); }

  // The board and qif_analog keep the test's clock.
  [[nodiscard]] static bool Awaited(const std::function<bool()>& condition) {
    return RunUntil([&] {
      Advance(20ms);
      return condition();
    });
  }

  SimulatedBoard board_{{"--card", "0=analog"}};
  Program analog_;
  radio::Handset* ada_ = nullptr;
};

TEST_F(AnalogCardRoad, TheServersDefaultsReachTheCardsRegisters) {
  EXPECT_EQ(Board("rings"), "0723 0004 4e20");
  EXPECT_EQ(Board("generator 0"), "2020 a0a0 0000");
  EXPECT_EQ(Board("pcm 15").substr(10, 4), "6060");
}

TEST_F(AnalogCardRoad, ACallerOnTheLineIsShownAndAnsweringSeizesTheLine) {
  const std::string clip = "0412" + wire::ToHex(wire::AsBytes("093012246095551212")) + "51";
  EXPECT_EQ(Board("clip 5 " + clip + " 2"), "1");
  Advance(100ms);
  Board("ring 5 on");
  ASSERT_TRUE(Awaited([&] { return ada_->phone().state() == kRinging; }));
  EXPECT_EQ(ada_->phone().call().caller, "6095551212");
  ada_->phone().Answer();
  ASSERT_TRUE(Awaited([&] { return Board("hook 5") == "0"; })) << "chip 1 channel 1 is off hook";
  Advance(500ms);
  EXPECT_TRUE(Logged("SDMF clip dn: 6095551212"));
  EXPECT_FALSE(Logged("Analogue line: Expected state")) << "the chip's hook agrees";
}

TEST_F(AnalogCardRoad, ADtmfCallerIdIsShownBetweenItsStartAndEndDigits) {
  admin::analog_tables().channels[kMasterShelf - 1][kSlot - 1][kLine].clip_type = kClipDtmf;
  {
    const ProcessScope scope{SCM_PROCESS_ID};
    admin::SendAbChannelConfigFull({kMasterShelf, kSlot, kLine});
  }
  ASSERT_TRUE(Awaited([&] { return Board("digit 5 A") == "1"; })) << "the line's DTMF receiver is on";
  for (const char* digit : {"1", "2", "3", "C"}) {
    Advance(100ms);
    EXPECT_EQ(Board(std::string{"digit 5 "} + digit), "1");
  }
  Advance(100ms);
  Board("ring 5 on");
  ASSERT_TRUE(Awaited([&] { return ada_->phone().state() == kRinging; }));
  EXPECT_EQ(ada_->phone().call().caller, "123");
}

TEST_F(AnalogCardRoad, ACallerIdOf150BytesIsShownAndLosesNoRingOfAnotherLine) {
  radio::Handset& ben = AddHandset({.local_no = "301",
                                    .line_type = kLineAnalog,
                                    .analog_port = MakeAnalogPortKey(kMasterShelf, kSlot, kLine + 1)},
                                   AddIpBase());
  Bytes mdmf{0x80, 147, 0x02, 10};
  for (const char digit : std::string{"6095551212"}) mdmf.push_back(digit);
  mdmf.insert(mdmf.end(), {0x07, 133});
  mdmf.resize(149, 'A');
  uint8_t sum = 0;
  for (const uint8_t octet : mdmf) sum += octet;
  mdmf.push_back(static_cast<uint8_t>(-sum));
  ASSERT_EQ(mdmf.size(), 150U);
  EXPECT_EQ(Board("clip 5 " + wire::ToHex(mdmf) + " 3"), "1");
  Board("ring 6 on");
  ASSERT_TRUE(Awaited([&] { return ben.phone().state() == kRinging; }));
  Board("ring 5 on");
  ASSERT_TRUE(Awaited([&] { return ada_->phone().state() == kRinging; }));
  EXPECT_EQ(ada_->phone().call().caller, "6095551212");
}

TEST_F(AnalogCardRoad, AnOutgoingCallDialsThePrefixAtTheDialToneAndTheRestAfterIt) {
  set_outgoing_line_prefix("0");
  ada_->phone().Dial("0123");
  ASSERT_TRUE(Awaited([&] { return Board("hook 5") == "0" && Board("detector 5") == "dial"; }));
  EXPECT_EQ(Board("tone 5 dial"), "1");
  ASSERT_TRUE(Awaited([&] { return Board("detector 5") == "busy"; })) << "the line listens for busy tone";
  ASSERT_TRUE(Awaited([&] { return Board("dialled 5").find("123@") != std::string::npos; }));
  const std::string dialled = Board("dialled 5");
  EXPECT_EQ(dialled.substr(0, 2), "0@") << dialled;
  EXPECT_EQ(Board("tone 5 busy"), "1");
  EXPECT_TRUE(Awaited([&] { return Logged("AllwaysDetectBusytoneOnAbLines"); }))
      << "the line application heard it";
  ada_->phone().HangUp();
  EXPECT_TRUE(Awaited([&] { return Board("hook 5") == "1"; }));
  set_outgoing_line_prefix("");
}

// Each new link brings a new card set-up, for which qif_analog opens the card's node anew.
TEST_F(AnalogCardRoad, AfterTheLinkComesBackTheLineStillRings) {
  const std::multiset<std::string> files = OpenFiles();
  TcpPeer newer = TcpPeer::Connect(QifLinkPort());
  ASSERT_TRUE(newer.Send(wire::AsText(wire::BytesOf(
      QifHello{.version = kQifProtocolVersion, .interface = ANALOG_INTERFACE, .card = kSlot}))));
  // The server prefers the newest link for the card: this one, until qif_analog comes back.
  ASSERT_TRUE(RunUntil([&] {
    Advance(100ms);
    return newer.WaitForClose(kNoWait);
  }));
  ASSERT_TRUE(Awaited([&] { return analog_.Printed("Reconnecting to QAP server"); }));
  // The set-up reaches qif_analog in its own time: until it has, the old node still serves the line. On a PC
  // a node is two sockets, one to the board and one that follows the node's poll state, and the link one
  // more.
  constexpr size_t kLinkAndNode = 3;
  EXPECT_TRUE(Awaited([&] {
    const std::multiset<std::string> now = OpenFiles();
    return now.size() == files.size() && Gone(files, now) == kLinkAndNode;
  })) << "the old node and link are closed, and the new ones open";
  Board("ring 5 on");
  EXPECT_TRUE(Awaited([&] { return ada_->phone().state() == kRinging; })) << "through the new node";
}

// As in the system: the card's removal stops its qif_analog, and a new card gets a new one.
TEST_F(AnalogCardRoad, ACardPulledInACallCrashesNothingAndANewOneInTheSlotRings) {
  ada_->phone().Dial("1");
  ASSERT_TRUE(Awaited([&] { return Board("hook 5") == "0"; }));
  board_.Operate("pull 0");
  Advance(1s);
  analog_ = Program{};
  ReportCard(kCardRemoved);
  ada_->phone().HangUp();
  ASSERT_TRUE(Awaited([&] { return ada_->phone().state() == kIdle; }));

  board_.Operate("insert 0 analog");
  ASSERT_TRUE(Booted());
  analog_ = StartQifAnalog();
  ReportCard();
  ASSERT_TRUE(Awaited([&] { return Board("mask") == "030f"; })) << "the new card has its settings";
  Board("ring 5 on");
  EXPECT_TRUE(Awaited([&] { return ada_->phone().state() == kRinging; }));
}

}  // namespace
}  // namespace test
