// The QIF link server and its forwarders, against scripted interface processes.
#include "proto/link/qif.h"

#include "proto/emd/statistics.h"
#include "proto/signal/identities.h"
#include "server/core/qif/forwarders.h"
#include "tests/server/core/core_test.h"
#include "tests/support/peers.h"
#include "tests/support/qif_interface.h"

namespace test {
namespace {

// Shelf and card are what the forwarders choose a link by. Without a length the signal is a bare
// header.
Signal SignalFor(uint8_t shelf, uint8_t card, size_t length = sizeof(SignalHeader)) {
  Signal signal = NewSignal(length);
  signal.header().DstShelfNo = shelf;
  signal.header().DstCardNo = card;
  return signal;
}

// Runs the link server with its forwarders and scripts SCM, which serves both as the sender of
// signals for the interfaces and as the receiver of theirs.
class QifServer : public ProcessTest {
 protected:
  QifServer() {
    RegisterServerProcesses({INTERFACE_HANDLER_PROCESS_ID, QAP_IF_SCM_PROCESS_ID, QAP_IF_ADDANALOG_PROCESS_ID,
                             IF_MULTILINK_PROCESS_ID});
    Start();
  }

  Neighbour& scm_ = Script(SCM_PROCESS_ID);
};

TEST_F(QifServer, RefusesAnotherVersionAndAnythingButAHello) {
  Interface old;
  old.Send(wire::BytesOf(QifHello{.version = 86, .interface = TSI_INTERFACE, .card = 3}));
  // Big-endian words: the length of 24, then 82, 0 and 120, and at the end the interface and card
  // of the hello, 2 and 3.
  EXPECT_EQ(old.Receive(24), Hex("00000018 00000052 00000000 00000078 00000002 00000003"));
  EXPECT_TRUE(old.IsClosed());
  EXPECT_TRUE(Logged("Rejecting Interface(TSI_INTERFACE) Expected a 87, got 86."));

  // 57 is the right version, 87, so the first of these fails for ending before interface and card.
  // The lengths 0 and FFFFFFFF must be turned down at once, not waited for.
  for (const char* first : {"0000000C 00000050 00000057", "00000000 0000005A", "FFFFFFFF 00000050",
                            "00000014 00000050 00000057 00000004 00000009"}) {
    Interface stranger;
    stranger.Send(Hex(first));
    EXPECT_TRUE(stranger.IsClosed()) << first;
  }
}

TEST_F(QifServer, RefusesAHelloOfAnInterfaceOrCardThatTheSystemHasNot) {
  const struct {
    uint32_t interface, card;
  } kStrangers[] = {{99, 200},
                    {5, 77},
                    {QAP_INTERFACE, 0},
                    {8, 1},
                    {15, 0},
                    {SCM_INTERFACE, 9},
                    {TSI_INTERFACE, 200},
                    {MR_INTERFACE, 9}};
  for (const auto& [interface, card] : kStrangers) {
    Interface stranger;
    stranger.Send(wire::BytesOf(QifHello{.version = 87, .interface = interface, .card = card}));
    // The refusal looks the same as for a wrong version and repeats the numbers even of an
    // interface that doesn't exist.
    EXPECT_EQ(stranger.Receive(24),
              wire::Writer{}.be32(24).be32(82).be32(0).be32(120).be32(interface).be32(card).ToBytes())
        << interface << "/" << card;
    EXPECT_TRUE(stranger.IsClosed()) << interface << "/" << card;
  }
  // The counterpart: these interfaces are let in with kSlotsPerShelf as their card, so the limit
  // includes that number.
  for (const uint32_t interface :
       {SCM_INTERFACE, SIO_INTERFACE, TSI_INTERFACE, WEB_INTERFACE, ANALOG_INTERFACE, MULTILINK_INTERFACE,
        FILE_GEN_INTERFACE, MR_INTERFACE, TAP_INTERFACE})
    Interface{interface, kSlotsPerShelf};
}

TEST_F(QifServer, ExchangesSignalsAndOutlivesBadOnes) {
  Interface client{SCM_INTERFACE, 0};
  // An unknown frame type, a signal shorter than its header, and a header full of FF. None of them
  // may cost the client its link, which the rest of the test goes on using.
  client.Send(MakeFrame(77));
  client.Send(MakeFrame(kQifSignalFrame, Bytes(20)));
  client.Send(MakeFrame(kQifSignalFrame, Bytes(40, 0xFF)));
  for (const Event own : {TERMINATE_EVENT, INITIALIZE_EVENT})
    client.Send(NewSignal(), INTERFACE_HANDLER_PROCESS_ID, own, 0);
  Signal up = NewSignal(Hex("0102"));
  // The card that the sender gives as its origin arrives in DstCardNo. On the way out it is the
  // other way round, as the analog test shows.
  up.header().OrgSrcCardNo = 5;
  client.Send(std::move(up), SCM_PROCESS_ID, SCM_PRIMITIVE, 9);
  const Signal arrived = scm_.Await(SCM_PRIMITIVE, 9);
  EXPECT_EQ(wire::ToBytes(arrived.payload()), Hex("0102"));
  EXPECT_EQ(arrived.header().DstCardNo, 5);

  // The longest signal that passes has 1091 bytes. The client sees sub-event 2 first, so the
  // longer one was left out whole and not cut.
  scm_.Send(NewSignal(1092), QAP_IF_SCM_PROCESS_ID, SCM_PRIMITIVE, 1);
  scm_.Send(NewSignal(1091), QAP_IF_SCM_PROCESS_ID, SCM_PRIMITIVE, 2);
  scm_.Send(NewSignal(), QAP_IF_SCM_PROCESS_ID, QSF_PRIMITIVE, QSF_MEMORY_USAGE_req);
  EXPECT_EQ(client.ReceiveSignal().sub_event(), 2);
  EXPECT_EQ(client.ReceiveSignal().event(), QSF_PRIMITIVE);
  EXPECT_TRUE(Logged("Signal of event 3 from SCM_INTERFACE dropped"));
  Interface{TSI_INTERFACE, 0};  // the server still listens
}

// What the shelf link carries for this shelf comes from a link all the same: start, timers and stop stay the
// loop's own, or a client could stop the listener.
TEST_F(QifServer, KeepsTheLoopsOwnEventsOutOfWrappedSignals) {
  Interface client{MULTILINK_INTERFACE, 0};
  // The inner signal travels as the payload of a wrapper, so its process and event are set by
  // hand; Send fills in the outer header alone. It names this shelf, and so it is unwrapped and
  // delivered here instead of being sent on.
  const auto wrapped = [&](ProcessId to, Event event, SubEvent sub_event) {
    Signal carried = SignalFor(GetMyShelfNo(), kUnset);
    carried.header().DstProcessId = to;
    carried.header().Event = event;
    carried.header().SubEvent = sub_event;
    client.Send(NewSignal(carried.bytes()), IF_MULTILINK_PROCESS_ID, LINK_WRAPPER_EVENT, kUnset);
  };
  // These go to the process that owns the listener, where a TERMINATE_EVENT let through would do
  // the most harm.
  for (const Event own : {INITIALIZE_EVENT, TIMEOUT_EVENT, TERMINATE_EVENT})
    wrapped(INTERFACE_HANDLER_PROCESS_ID, own, 0);
  // Signals on one link keep their order, so once this one has arrived the three before it have
  // been dealt with.
  wrapped(SCM_PROCESS_ID, SCM_PRIMITIVE, 4);
  EXPECT_EQ(scm_.Await(SCM_PRIMITIVE, 4).header().DstShelfNo, GetMyShelfNo());
  wrapped(SCM_PROCESS_ID, SCM_PRIMITIVE, 5);  // on the same link, which is still up
  scm_.Await(SCM_PRIMITIVE, 5);
  EXPECT_TRUE(Logged("Signal of event 3 from the shelf link dropped"));
  Interface{TSI_INTERFACE, 0};  // and the server still listens
}

TEST_F(QifServer, PicksAnAnalogLinkByCardAndPrefersTheNewestConnection) {
  // The second connection for card 2 takes the place of the first, which is closed. Card 3 is a
  // link of its own and stays.
  Interface stale{ANALOG_INTERFACE, 2};
  Interface second{ANALOG_INTERFACE, 2};
  Interface third{ANALOG_INTERFACE, 3};
  EXPECT_TRUE(stale.IsClosed());

  // The forwarder drops this event and logs it, so the first signal that card 2 receives is the
  // SCM_PRIMITIVE.
  scm_.Send(SignalFor(1, 2), QAP_IF_ADDANALOG_PROCESS_ID, TRACE_PRIMITIVE, 0);
  // Card 4 has no link: its signal is dropped with a log entry and not handed to another card.
  for (const uint8_t card : {2, 3, 4})
    scm_.Send(SignalFor(1, card), QAP_IF_ADDANALOG_PROCESS_ID, SCM_PRIMITIVE, card);
  EXPECT_EQ(second.ReceiveSignal().sub_event(), 2);
  EXPECT_EQ(third.ReceiveSignal().header().OrgSrcCardNo, 3);
  EXPECT_TRUE(Logged("ANALOG_INTERFACE not available cardno=4"));
  EXPECT_TRUE(Logged("Unexpected signal in QAP_IF_ANALOG_SignalHandler - Event 78, SubE 0"));
}

TEST_F(QifServer, SignalsForOtherShelvesTakeTheShelfLinkUnwrapped) {
  Interface link{MULTILINK_INTERFACE, 0};
  for (const uint8_t shelf : {kAllShelves, uint8_t{2}}) {
    // The signal is sent to SCM, not to the forwarder; the shelf number alone puts it on the shelf
    // link.
    scm_.Send(SignalFor(shelf, kUnset), SCM_PROCESS_ID, SCM_PRIMITIVE, 7);
    const Signal carried = link.ReceiveSignal();
    EXPECT_EQ(carried.header().DstShelfNo, shelf);
    EXPECT_EQ(carried.header().DstProcessId, SCM_PROCESS_ID);
  }

  // A program that does not know its shelf wraps even what is meant for this one.
  Signal local = SignalFor(1, kUnset);
  local.header().DstProcessId = SCM_PROCESS_ID;
  local.header().Event = SCM_PRIMITIVE;
  // Twenty bytes are less than a header, so this one is dropped.
  scm_.Send(NewSignal(local.bytes().first(20)), IF_MULTILINK_PROCESS_ID, LINK_WRAPPER_EVENT, kUnset);
  scm_.Send(NewSignal(local.bytes()), IF_MULTILINK_PROCESS_ID, LINK_WRAPPER_EVENT, kUnset);
  // One signal in all: the whole wrapped one. It also shows that neither signal of the loop above
  // was delivered here as well.
  EXPECT_EQ(scm_.received().size(), 1u);
}

TEST_F(QifServer, ASlaveSendsWhatIsForEveryShelfOnceOnTheShelfLink) {
  Interface link{MULTILINK_INTERFACE, 0};
  SetMyShelfNo(2);  // in the middle of a chain, whose size only the master and the last shelf learn
  // The shelf number given here doesn't count; it goes out as kAllShelves.
  core::SendToEveryShelf(SignalFor(2, kUnset), SCM_PROCESS_ID, SCM_PRIMITIVE, 7);
  const Signal carried = link.ReceiveSignal();
  EXPECT_EQ(carried.header().DstShelfNo, kAllShelves);
  EXPECT_EQ(carried.header().DstProcessId, SCM_PROCESS_ID);
  // Gives a local copy time to arrive, without which the check for an empty queue would prove
  // little.
  Settle();
  EXPECT_TRUE(scm_.received().empty()) << "its own copy comes back from the bus";
}

using Qgap = ProcessTest;

TEST_F(Qgap, AnswersAnInterfaceProcessFeedsTheWatchdogAndStopsInOrder) {
  // The server runs as a program of its own here, so this neighbour must be reachable from outside
  // the test's process.
  Neighbour& emd_service = Script(APP_EMD_PROCESS_ID, Reach::kExternal);
  Start(kUnknownShelf);
  // An ordinary file in place of the device keeps what the server writes, so the test can measure
  // it.
  WriteFile("/dev/watchdog", "");
  Program server{{"qgap", "-s", "-f", "/tmp/qgap.pid"}};

  Interface generator{FILE_GEN_INTERFACE, 0};
  // The request passes through the server to the statistics, whose answer goes to the EMD
  // neighbour. The test sends that back through FILE_GEN_PROCESS_ID, and the generator receives it
  // as 40 bytes of header and 212 of contents.
  generator.Send(NewEmdSignal(StatisticEvent, STAT_SYSTEM_req), STATISTICS_PROCESS_ID, APP_EMD_PRIMITIVE, 0);
  Signal answer = emd_service.Await(APP_EMD_PRIMITIVE, EMD_FROM_STATISTICS);
  emd_service.Send(std::move(answer), FILE_GEN_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  EXPECT_EQ(generator.ReceiveSignal().size(), 40u + 212);

  // Noted before the clock jumps, so that the growth comes from a feeding after it.
  const size_t fed = ReadFile("/dev/watchdog").size();
  JumpClock(1s);
  EXPECT_TRUE(WaitUntil([&] { return ReadFile("/dev/watchdog").size() > fed; }));

  EXPECT_EQ(RunShell("kill $(cat /tmp/qgap.pid)").status, 0);
  EXPECT_EQ(server.Wait(kPatience), 1);
  // A Linux watchdog that supports it is disarmed by a V written just before closing. Without it,
  // stopping the server in order could still reset the machine.
  EXPECT_THAT(ReadFile("/dev/watchdog"), testing::EndsWith("V"));
}

}  // namespace
}  // namespace test
