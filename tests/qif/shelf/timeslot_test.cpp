// qif_tsi between a scripted server and the simulated board.
#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "proto/device/tsi.h"
#include "proto/signal/scm.h"
#include "proto/signal/tsi.h"
#include "qif/timeslot/switch.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/board.h"

namespace test {
namespace {

using testing::ElementsAre;

// A base station with this number has no slot of its own. The handset's slot must come from a line
// id, and without one there is no address.
constexpr RfpNo kIpRfp = 600;
constexpr int kPrimaryMute = 0x8000;

class Timeslot : public testing::Test {
 protected:
  // The board has to exist before qif_tsi is started on it. The position is then sent without
  // waiting for the request, and the switch is set up for that shelf.
  void Boot(const Command& board_options, uint8_t shelf, bool last) {
    board_.emplace(board_options);
    tsi_ = Program{{"qif_tsi"}};
    ASSERT_TRUE(server_.Accept());
    server_.ReceiveFrame();
    server_.SendPosition(LINK_POS_cfm, shelf, last);
  }

  bool StartHandover(MrStartHandoverReq request) {
    // The context must come back unchanged in the answer, which shows that the answer belongs to
    // this request.
    request.context = {0x11223344, 0x55667788};
    request.type = TSI_HANDOVER_W2W;
    server_.Send(request);
    const Signal answer = server_.Receive();
    const auto* cfm = answer.As<MrStartHandoverCfm>();
    EXPECT_TRUE(cfm && cfm->context == request.context && cfm->header.DstProcessId == HL_ME_PROCESS_ID &&
                cfm->header.SubEvent == MR_START_HANDOVER_cfm && cfm->header.DstShelfNo == kMasterShelf);
    // The result is whether the handover was accepted; a missing or foreign answer counts as a
    // refusal.
    return cfm && cfm->started;
  }

  // A handover that is refused is answered all the same, and after all that was sent before it.
  void Drain() { EXPECT_FALSE(StartHandover({.ppid = 1, .next_rfp = kRfpCount})); }

  std::vector<int> Secondary(std::initializer_list<int> indexes) {
    // Without this the board could be read before the process had worked through what was sent
    // just before.
    Drain();
    std::vector<int> values;
    for (const int index : indexes) values.push_back(board_->Number(Format("tsi %d", index)));
    return values;
  }

  // What the slot hears, as bank << 8 | slot.
  int Primary(int bank, int slot) {
    Drain();
    // Entries are two bytes apart and each bank has 256 of them: bank 7, slot 10 is read at 7 *
    // 512 + 20 = 3604.
    return board_->Number(Format("link %d", bank << 9 | slot << 1));
  }

