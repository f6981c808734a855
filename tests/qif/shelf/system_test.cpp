// Whole shelves of real programs, alone and in a chain.
#include <gmock/gmock.h>

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/emd/inventory.h"
#include "proto/emd/statistics.h"
#include "proto/emd/user_data.h"
#include "proto/link/rfp.h"
#include "proto/signal/statistics.h"
#include "proto/subscriber.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"
#include "tests/support/sip_servers.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Asks as the analog interface of an empty slot would. The server keeps one link for each interface that
// is not one for each card, so asking as the shelf's own paging interface would race its qif_tap: whichever
// comes second replaces the other's link, and the answer goes down the one that is left.
Bytes AskForPosition() {
  constexpr uint8_t kEmptySlot = 7;
  // The link is spoken by hand, without the client code: hello, accept, one request and one
  // answer.
  TcpPeer link = TcpPeer::Connect(QifLinkPort());
  link.Send(wire::AsText(wire::BytesOf(
      QifHello{.version = kQifProtocolVersion, .interface = ANALOG_INTERFACE, .card = kEmptySlot})));
  // The accept has to be read off first, or its bytes would be taken for the start of the answer.
  link.Receive(sizeof(QifAccept));
  Signal request = NewSignal();
  request.header().DstProcessId = SCM_PROCESS_ID;
  request.header().OrgSrcProcessId = QAP_IF_ADDANALOG_PROCESS_ID;
  request.header().OrgSrcCardNo = kEmptySlot;
  // Like a process that has just started, the asker names the unknown shelf both as its own and as
  // the destination.
  request.header().DstShelfNo = request.header().OrgSrcShelfNo = kUnknownShelf;
  link.Send(wire::AsText(ScriptedServer::FrameOf(std::move(request), MULTI_LINK_PRIMITIVE, LINK_POS_req)));
  // Both headers are skipped, which leaves the two bytes of the payload: the shelf number and
  // whether it is the last in the chain.
  link.Receive(sizeof(FrameHeader) + sizeof(SignalHeader));
  return wire::ToBytes(wire::AsBytes(link.Receive(2)));
}

// As the web back end would.
void AddSipUser(std::string_view number) {
  using enum UserField;
  wire::Writer request;
  // The bits announce which fields follow, and the texts come in the same order: number, line
  // type, password.
  WriteInfoSpec(request, BitOf(kLocalNo) | BitOf(kLineType) | BitOf(kAuthPassword));
  // The line type is a single character without a terminator, so its length has to be given.
  request.text(number).text(std::string_view{&kLineSip, 1}).text(kSipPassword);
  const Bytes answer = EmdConnection{}.Ask(UserDataEvent, EMD_USER_ADD_req, request.view());
  // A failed ASSERT leaves only this function, so the calling test would carry on without the
  // user.
  ASSERT_EQ(wire::Reader{answer}.record<EmdUserStatus>().status, DbStatus::kOk);
}

TEST(SingleShelf, WithoutItsSupervisorNeverLearnsItsPosition) {
  const Shelf shelf{{.server = {"--no_qif_scm"}}};
  // With no qif_scm to report the shelf, the server can only answer with the unknown shelf and 0
  // for the last.
  EXPECT_EQ(AskForPosition(), (Bytes{kUnknownShelf, 0}));
  EXPECT_FALSE(shelf.HasInterfaceProcesses());
  EXPECT_FALSE(TcpPortListens(rfp_link::kPort)) << "IP base stations wait for the chain";
}

// Without cards: 1 s to the card start, one poll of 20 s that finds nothing new, and 10 s to settle.
TEST(SingleShelf, OpensToBaseStationsAtOnceAndRegistersItsUsersThirtyOneSecondsLater) {
  Shelf shelf{
      {.keys = {{"sip.proxy.domain", "127.0.0.1"}, {"sip.proxy.port", std::to_string(kKamailioPort)}}}};
  // The user is added in a first run and the server then stopped, so the run that is timed starts
  // with the user already stored. Kamailio comes up in between and can see registrations of that
  // second run alone.
  AddSipUser("101");
  shelf.StopServer();
  const Kamailio kamailio;
  shelf.StartServer();
  ASSERT_TRUE(WaitUntil([&] { return shelf.Logged("parallelStartUp: 1 ActualNumberOfShelfs:1"); }));
  EXPECT_TRUE(WaitUntil([] { return TcpPortListens(rfp_link::kPort); }));
  EXPECT_EQ(AskForPosition(), (Bytes{1, 1}));

  int seconds = 0;
  // The condition is tried once for each second jumped, and the comma expression counts the tries
  // that found nothing. The sum of 1, 20 and 10 is 31, with one second of slack on either side.
  ASSERT_TRUE(JumpUntil([&] { return !kamailio.Registers().empty() || (++seconds, false); }, 1min));
  EXPECT_GE(seconds, 30);
  EXPECT_LE(seconds, 32);
  EXPECT_TRUE(WaitUntil([&] { return kamailio.RegisteredUsers() == 1; }));
}

