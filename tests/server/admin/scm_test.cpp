/*
 * Runs the shelf and card administration against scripted neighbour processes and an advanced
 * clock, and checks the signals it sends, the tables it keeps and the files and commands it leaves
 * behind. A test scripts the processes it wants to listen to, starts the server, feeds in
 * positions, cards or requests and then takes the answers from the neighbours' queues. Take
 * removes the signal that it finds, so a queue that is empty afterwards shows that nothing more
 * was sent. Replaced programs and the environment are set up before the start, so that the first
 * start-up steps already meet them.
 */
#include <gmock/gmock.h>

#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/inventory.h"
#include "proto/signal/app_db.h"
#include "proto/signal/bif.h"
#include "proto/signal/dist.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/rfp_management.h"
#include "tests/server/admin/admin_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using Scm = AdminTest;

// A missing file reads as an empty text, the same as a file without reasons.
std::string RestartReasons() { return ::ReadFile(kRestartReasonsPath).value_or(""); }

// The texts of an answer, each closed by '|'.
std::string Texts(const Bytes& answer, size_t from) {
  // The explicit length of 1 makes the view cover the NUL that ends the literal; without it the
  // view would be empty and no separator would be found.
  return ReplaceAll(wire::AsText(answer).substr(from), std::string_view{"", 1}, "|");
}

