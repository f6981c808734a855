// The QIF client link, as qif_tsi carries it.
#include "qif/common/client.h"

#include <gmock/gmock.h>

#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(QifClient, GreetsAsksForItsShelfAndTakesFramesUpToTheLimit) {
  ScriptedServer server;
  const Program tsi{{"qif_tsi", "--cardno", "0x5"}};
  ASSERT_TRUE(server.Accept());
  // The length word 0x14 is 20, the whole hello of five words with the length itself counted in.
  // The last word is the 5 given as --cardno 0x5.
  EXPECT_EQ(wire::ToHex(server.ReceiveFrame()), "0000001400000050000000570000000200000005");

  // Each byte of the accept goes out in a write of its own, so the client has to put a frame
  // together from partial reads. It sends its request for the position once the accept is
  // complete.
  for (const QifAccept accept{}; const uint8_t byte : wire::BytesOf(accept)) server.SendFrame({&byte, 1});
  const Signal request = server.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request.sub_event(), LINK_POS_req);
  EXPECT_EQ(request.header().DstProcessId, SCM_PROCESS_ID);
  // The process has not been told its shelf yet, so it can only address the request to the unknown
  // one.
  EXPECT_EQ(request.header().DstShelfNo, kUnknownShelf);
  EXPECT_EQ(request.header().DstCardNo, 5);
  EXPECT_EQ(request.header().OrgSrcProcessId, QAP_IF_TSI_PROCESS_ID);

  // A shutdown with an unknown reason is printed and leaves the link up: the signal sent behind it
  // on the same connection still arrives. As frames are taken in order, the shutdown's line needs
  // no wait of its own once event 77 has been printed.
  server.SendFrame(wire::BytesOf(QifShutdown{.reason = 7}));
  server.Send(NewSignal(1099 - sizeof(FrameHeader)), 0x77, 1);
  EXPECT_TRUE(WaitForOutput(tsi, "Unknown event 77 and subevent 1 received from QAP"));
  EXPECT_TRUE(tsi.Printed("Unknown shutdown reason received"));

  // One byte more than the signal before it crosses the limit, and the client answers by closing
  // the link. The wait for the close has to come first, or the check that event 78 was not printed
  // would pass before the frame had been read.
  server.Send(NewSignal(1100 - sizeof(FrameHeader)), 0x78, 1);
  EXPECT_TRUE(server.peer().WaitForClose());
  EXPECT_FALSE(tsi.Printed("Unknown event 78"));
}

TEST(QifCommandLine, DiffersByProgramAsDocumented) {
  struct Case {
    Command command;
    std::vector<std::string> printed;
    std::vector<std::string> not_printed;
  };
  const std::string quiet_line = "  -q, --quiet   no debug output to terminal";
  // Numbers are read with their C prefixes: 010 is 8 and 0x10 is 16. An unknown option is named
  // and the rest of the line still parsed, and -h at the end lets each program exit with status 0.
  const Case cases[] = {
      {{"qif_tsi", "--cardno", "0x5", "-h"},
       {"cardNo is set to 5", "Usage: Interface [OPTIONS]", "  -c, --cardno <no> type ex.--cardno 5 ",
        quiet_line},
       {}},
      {{"qif_link", "-q", "-i", "10.0.0.1", "-c", "010", "--help"},
       {"Unknown option: q", "Host is set to 10.0.0.1", "cardNo is set to 8", "Usage: Interface [OPTIONS]"},
       {quiet_line}},
      {{"qif_scm", "-q", "-c", "3", "--ip", "server", "-h"},
       {"Host is set to server", "Usage: Interface [OPTIONS]"},
       {"Unknown option", "cardNo is set", quiet_line}},
      {{"qif_bif", "-f", "x", "--cardno", "99", "-h"},
       {"Unknown option: f", "cardNo is set to 99 \n", "Usage: BIF_TCP [OPTIONS]", quiet_line},
       {"Invalid card number"}},
      {{"qif_tap", "--cardno", "0x10", "-h"},
       {"cardNo is set to 16", "No card slot has the number 16", "Usage: qif_tap [OPTIONS]"},
       {"Invalid card number"}},
      {{"qif_mr", "-i", "server", "-c", "3", "-h"},
       {"Host is set to server", "Usage: Interface [OPTIONS]", quiet_line},
       {"  -c, --cardno"}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunProgram(c.command);
    EXPECT_EQ(outcome.status, 0) << c.command[0];
    for (const std::string& line : c.printed) EXPECT_THAT(outcome.output, HasSubstr(line)) << c.command[0];
    for (const std::string& line : c.not_printed)
      EXPECT_THAT(outcome.output, Not(HasSubstr(line))) << c.command[0];
  }

  // Without -h the number itself decides: qif_mr refuses card 9 and exits with an error.
  const Outcome no_slot = RunProgram({"qif_mr", "--cardno", "9"});
  EXPECT_NE(no_slot.status, 0);
  EXPECT_THAT(no_slot.output, HasSubstr("Invalid card number: 9"));

  const Outcome pid_file = RunProgram({"qif_scm", "--pidfile", "/no/such/folder/qif_scm.pid"});
  EXPECT_EQ(pid_file.status, 1);
  EXPECT_THAT(pid_file.output, HasSubstr("Unable to create pidfile: No such file or directory"));
}

using QifClientInProcess = ProcessTest;

TEST_F(QifClientInProcess, ReconnectsAfterTenSecondsHoweverOftenItSends) {
  ScriptedServer server;
  QifRegisterProcess({.name = "test", .process = QIF_TSI_PROCESS_ID, .interface = TSI_INTERFACE}, {},
                     [](Signal signal) {
                       // The client is started from inside the process's own loop, on its first
                       // event, and every later signal is handed on to it.
                       signal.event() == INITIALIZE_EVENT ? QifClientStart() : QifClientHandleOther(signal);
                     });
  Start();
  ASSERT_TRUE(server.Accept());
  server.SendFrame(wire::BytesOf(QifShutdown{.reason = INTF_SHUTDOWN_DISABLED}));
  ASSERT_TRUE(RunUntil([&] { return Logged("Closing interface:TSI_INTERFACE"); }));

  // Round n looks for a connection n seconds after the close, from 0 to 9, then sends and moves
  // the clock on. Were the wait restarted by each send, the connection expected after the tenth
  // second would not come.
  for (int second = 0; second < 10; ++second) {
    EXPECT_FALSE(server.Accept(kNoWait));
    QifClientSend(NewSignal(), SCM_PROCESS_ID, SCM_PRIMITIVE, 1);
    Advance(1s);
  }
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(server.ReceiveFrame().size(), sizeof(QifHello));
  EXPECT_FALSE(server.Receive(kNoWait)) << "what was sent meanwhile is lost";
}

}  // namespace
}  // namespace test