TEST(SingleShelf, StartsItsInterfaceProcessesAndKnowsItsVersions) {
  // These three only have to be started with the right arguments, so a sleep stands in for them,
  // while qif_tsi is the real program and has to connect.
  for (const std::string name : {"qif_sio", "qif_tap", "qif_file_gen"})
    ReplaceCommand("/usr/bin/" + name, "exec sleep 200");
  // The variable must be set before the shelf is built, because the server takes its environment
  // over when it is started.
  setenv("QSF_CONSOLE_LEVEL", "10", 1);
  Shelf shelf;
  ASSERT_TRUE(shelf.AttachCards());
  EXPECT_EQ(AskForPosition(), (Bytes{1, 1}));
  // The position is known already, but the users are not registered until the start-up has been
  // finished.
  EXPECT_FALSE(shelf.Logged("Start initial sip register"));
  ASSERT_TRUE(shelf.FinishStartUp());
  EXPECT_TRUE(WaitForOutput(shelf.server(), "Start initial sip register"));
  EXPECT_TRUE(shelf.Logged("parallelStartUp: 1 ActualNumberOfShelfs:1"));
  EXPECT_TRUE(WaitForOutput(shelf.server(), "established with TSI_INTERFACE"));
  for (const std::string name : {"qif_sio", "qif_tap", "qif_file_gen"})
    EXPECT_TRUE(WaitForCommand(name + " --ip localhost --cardno 0"));

  EmdConnection emd;
  const Bytes software = emd.Ask(SystemOptionsEvent, SYSTEM_SOFTWARE_REQ);
  // The texts end in zero bytes, which are turned into bars to be readable here. The zero needs
  // its explicit length of 1, since as a plain C string it would be empty.
  EXPECT_EQ(ReplaceAll(wire::AsText(software).substr(5), {"\0", 1}, "|"),
            "10000100|PCS01A_|10012345670|10012345670|202601011200|");
  const Bytes serials = emd.Ask(SystemOptionsEvent, SERIAL_NUMBERS_REQ, Bytes{1});
  // The serial number 00001001 and its checksum 5ec0de01 stand next to each other as one text.
  EXPECT_THAT(wire::AsText(serials), HasSubstr("000010015ec0de01"));
  EXPECT_THAT(wire::AsText(emd.Ask(SystemOptionsEvent, HARDWARE_CONFIG_REQ)), HasSubstr("03B_"));
}

// The card's events, from the backplane's driver through the card events of the platform, lead qif_scm to
// start its qif_analog, which the system control manager then hands the card and its lines' settings.
TEST(SingleShelf, AnAnalogCardPutIntoTheBoardIsFoundAndServedThroughItsCardEvents) {
  Shelf shelf;
  ASSERT_TRUE(shelf.AttachCards());
  ASSERT_TRUE(WaitForOutput(shelf.server(), "established with TSI_INTERFACE"));
  EXPECT_EQ(shelf.PidOf("qif_analog"), 0);
  // The board counts its slots from 0, so index 4 is the card that the server calls 5.
  EXPECT_EQ(shelf.board().Operate("insert 4 analog"), "");
  EXPECT_NE(shelf.board().Operate("card 4 mask"), "030f") << "the card starts without them";
  // Steps of 100 ms keep the jumped clock close to the real processes, which need processor time
  // between the steps to start and connect.
  EXPECT_TRUE(JumpUntil([&] { return shelf.PidOf("qif_analog") != 0; }, 30s, 100ms));
  EXPECT_TRUE(WaitForOutput(shelf.server(), "established with ANALOG_INTERFACE on card 5"));
  EXPECT_TRUE(JumpUntil([&] { return shelf.board().Operate("card 4 mask") == "030f"; }, 30s, 100ms))
      << "the lines have their settings";
}