TEST_F(Scm, OneShelfStartsItsServersAndRegistersOnceTheCardsHaveSettled) {
  Neighbour& db = Script(APP_DB_PROCESS_ID);
  Neighbour& tsi = Script(QAP_IF_TSI_PROCESS_ID);
  for (const ProcessId id : {BIP_PROCESS_ID, IWU_PROCESS_ID, QAP_IF_SCM_PROCESS_ID}) Script(id);
  Start();
  // Before a position is known the answer is fe00: shelf 0xfe, which is 254 or kUnknownShelf, and
  // a last-shelf flag of 0. After ReportPosition(1, true) the same request gives 0101.
  tsi.Send(NewSignal(), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
  EXPECT_EQ(wire::ToHex(tsi.Take(MULTI_LINK_PRIMITIVE, LINK_POS_cfm).payload()), "fe00");

  ReportPosition(1, true);
  EXPECT_TRUE(Script(QAP_IF_SCM_PROCESS_ID).Take(MULTI_LINK_PRIMITIVE, LINK_POS_ind));
  EXPECT_EQ(wire::ToHex(Script(BIP_PROCESS_ID).Take(MULTI_LINK_PRIMITIVE, LINK_POS_ind).payload()), "0101");
  EXPECT_TRUE(Script(IWU_PROCESS_ID).Take(IWU_PRIMITIVE, IWU_RF_CONFIG_req));
  EXPECT_TRUE(link_.Take(SCM_PRIMITIVE, ACTIVATE_LINK_VOICE_req));
  EXPECT_TRUE(Logged("parallelStartUp: 1 ActualNumberOfShelfs:1"));

  // Drops what the position report caused, so that the confirmation and the shelf count below can
  // only come from the second request.
  tsi.received().clear();
  tsi.Send(NewSignal(), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
  EXPECT_EQ(wire::ToHex(tsi.Take(MULTI_LINK_PRIMITIVE, LINK_POS_cfm).payload()), "0101");
  EXPECT_TRUE(tsi.Take<ShelfCountInd>());

  Report(Card(PV24, 3));  // costs one more poll
  // The two advances pin the moment to the millisecond: nothing after 50.999 seconds, the
  // registration at 51.
  Advance(51s - 1ms);
  EXPECT_FALSE(db.Take(SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req));
  Advance(1ms);
  EXPECT_TRUE(db.Take(SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req));
}

TEST_F(Scm, TheLastOfThreeShelvesReportsToTheMasterAndStartsItsCardsLast) {
  Start();
  ReportPosition(3, true);
  // Has to end the test on failure, since the next lines index both signals. The first holds shelf
  // 3 and the last-shelf flag, 0301.
  ASSERT_GE(to_other_shelves_.size(), 2U);
  EXPECT_EQ(wire::ToHex(to_other_shelves_[0].payload()), "0301");
  EXPECT_EQ(to_other_shelves_[1].sub_event(), ARI_req);

  Signal start = NewSignal();
  start.header().Address = 0x01000000;
  link_.Send(std::move(start), SCM_PROCESS_ID, SCM_PRIMITIVE, START_CARD_DRIVERS_req);
  EXPECT_TRUE(Logged("ParallelStartUp: 0 Delay:161000 BaseDelay:1000"));
}

TEST_F(Scm, TheMasterWaitsForTheLastShelfAndAnswersForEach) {
  Start();
  ReportPosition(1, false);
  // Positions 1 and 2 come without the last-shelf flag, so the number of shelves is still open and
  // no start-up may be logged. Position 3 with the flag closes it at 3.
  ReportPosition(2, false, 2);
  EXPECT_FALSE(Logged("parallelStartUp"));
  ReportPosition(3, true, 3);
  EXPECT_TRUE(Logged("parallelStartUp: 0 ActualNumberOfShelfs:3"));
  // Sent without a shelf octet, the request is answered once per shelf in ascending order, and
  // each answer begins with its shelf number.
  emd_.Send(SCM_PROCESS_ID, EMD_TO_SCM, SystemOptionsEvent, HARDWARE_CONFIG_REQ);
  for (int shelf = 1; shelf <= 3; ++shelf)
    EXPECT_EQ(emd_.Take(SystemOptionsEvent, 0x83).value().at(0), shelf);
}

TEST_F(Scm, AChangedPositionRebootsUnlessAnImageIsBeingBurnt) {
  StartAsOnlyShelf();
  Report(Card(PV24, 1));
  EXPECT_THAT(RestartReasons(), HasSubstr("rebooted:'Corvanix DECT server 5400 is starting"));
  ::WriteFile("/tmp/image_burning_started", "");
  // While the marker file exists the new position is neither acted on nor adopted, which is why
  // the same report further down still counts as a change from 1 to 2.
  ReportPosition(2, true);
  Advance(1min);
  EXPECT_THAT(RestartReasons(), testing::Not(HasSubstr("Link configuration")));
  EXPECT_THAT(RecordedCommands(), testing::Not(testing::Contains("reboot")));

  RemoveFile("/tmp/image_burning_started");
  ReportPosition(2, true);
  EXPECT_THAT(
      RestartReasons(),
      HasSubstr(
          "shutting down:'ARI 10012345670, SW PN: PCS16A_ scm: Link configuration has changed 1 -> 2'"));
  // A second request must not begin a new wait: the reboot stays due 5 seconds after the position
  // change, one second after this request.
  Advance(4s);
  RequestSystemRestart("again");
  Advance(1s);
  EXPECT_TRUE(WaitForCommand("reboot"));
}

TEST_F(Scm, AShelfThatNoLongerHearsItsNumberReboots) {
  Start();
  // Shelf 9 is not accepted, so the number stays unknown until 2 is reported. Going from a known
  // number back to kUnknownShelf counts as a change, written as 2 -> 254.
  ReportPosition(9, true);
  EXPECT_EQ(GetMyShelfNo(), kUnknownShelf);
  ReportPosition(2, true);
  ReportPosition(kUnknownShelf, true, 2);
  EXPECT_THAT(RestartReasons(), HasSubstr("Link configuration has changed 2 -> 254"));
  Advance(5s);
  EXPECT_TRUE(WaitForCommand("reboot"));
}

TEST_F(Scm, ADeadSupervisorIsStartedAgainWithinTwentySeconds) {
  ReplaceCommand("/usr/bin/qif_scm");
  SetQifScmStartEnabled(true);
  Start();
  // Waits until this thread has no child left, so that the first qif_scm has exited and been
  // reaped before the 20 seconds run. A zombie would still be listed.
  ASSERT_TRUE(RunUntil([] { return ::ReadFile("/proc/thread-self/children") == ""; }));
  Advance(20s);
  EXPECT_THAT(RestartReasons(), HasSubstr("qif_scm has been restarted"));
  EXPECT_TRUE(RunUntil([] { return RecordedCommands().size() >= 2; }));
}

TEST_F(Scm, TheSupervisorIsStartedUnderItsOwnName) {
  // bash reads the file of BASH_ENV before its input, so it can tell the name that it was started under.
  unlink("/usr/bin/qif_scm");  // a link to the build, which is not to be written through
  ASSERT_EQ(SpawnCmd("cp", {"/bin/bash", "/usr/bin/qif_scm"}, Wait::kYes), 0);
  // The arguments in cmdline each end in a NUL, which tr turns into a space. The expected "qif_scm
  // " is therefore the bare name, without a directory and without further arguments.
  ASSERT_TRUE(::WriteFile("/tmp/name.sh", "tr '\\0' ' ' </proc/$$/cmdline >/tmp/name\n"));
  // Has to precede the start, because the child inherits the environment as it is when it is
  // spawned.
  setenv("BASH_ENV", "/tmp/name.sh", 1);
  SetQifScmStartEnabled(true);
  Start();
  ASSERT_TRUE(RunUntil([] { return ::FileExists("/tmp/name"); }));
  unsetenv("BASH_ENV");
  // The shell creates the file before tr writes to it, so its existence is not enough and the
  // content is awaited as well.
  EXPECT_TRUE(RunUntil([] { return ::ReadFile("/tmp/name") == "qif_scm "; }))
      << ::ReadFile("/tmp/name").value_or("");
}

TEST_F(Scm, ACardIsHandedOverOnceWhicheverPartnerComesFirst) {
  Neighbour& media = Script(QAP_IF_MR_PROCESS_ID);
  StartAsOnlyShelf();
  Report(Card(PV24, 1));
  // Slot 1 has a card but no interface and slot 2 an interface but no card, so nothing may be sent
  // yet. Each then gets its missing half, which covers both orders.
  InterfaceReady(media, QIF_MR_PRIMITIVE, 2);
  EXPECT_TRUE(media.received().empty());

  InterfaceReady(media, QIF_MR_PRIMITIVE, 1);
  Report(Card(PV24, 2));
  for (const uint8_t slot : {1, 2}) {
    auto setup = media.Take<MediaCardSetupReq>();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->header.DstCardNo, slot);
    EXPECT_EQ(wire::TextUpToNul(setup.tail()), "/dev/card");
  }

  Report(Card(PV24, 2), kCardRemoved);
  // Both arguments count from zero, so (0, 1) is shelf 1, slot 2. The removal also ends the
  // readiness of the interface, and the card put back below gets no setup.
  EXPECT_EQ(is_card_present(0, 1), EMPTY);
  Report(Card(PV24, 2));
  EXPECT_TRUE(media.received().empty()) << "the new card waits for its own interface process";
}

TEST_F(Scm, ARemovedCardIsTakenFromItsConsumerAndFromTheTables) {
  Neighbour& bif = Script(BIF_PROCESS_ID);
  Neighbour& database = Script(APP_DB_PROCESS_ID);
  StartAsOnlyShelf();
  bif.Send(NewSignal(), SCM_PROCESS_ID, BIF_PRIMITIVE, BIF_READY_ind);
  Report(Card(WN04, 2, 0));
  Report(Card(TL20, 3));
  ASSERT_TRUE(bif.Take<LineRfpPortInd>());
  auto table = database.Take<AnalogLineTableInd>();
  ASSERT_TRUE(table);
  // Indexed from zero as shelf and slot: shelf 1, slot 3 holds 16 while the TL20 card is in, and 0
  // once it is removed.
  EXPECT_EQ(table->lines[0][2], 16);
  database.received().clear();

  Report(Card(WN04, 2, 0), kCardRemoved);
  auto port = bif.Take<LineRfpPortInd>();
  ASSERT_TRUE(port);
  EXPECT_EQ(port->action, kCardRemoved);
  // Ports are numbered from zero across the slots, eight to a card: slot 2, port 0 gives (2 - 1) *
  // 8 + 0 = 8.
  EXPECT_EQ(port->index, 8);
  EXPECT_EQ(is_card_present(0, 1), EMPTY);

  Report(Card(TL20, 3), kCardRemoved);
  table = database.Take<AnalogLineTableInd>();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lines[0][2], 0);
  EXPECT_EQ(is_card_present(0, 2), EMPTY);
}