  ScriptedServer server_;
  // The board is built in Boot, since each test has its own options. It is declared before tsi_,
  // so the program is ended before its board goes away.
  std::optional<SimulatedBoard> board_;
  Program tsi_;
};

// The last shelf of a chain has bank 7, however long the chain is.
TEST(TsiAddress, FollowsTheNumberOfShelves) {
  // A bank holds 64 base stations with four slots each: RFP 130 on channel 2 gives 130 / 64 = bank
  // 2 and 2 * 4 + 2 = slot 10. With three shelves bank 2 is the last and becomes 7. A line id
  // gives 32 slots to each card from card 1 on, so card 13 with 5 is 12 * 32 + 5 = 389.
  struct Case {
    uint8_t shelves;
    RfpNo rfp;
    uint8_t channel;
    TsiLid lid;
    std::optional<std::pair<int, int>> bank_and_slot;
  };
  // clang-format off
  const Case cases[] = {
      {3, 130, 2, kNoTsiLid,                {{7, 10}}},
      {3, 70,  0, kNoTsiLid,                {{1, 24}}},
      {0, 130, 2, kNoTsiLid,                {{2, 10}}},
      {3, 600, 0, MakeTsiLid(2, 0, 5),      {{1, 389}}},  // card 0 is the CPU board's, which counts as 13
      {3, 600, 0, MakeTsiLid(3, 1, 31),     {{7, 31}}},
      {1, 5,   1, kNoTsiLid,                {{7, 21}}},
      {3, 512, 0, kNoTsiLid,                std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The number of shelves is kept between calls, so each case sets it anew.
    timeslot::SetNumberOfShelves(c.shelves);
    const auto address = timeslot::AddressOfHandset(c.rfp, c.channel, c.lid);
    const auto got =
        address ? std::optional{std::pair<int, int>{address->bank, address->slot}} : std::nullopt;
    EXPECT_EQ(got, c.bank_and_slot) << "RFP " << c.rfp << " of " << int{c.shelves} << " shelves";
  }
}

TEST_F(Timeslot, SwitchesAHandsetToItsChannelAndHandsItOver) {
  Boot({}, 1, true);
  server_.Send(
      TsiSwitchReq{.ppid = 7, .rfp = 3, .channel = 1, .other_lid = 0x01020005, .own_lid = kNoTsiLid});
  // A slot n is found at index 2n + 1, and the value there is the index it hears. RFP 3 on channel
  // 1 is slot 13, index 27; card 2 with 5 is slot 37, index 75.
  EXPECT_THAT(Secondary({27, 75, 33, 1023}), ElementsAre(75, 27, SEC_TSI_MUTE, SEC_TSI_MUTE));

  EXPECT_FALSE(StartHandover({.ppid = 8, .rfp = 3, .next_rfp = 4})) << "it has no other party";
  EXPECT_FALSE(StartHandover({.ppid = 7, .rfp = 3, .channel = 1, .next_rfp = kIpRfp, .next_lid = kNoTsiLid}));
  EXPECT_TRUE(StartHandover({.ppid = 7, .rfp = 3, .channel = 1, .next_rfp = 4, .next_channel = 0}));
  // After the start the new channel, index 33, already hears the other party, who still hears the
  // old one at 27.
  EXPECT_THAT(Secondary({33, 75}), ElementsAre(75, 27));
  // Slot 16 is the new channel, RFP 4 on channel 0. Data arriving there completes the handover:
  // the other party moves to 33 and the old channel is muted.
  board_->Operate("send 16 55");
  EXPECT_TRUE(WaitUntil([&] { return Secondary({75, 27}) == std::vector<int>{33, SEC_TSI_MUTE}; }));

  server_.Send(TsiMutePpReq{.ppid = 7, .rfp = 4, .channel = 0, .clear = 1});
  server_.Send(TsiMuteChannelReq{.lid = 0x01020005});
  EXPECT_THAT(Secondary({33, 75}), ElementsAre(SEC_TSI_MUTE, SEC_TSI_MUTE));
  EXPECT_FALSE(StartHandover({.ppid = 7, .rfp = 4, .next_rfp = 5})) << "its call is over";
}

TEST_F(Timeslot, JoinsTwoHandsetsAndAListenerFollowsOneOfThem) {
  Boot({}, 1, true);
  const auto put_on_rfp = [&](Ppid ppid, RfpNo rfp) {
    server_.Send(TsiSwitchReq{.ppid = ppid, .rfp = rfp, .other_lid = kNoTsiLid, .own_lid = kNoTsiLid});
  };
  // The pairing is told before either handset has a channel, so it has to be remembered. The first
  // one on a base station stays muted until its partner has a slot too.
  server_.Send(TsiPp2PpReq{.ppid = 1, .other_ppid = kMaxPpid});
  server_.Send(TsiPp2PpReq{.ppid = kMaxPpid, .other_ppid = 1});
  put_on_rfp(1, 1);
  EXPECT_THAT(Secondary({9}), ElementsAre(SEC_TSI_MUTE));
  put_on_rfp(kMaxPpid, 2);
  EXPECT_THAT(Secondary({9, 17}), ElementsAre(17, 9));

  // A cancelled handover changes nothing; one that proceeds is what the partner's next one goes by.
  EXPECT_TRUE(StartHandover({.ppid = 1, .rfp = 1, .next_rfp = 5}));
  server_.Send(MrEndHandoverReq{.ppid = 1, .next_rfp = 5, .proceed = 0});
  EXPECT_THAT(Secondary({9, 17}), ElementsAre(17, 9));
  EXPECT_TRUE(StartHandover({.ppid = 1, .rfp = 1, .next_rfp = 6}));
  server_.Send(MrEndHandoverReq{.ppid = 1, .next_rfp = 6, .proceed = 1});
  EXPECT_TRUE(StartHandover({.ppid = kMaxPpid, .rfp = 2, .next_rfp = 7}));
  // Handset 1 has moved to RFP 6, index 49, and its old index 9 is mute. The partner hears it
  // there both on its old channel 17 and on its new one 57.
  EXPECT_THAT(Secondary({9, 17, 57}), ElementsAre(SEC_TSI_MUTE, 49, 49));

  put_on_rfp(3, 10);
  server_.Send(TsiListenInReq{.ppid = 3, .listened_ppid = 1});
  // The listener on RFP 10, index 81, hears handset 1 at 49, whose own connection to 17 is left as
  // it was.
  EXPECT_THAT(Secondary({81, 49}), ElementsAre(49, 17));
  // Handset 1 moves to RFP 11, index 89, and the listener's entry follows without a new request.
  put_on_rfp(1, 11);
  EXPECT_THAT(Secondary({81}), ElementsAre(89));

  // A handset number above the maximum is only printed. The next signal to arrive is therefore the
  // complaint about the listener, neither of whose handsets has a channel.
  put_on_rfp(kMaxPpid + 1, 1);
  server_.Send(TsiListenInReq{.ppid = 4, .listened_ppid = 5});
  EXPECT_TRUE(
      Contains(wire::AsText(server_.Receive().payload()), "incomplete listen in switching parameters"));
  EXPECT_TRUE(tsi_.Printed("HandleMediaEvents - Invalid switching ppid: 4097"));
}

TEST_F(Timeslot, TheMasterSwitchesBetweenTheBanksOfItsShelves) {
  Boot({"--shelf", "1/3"}, 1, false);
  server_.Send(ShelfCountInd{.shelves = 3});
  // Slot 5, index 11, is joined in both directions with index 512 + 5. The even index 10 next to
  // it stays muted.
  EXPECT_THAT(Secondary({512 + 5, 11, 10}), ElementsAre(11, 512 + 5, SEC_TSI_MUTE));

  server_.Send(TsiSwitchReq{.ppid = 1, .rfp = 130, .channel = 2, .other_lid = MakeTsiLid(1, 2, 5)});
  // The handset on RFP 130 is in bank 7, slot 10, and its line in bank 0, slot 37. Each entry
  // names the other side.
  EXPECT_EQ(Primary(7, 10), 0 << 8 | 37);
  EXPECT_EQ(Primary(0, 37), 7 << 8 | 10);
  server_.Send(
      TsiSwitchReq{.ppid = 2, .rfp = kIpRfp, .other_lid = kNoTsiLid, .own_lid = MakeTsiLid(2, 1, 24)});
  server_.Send(TsiListenInReq{.ppid = 2, .listened_ppid = 1});
  EXPECT_EQ(Primary(1, 24), 7 << 8 | 10);
  // RFP 70 on channel 0 is bank 1, slot 24, the very slot that handset 2 was given through its
  // line id, so this request silences the listener.
  server_.Send(TsiMutePpReq{.ppid = 2, .rfp = 70, .channel = 0});
  EXPECT_EQ(Primary(1, 24), kPrimaryMute);
}

TEST_F(Timeslot, TheLastSlavePassesItsSlotsThroughBankSeven) {
  Boot({"--shelf", "3/3"}, 3, true);
  // No switch request has been sent: the position alone sets up these connections. Only the slot
  // is compared here, as the bank is masked out.
  EXPECT_EQ(Primary(7, 20) & 0xFF, 20);
  EXPECT_EQ(Primary(0, 20), 7 << 8 | 20);
}

}  // namespace
}  // namespace test
