// The real qif_mr between the real mediaresd and the server's link server and media-resource manager.
#include <gmock/gmock.h>

#include "lib/qsf/system.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/link/mrc.h"
#include "proto/signal/mr_card.h"
#include "proto/signal/mr_maintenance.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"
#include "server/core/process_table.h"
#include "tests/mediares/terminal.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;

// Starts qif_mr among scripted server processes and joins it to the card through two
// pseudo-terminals, each passing what its program writes on to the other. The bytes cross only
// while the test turns its own loop, so the waits here both jump the clock and run QSFRunOnce.
// With scripted_card_ set, qif_mr's output gathers in from_board_ instead, and the test writes the
// card's frames itself. A reset of the card shows as a non-empty mr_cpu_reset file.
constexpr uint8_t kSlot = 3;
const std::string kDevice = "/var/board/attributes/sys/devices/qbp0/0:2:100";

class QifMr : public ProcessTest {
 protected:
  // The order matters: the empty reset file and the answer to LINK_POS_req are in place before
  // qif_mr starts, and the card is set up only after the ready indication.
  void SetUp() override {
    MakeDirectories(kDevice);
    ::WriteFile(kDevice + "/mr_cpu_reset", "");
    RegisterServerProcesses({INTERFACE_HANDLER_PROCESS_ID, QAP_IF_MR_PROCESS_ID, MR_MANAGE_PROCESS_ID});
    scm_.On(MULTI_LINK_PRIMITIVE, LINK_POS_req, [](Signal request) {
      auto cfm = NewCfmResSignal<LinkPosition>(request);
      cfm->shelf = kMasterShelf;
      SendSignal(std::move(cfm), request.header().OrgSrcProcessId, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);
    });
    Start();
    interface_ = Program{{"qif_mr", "--ip", "127.0.0.1", "--cardno", "3"}};
    ASSERT_TRUE(LetTimePassUntil(
        [&] { return static_cast<bool>(scm_.Take(QIF_MR_PRIMITIVE, CARD_INTERFACE_READY_ind)); }));
    // Takes the reset of the connection itself out of the way, so that a reset seen later has
    // another cause.
    EXPECT_TRUE(TakeCpuReset()) << "every connection starts the card afresh";

    auto setup = NewSignal<MediaCardSetupReq>(wire::Writer{}.text("/dev/card").view());
    setup->card = kSlot;
    ToCard(std::move(setup));
    // A scripted card stops here, as mediaresd would otherwise type its own frames into board_end_
    // beside the test's.
    if (scripted_card_) return;
    card_ = Program{{"mediaresd"}};
    ASSERT_TRUE(LetTimePassUntil([&] { return Logged("New media resource connection"); }));
  }

  // The body of the next frame of that type that qif_mr writes to a scripted card; those before it are passed
  // over.
  Bytes AwaitBoardFrame(uint32_t type) {
    std::optional<Bytes> body;
    // TakeCardFrame removes what it passes over, so frames must be awaited in the order of their
    // sending. On a timeout the test fails and the body is empty.
    EXPECT_TRUE(LetTimePassUntil([&] { return (body = TakeCardFrame(from_board_, type)).has_value(); }))
        << "no frame of type " << type;
    return body.value_or(Bytes{});
  }

  void AskForIpStatus() {
    Signal status = NewSignal();
    status.header().DstCardNo = kSlot;
    options_.Send(std::move(status), QAP_IF_MR_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, IP_STATUS_READ_req);
  }

  static bool LetTimePassUntil(const std::function<bool()>& condition) {
    return RunUntil([&] {
      // One pass is 100 ms of clock time and one turn of the loop, in which the terminals do their
      // work, before the condition is looked at.
      JumpClock(100ms);
      QSFRunOnce(10ms);
      return condition();
    });
  }