TEST_F(Scm, OnlyASwitchedOffRfpPortIsDisabled) {
  Neighbour& bif = Script(BIF_PROCESS_ID);
  Neighbour& rfp = Script(RFP_MANAGE_PROCESS_ID);
  ConfigSetBool("wn04.shelf1.card2.portB3.enable", false);
  StartAsOnlyShelf();
  bif.Send(NewSignal(), SCM_PROCESS_ID, BIF_PRIMITIVE, BIF_READY_ind);
  for (uint8_t port = 0; port < kPortsPerRfpCard; ++port) Report(Card(WN04, 2, port));

  // The switched-off port is announced to BIF like the other seven; only the request to RFP
  // management sets it apart. Its number 14 is 8 for the card in slot 1 plus 6 for port B3.
  EXPECT_EQ(bif.received().size(), 8U);
  ASSERT_EQ(rfp.received().size(), 1U);
  EXPECT_EQ(rfp.Take<RfpDisableReq>()->rfp, 14);
  EXPECT_EQ(GetLineRfpState(14), 3);
  SetLineRfpPortEnable(14, 1);
  EXPECT_EQ(GetLineRfpState(14), 0);
  EXPECT_EQ(ConfigGetString("wn04.shelf1.card2.portB3.enable"), "true");
}

TEST_F(Scm, TheInventoryNamesCardsAndTheSlotsThatTheChassisLacks) {
  StartAsOnlyShelf();
  Report(Card(WN04, 1));
  const auto ask = [&](EmdSubEvent request) {
    return emd_.Ask(SCM_PROCESS_ID, EMD_TO_SCM, SystemOptionsEvent, request, Bytes{1});
  };
  // Slots 2 to 7 give six such pairs. The EMPTY after them is a slot that exists but holds no
  // card.
  std::string missing;
  for (int slot = 2; slot <= 7; ++slot) missing += "Unavailable|impossible|";
  EXPECT_EQ(Texts(ask(HARDWARE_CONFIG_REQ), 0), "\1\1\2||WN04|PCS05A_|" + missing + "EMPTY||ZUZ AR solo|");
  EXPECT_EQ(Texts(ask(SERIAL_NUMBERS_REQ), 1), "||12345678abcdefgh||||||||");

  Script(IWU_PROCESS_ID).Send(NewSignal(), SCM_PROCESS_ID, BIF_PRIMITIVE, BIF_2G4_RADIO_ind);
  EXPECT_EQ(Texts(ask(SYSTEM_SOFTWARE_REQ), 0), "\1\x62||||PCS16A_|14012345670|14012345670||");
}