TEST(SingleShelf, AKilledSupervisorTakesItsChildrenAlongAndAllComeBack) {
  Shelf shelf;
  ASSERT_TRUE(shelf.AttachCards());
  ASSERT_TRUE(WaitForOutput(shelf.server(), "established with TSI_INTERFACE"));
  // SIGKILL cannot be caught, so the supervisor has no chance to end its children itself, and they
  // must go without its help.
  kill(shelf.PidOf("qif_scm"), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !shelf.HasInterfaceProcesses(); }));
  // The jumps go up to 21 seconds for the supervisor to come back and start its modules again.
  EXPECT_TRUE(JumpUntil([&] { return shelf.PidOf("qif_tsi") != 0; }, 21s));
  EXPECT_THAT(ReadFile(kRestartReasonsPath), HasSubstr("qif_scm has been restarted"));

  // When the server is stopped the modules go too, but the first shelf does not reboot, unlike the
  // further shelves of a chain.
  shelf.server().Stop();
  EXPECT_TRUE(WaitUntil([&] { return !shelf.HasInterfaceProcesses(); }));
  EXPECT_THAT(RecordedCommands(), Not(testing::Contains("reboot")));
}

TEST(ShelfChain, ThreeShelvesJoinReportTheirErrorsAndRebootWithoutTheirServer) {
  const Machine second{"shelf2", "192.168.0.2"}, third{"shelf3", "192.168.0.3"};
  // The first shelf runs on the test's own machine. The others have their own, so that files,
  // commands and processes of the three stay apart.
  Shelf shelves[] = {Shelf{{.board = {"--shelf", "1/3"}}},
                     Shelf{{.board = {"--shelf", "2/3"}, .machine = &second}},
                     Shelf{{.board = {"--shelf", "3/3"}, .machine = &third}}};
  ASSERT_TRUE(shelves[0].AttachCards());
  EXPECT_TRUE(shelves[0].Logged("parallelStartUp: 0 ActualNumberOfShelfs:3"));
  // The low byte is the shelf itself and the high byte its successor, so the addresses form a
  // ring: 1 to 2, 2 to 3, and 3 back to 1.
  const int addresses[] = {0x0201, 0x0302, 0x0103};
  EmdConnection emd;
  // The request names no shelf, so each of the three answers for itself. The first byte of an
  // answer is its shelf number, and they are expected in the order 1, 2, 3.
  emd.Send(SystemOptionsEvent, HARDWARE_CONFIG_REQ);
  for (int i = 0; i < 3; ++i) {
    const SimulatedBoard& board = shelves[i].board();
    EXPECT_EQ(board.Number("multilink 0x0a"), addresses[i]);
    EXPECT_TRUE(WaitUntil([&] { return board.Number("pulses 3") == 1; })) << "shelf " << i + 1;
    EXPECT_EQ(emd.Await(SystemOptionsEvent, HARDWARE_CONFIG_REQ + 1).at(0), i + 1);
  }

  const auto counters_of_second = [&] {
    const Bytes answer = emd.Ask(StatisticEvent, STAT_SHELF_LINK_req, Bytes{2});
    wire::Reader in{answer};
    // The first byte is passed over, as the counters begin only behind it.
    in.u8();
    return in.record<ShelfLinkCounters>();
  };
  // Token units other than 0 show that a first report of shelf 2 has come in. The error is made
  // only after that, since those of the start-up are not reported.
  ASSERT_TRUE(JumpUntil([&] { return counters_of_second().token_units != 0; }, 10min, 15s));
  EXPECT_EQ(counters_of_second().checksum_errors, 0);
  shelves[1].board().Operate("multilink-error 4");
  EXPECT_TRUE(JumpUntil([&] { return counters_of_second().checksum_errors == 1; }, 10min, 15s));

  // With this file in place, the third shelf must not reboot when its server goes, while the
  // second one, treated alike, must.
  WriteFile(third.Path("/tmp/image_burning_started"), "");
  for (Shelf* slave : {&shelves[1], &shelves[2]}) {
    slave->Run("kill " + std::to_string(slave->PidOf("qgap")));
    // The modules are gone only after the supervisor has dealt with the loss of its server, so the
    // recorded commands are read after this wait.
    EXPECT_TRUE(WaitUntil([&] { return !slave->HasInterfaceProcesses(); }));
  }
  EXPECT_THAT(RecordedCommands(second), testing::Contains("reboot").Times(1));
  EXPECT_THAT(ReadFile(second.Path(kRestartReasonsPath)), HasSubstr("could not receive pakage from QAP"));
  EXPECT_THAT(RecordedCommands(third), Not(testing::Contains("reboot")));
}

}  // namespace
}  // namespace test