  static bool TakeCpuReset() {
    // The file is emptied as soon as a reset is seen, so each is reported once; two resets between
    // calls count as one.
    return FileSize(kDevice + "/mr_cpu_reset") > 0U && ::WriteFile(kDevice + "/mr_cpu_reset", "");
  }

  template <typename T>
  void ToCard(SignalOf<T> signal) {
    signal->header.DstCardNo = kSlot;
    options_.Send(std::move(signal), QAP_IF_MR_PROCESS_ID);
  }

  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  Neighbour& options_ = Script(SYSTEM_OPTION_PROCESS_ID);
  bool scripted_card_ = false;  // the test speaks for the card on board_end_
  Bytes from_board_;
  // Both terminals are declared before the programs, so their nodes exist when a program opens
  // them and outlive it. The callback runs only from the loop, by which time the later board_end_
  // is built.
  Terminal card_end_{"/dev/ttyS1", [this](ByteView bytes) { board_end_.Type(bytes); }};
  Terminal board_end_{"/dev/card", [this](ByteView bytes) {
                        if (!scripted_card_) return card_end_.Type(bytes);
                        from_board_.insert(from_board_.end(), bytes.begin(), bytes.end());
                      }};
  Program configd_{{"configd"}};
  Program interface_;
  Program card_;
};

TEST_F(QifMr, TheCardGetsItsSerialAndItsSettingsFromTheServer) {
  auto info = NewSignal<MrInfoReq>();
  info->reply_process = SYSTEM_OPTION_PROCESS_ID;
  options_.Send(std::move(info), MR_MANAGE_PROCESS_ID);
  // The serial's upper half is shelf and slot: shelf 1 and slot 3 give 0x0103.
  EXPECT_EQ(options_.Take<MrInfoCfm>()->info.serial >> 16, 0x0103U);
  auto network = options_.Await<MrCardNetworkInd>();
  EXPECT_EQ(std::tuple(network->shelf, network->card), std::tuple(1, kSlot));

  AskForIpStatus();
  EXPECT_THAT(
      wire::TextUpToNul(options_.Await(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_CARD_IP_STATUS_ind).payload()),
      HasSubstr(kServerAddress));

  Neighbour& admin = Script(ADMIN_PROCESS_ID);
  auto access = NewSignal<CardRemoteAccessReq>();
  access->start = 1;
  access->type = kRemoteAccessSsh;
  ToCard(std::move(access));
  EXPECT_EQ(wire::ToHex(admin.Await<CardRemoteAccessCfm>().payload()), "010000000100000000");

  auto settings = NewSignal<CardSettingsApplyReq>();
  settings->settings.vlan = 10;
  ToCard(std::move(settings));
  // The reboot is only recorded, not carried out. Once it is there, the VLAN must already be
  // stored.
  EXPECT_TRUE(LetTimePassUntil([] { return std::ranges::count(RecordedCommands(), "reboot") == 1; }));
  EXPECT_EQ(RunProgram({"config", "get", "network.vlan"}).output, "10\n");
}

TEST(QifMrCommandLine, TakesOnlyTheNumberOfASlot) {
  for (const char* card : {"0", "9"}) {
    Program program{{"qif_mr", "--cardno", card}};
    EXPECT_EQ(program.Wait(), EXIT_FAILURE) << card;
  }
}

// The card beats every ten seconds, and each period of five minutes must have heard it.
TEST_F(QifMr, ACardThatKeepsBeatingIsLeftAlone) {
  // Four whole periods in 240 steps of half a beat each, so that no jump skips a beat.
  for (auto beating = 0s; beating < 20min; beating += 5s) {
    JumpClock(5s);
    // The card takes its turn, and its beat the way through the terminals.
    for (int turn = 0; turn < 3; ++turn) QSFRunOnce(10ms);
    ASSERT_FALSE(TakeCpuReset()) << "after " << beating.count() << " s";
  }
  EXPECT_TRUE(card_.Running());
}