// A file download of one byte is the system options process's; any other is the report generator's, and the
// data answers follow the last download asked for.
TEST_F(Scm, FileDownloadsGoToTheirMakerAndTheirDataAnswersFollow) {
  Neighbour& generator = Script(FILE_GEN_PROCESS_ID);
  StartAsOnlyShelf();
  struct Step {
    EmdSubEvent request;
    Bytes payload;
    bool to_generator;
  };
  // Bytes(9) is nine zero octets, while Bytes{4} is a single octet of value 4. The first data
  // answer comes before any download and goes to the generator, so that is the initial route.
  const Step steps[] = {
      {FILE_DATA_RES, Bytes(9), true},  {FILE_DOWNLOAD_REQ, Bytes{4}, false},
      {FILE_DATA_RES, Bytes(9), false}, {FILE_DOWNLOAD_REQ, Bytes{4, 1, 2}, true},
      {FILE_DATA_RES, Bytes(9), true},
  };
  for (const Step& step : steps) {
    emd_.Send(SCM_PROCESS_ID, EMD_TO_SCM, SystemOptionsEvent, step.request, step.payload);
    // Lets the routing finish, so that an empty queue means the request went elsewhere and is not
    // still on its way.
    Settle();
    const Signal passed = generator.Take(APP_EMD_PRIMITIVE, EMD_TO_FILE_GEN);
    EXPECT_EQ(static_cast<bool>(passed), step.to_generator)
        << int{step.request} << " " << step.payload.size();
    if (!passed) continue;
    const std::optional<EmdMessage> message = ReadEmdSignal(passed);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sub_event, step.request);
    EXPECT_EQ(wire::ToBytes(message->payload), step.payload);
  }
}

TEST_F(Scm, RingingOnLineD1IsNotedOnlyForEarlyCards) {
  ASSERT_EQ(chdir("/"), 0);
  StartAsOnlyShelf();
  const std::string marker = "/bp_data/config/TL20CH_D1_12345678abcdefgh_inc_call_seen";
  // The later date has to come first: the check at the top of the second pass then proves that it
  // left no marker, and the earlier date writes it.
  for (const std::string made : {"2011-10-01T08", "2011-09-30T08"}) {
    EXPECT_FALSE(::FileExists(marker));
    CardRecord card = Card(TL20, 4);
    card.production_time = made;
    Report(card);
    Signal ind = NewSignal();
    // The top octet is the shelf and the next one the card position: 0x01 and 0x04 appear in the
    // note as shelf 1, card position 4.
    ind.header().Address = 0x01040C00;
    link_.Send(std::move(ind), SCM_PROCESS_ID, SCM_PRIMITIVE, RINGING_LINE_D1_ind);
  }
  EXPECT_THAT(::ReadFile(marker).value_or(""),
              HasSubstr("(12345678abcdefgh, 2011-09-30T08) in shelf 1 card position 4"));
}

TEST_F(Scm, TheRelayGrantsAndPassesOnUnchanged) {
  Neighbour& sip = Script(PROTOCOL_HANDLER_PROCESS_ID);
  Neighbour& db = Script(APP_DB_PROCESS_ID);
  Start();
  auto request = NewSignal<DistEndpointReq>();
  // The context comes back unchanged at the head of the confirmation, as deadbeef.
  request->requester = {.answer_to = PROTOCOL_HANDLER_PROCESS_ID, .context = 0xDEADBEEF};
  sip.Send(std::move(request), DIST_PROCESS_ID);
  EXPECT_EQ(wire::ToHex(sip.Take(DIST_PRIMITIVE, DIST_ENDPOINT_cfm).payload()), "deadbeef01000000");

  Signal write = NewSignal();
  SetOrigin(write, {1, 2, 3, 4, 5, 6});
  // Addressed to the relay but carrying a database primitive, the signal has to reach the database
  // with its origin intact.
  sip.Send(std::move(write), DIST_PROCESS_ID, APP_DB_PRIMITIVE, USER_DATA_WRITE_req);
  EXPECT_EQ(GetOrigin(db.Take(APP_DB_PRIMITIVE, USER_DATA_WRITE_req)), (EmdOrigin{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace test
