// The QIF client link, as qif_tsi carries it.
#include "qif/common/client.h"

#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

TEST(QifClient, GreetsAsksForItsShelfAndTakesFramesUpToTheLimit) {
  ScriptedServer server;
  const Program tsi{{"qif_tsi", "--cardno", "0x5"}};
  ASSERT_TRUE(server.Accept());
  EXPECT_EQ(wire::ToHex(server.ReceiveFrame()), "0000001400000050000000570000000200000005");

  for (const QifAccept accept{}; const uint8_t byte : wire::BytesOf(accept)) server.SendFrame({&byte, 1});
  const Signal request = server.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request.sub_event(), LINK_POS_req);
  EXPECT_EQ(request.header().DstProcessId, SCM_PROCESS_ID);
  EXPECT_EQ(request.header().DstShelfNo, kUnknownShelf);
  EXPECT_EQ(request.header().DstCardNo, 5);
  EXPECT_EQ(request.header().OrgSrcProcessId, QAP_IF_TSI_PROCESS_ID);

  server.SendFrame(wire::BytesOf(QifShutdown{.reason = 7}));
  server.Send(NewSignal(1099 - sizeof(FrameHeader)), 0x77, 1);
  EXPECT_TRUE(WaitForOutput(tsi, "Unknown event 77 and subevent 1 received from QAP"));
  EXPECT_TRUE(tsi.Printed("Unknown shutdown reason received"));

  server.Send(NewSignal(1100 - sizeof(FrameHeader)), 0x78, 1);
  EXPECT_TRUE(server.peer().WaitForClose());
  EXPECT_FALSE(tsi.Printed("Unknown event 78"));
}

using QifClientInProcess = ProcessTest;

TEST_F(QifClientInProcess, ReconnectsAfterTenSecondsHoweverOftenItSends) {
  ScriptedServer server;
  QifRegisterProcess({.name = "test", .process = QIF_TSI_PROCESS_ID, .interface = TSI_INTERFACE}, {},
                     [](Signal signal) {
                       signal.event() == INITIALIZE_EVENT ? QifClientStart() : QifClientHandleOther(signal);
                     });
  Start();
  ASSERT_TRUE(server.Accept());
  server.SendFrame(wire::BytesOf(QifShutdown{.reason = INTF_SHUTDOWN_DISABLED}));
  ASSERT_TRUE(RunUntil([&] { return Logged("Closing interface:TSI_INTERFACE"); }));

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