// Silent from a moment in one period, it is heard at most until then: the end of the next period resets it.
TEST_F(QifMr, ACardThatFallsSilentIsReset) {
  card_.Stop(SIGKILL);
  const auto silent_since = GetClock();
  ASSERT_TRUE(LetTimePassUntil([&] {
    JumpClock(5s);
    return TakeCpuReset();
  }));
  // If the last beat falls just before a period ends and the kill up to 10 s later, 290 s of the
  // next period remain. Killed just after a period begins, the card has the rest of it and the
  // whole next one, 600 s, with 5 s over for the coarse steps.
  EXPECT_GE(GetClock() - silent_since, 290s);  // a beat may have been due when it stopped
  EXPECT_LE(GetClock() - silent_since, 605s);
  EXPECT_TRUE(WaitUntil([] {
    return ::ReadFile(kRestartReasonsPath)
        .value_or("")
        .ends_with("restarted:'MR card - Shelf: 1 CardNo: 3 HeartBeatReset: 1'\n");
  }));
}

class QifMrWithAnOldCard : public QifMr {
 protected:
  // The constructor runs before SetUp, which therefore leaves mediaresd out.
  QifMrWithAnOldCard() { scripted_card_ = true; }
};

// A card that asks in the raw form is answered in it, until it asks with a protocol buffer.
TEST_F(QifMrWithAnOldCard, IsSpokenToInItsOwnForm) {
  mrc::RawStartupReq mac;
  mac = "00:11:22:33:44:55";
  board_end_.Type(mrc::MakeFrame(mrc::MRC_STARTUP_REQ, wire::BytesOf(mac)));
  const Bytes cfm = AwaitBoardFrame(mrc::MRC_STARTUP_CFM);
  ASSERT_EQ(cfm.size(), sizeof(mrc::RawStartupCfm));
  EXPECT_EQ(wire::View<mrc::RawStartupCfm>(cfm)->status, 0U);
  EXPECT_EQ(wire::View<mrc::RawStartupCfm>(cfm)->yourkey >> 16, 0x0103U);
  AskForIpStatus();
  EXPECT_EQ(wire::View<mrc::RawIfConfigReq>(AwaitBoardFrame(mrc::MRC_IFCONFIG_REQ))->str(), "eth0");
  board_end_.Type(mrc::MakeFrame(mrc::MRC_NETWORK_IND, wire::BytesOf(mrc::RawNetwork{.mtu = 1400})));
  const GeneralSettingsEntry settings = options_.Await<MrCardNetworkInd>()->settings;
  EXPECT_EQ(std::tuple(settings.mtu.value(), settings.vlan.value(), settings.ipv6prefix.value(),
                       settings.ipv6mtu.value()),
            std::tuple(1400U, 0U, MrCardNetworkInd::kNotReported, MrCardNetworkInd::kNotReported))
      << "the raw form has no VLAN and no IPv6";

  pb::Arena arena;
  auto& request = arena.New(mrc_msg__startup_req__init);
  request.mac = arena.Text(mac.view());
  // Adding kProtobufType to a frame's type marks the protocol buffer form. This one request
  // switches the link, so the same status question as before now reaches the card as a protocol
  // buffer.
  board_end_.Type(mrc::MakeFrame(mrc::kProtobufType + mrc::MRC_STARTUP_REQ, pb::Pack(request.base)));
  EXPECT_EQ(
      pb::Unpack(mrc_msg__startup_cfm__unpack, AwaitBoardFrame(mrc::kProtobufType + mrc::MRC_STARTUP_CFM))
          ->has_yourkey,
      1);
  AskForIpStatus();
  EXPECT_STREQ(
      pb::Unpack(mrc_msg__if_config_req__unpack, AwaitBoardFrame(mrc::kProtobufType + mrc::MRC_IFCONFIG_REQ))
          ->ifdev,
      "eth0");
}

}  // namespace
}  // namespace test
