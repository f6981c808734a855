/*
 * Checks how emdd carries messages between its clients and the processes behind it, whose parts
 * the tests play. The fixture has a statistics process that sends each payload back, so an echo
 * proves that the service is alive and knows the client. Requests carry an origin that names the
 * client; an answer built from a request returns to that origin alone, while an indication goes to
 * the clients that take its kind. Later tests put the serial and the paging interface in the place
 * of ordinary clients, with the rules that hold for each of them.
 */
#include "proto/emd/msf.h"
#include "proto/signal/console.h"
#include "proto/signal/msf_requests.h"
#include "proto/signal/sio.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

class EmdRouting : public ProcessTest {
 protected:
  EmdRouting() {
    // The answer is built from the request that was read, so it keeps the origin of the client
    // that asked.
    statistics_.On(APP_EMD_PRIMITIVE, EMD_TO_STATISTICS, [](Signal signal) {
      const EmdMessage request = ReadEmdSignal(signal).value();
      SendEmdAnswer(request, EMD_FROM_STATISTICS, request.payload);
    });
    Start();
  }

  // Sends 0x24 and returns the payload of the answer, 0x25.
  static Bytes Echo(EmdConnection& client, const Bytes& payload) {
    return client.Ask(StatisticEvent, 0x24, payload);
  }

  // Declared before service_ so that the statistics process is scripted by the time emdd starts.
  Neighbour& statistics_ = Script(STATISTICS_PROCESS_ID, Reach::kExternal);
  Program service_{{"emdd"}};
  EmdConnection first_;
  EmdConnection second_;
};

TEST_F(EmdRouting, EachClientGetsItsOwnAnswersAndAllGetAnIndication) {
  // The first client's answer is left unread while the second one asks, so both are served at the
  // same time, and the different payloads show whether answers get mixed up.
  first_.Send(StatisticEvent, 0x24, Bytes{1});
  EXPECT_EQ(Echo(second_, {2}), Bytes{2});
  EXPECT_EQ(first_.Await(StatisticEvent, 0x25), Bytes{1});

  // The text is twice as long as a message may carry. It is cut to 1024 bytes of which the last is
  // a NUL, leaving 1023 characters.
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, 0x22, Bytes(2048, 'x'));
  for (EmdConnection* client : {&first_, &second_}) {
    const Bytes text = client->Await(TraceEvent, 0x22);
    EXPECT_EQ(text.size(), 1024U);
    EXPECT_EQ(wire::TextUpToNul(text).size(), 1023U);
    EXPECT_FALSE(client->Take(StatisticEvent, 0x25));
  }
}

TEST_F(EmdRouting, AnOverlongMessageOrNotReadingCostsOnlyThatClient) {
  // Only the head of a message: event 28, subevent 24 and the little-endian length 01 04, which is
  // 0x0401 = 1025, one byte more than the 1024 allowed. The service must hang up without waiting
  // for a payload.
  first_.peer().Send(std::string{"\x28\x24\x01\x04", 4});
  EXPECT_TRUE(first_.peer().WaitForClose());

  EmdConnection deaf;
  // One round trip makes sure that the service has taken this client on. From here on it reads
  // nothing.
  Echo(deaf, {});
  // The indications pile up for the deaf client until the service gives it up. How much the system
  // buffers is not known beforehand, so the loop allows 500 rounds of 100 messages, about 51 MB.
  for (int round = 0; !service_.Printed("the peer does not read"); ++round) {
    ASSERT_LT(round, 500);
    for (int i = 0; i < 100; ++i) SendEmdIndication(EMD_FROM_TRACE, TraceEvent, 0x22, Bytes(1024));
    // The second client has to read every batch, or it would fall behind just like the deaf one.
    for (int i = 0; i < 100; ++i) second_.Await(TraceEvent, 0x22);
  }
  EXPECT_EQ(Echo(second_, {3}), Bytes{3});
}

TEST_F(EmdRouting, EachClientHasAnOriginOfItsOwnWithoutUnsetBytes) {
  Neighbour& management = Script(RFP_MANAGEMENT_PROCESS_ID, Reach::kExternal);
  // Returns the origin as the receiving process sees it, or a default one if no request arrives.
  const auto origin_of = [&](EmdConnection& client) {
    client.Send(RfpManagementEvent, 0x20);
    const Signal request = management.Await(APP_EMD_PRIMITIVE, EMD_TO_RFP_MANAGEMENT);
    return request ? GetOrigin(request) : EmdOrigin{};
  };
  const EmdOrigin first = origin_of(first_);
  EXPECT_EQ(first.process, APP_EMD_PROCESS_ID);
  EXPECT_EQ(first.shelf, 1);
  // Numbers go round past the byte's values while the first client stays.
  for (int i = 0; i < 300; ++i) {
    EmdConnection passing;
    const EmdOrigin origin = origin_of(passing);
    // The port is left out of this check and compared with the first client's below, since a
    // number still in use must not be given out a second time.
    for (const uint8_t byte : {origin.process, origin.shelf, origin.card_type, origin.card})
      ASSERT_NE(byte, 0xFF);
    ASSERT_NE(origin.port, first.port);
  }
}

TEST_F(EmdRouting, TheConsoleHearsThatAClientThatTypedAtItHasGone) {
  Neighbour& console = Script(CMD_MODE_PROCESS_ID, Reach::kExternal);
  EmdOrigin typed;
  {
    // The inner block ends the connection: the destructor of user is what makes the service report
    // the source as gone.
    EmdConnection user;
    user.Send(CommandmodeEvent, 0x20, wire::Writer{}.text("d\r\n").view());
    const Signal line = console.Await(CMD_MODE_PRIMITIVE, CMD_MODE_LINE_ind);
    ASSERT_TRUE(line);
    typed = GetOrigin(line);
  }
  const Signal gone = console.Await(CMD_MODE_PRIMITIVE, CMD_MODE_SOURCE_GONE_ind);
  ASSERT_TRUE(gone);
  EXPECT_EQ(GetOrigin(gone), typed);

  {
    EmdConnection other;
    // Without this exchange the client could leave before the service had noticed it, and the
    // check would prove nothing. The echo on first_ afterwards gives the service an occasion to
    // deal with the departure.
    Echo(other, {});
  }
  Echo(first_, {});
  EXPECT_TRUE(console.received().empty()) << "for a client that never typed at the console";
}

TEST_F(EmdRouting, TheMasterHandsetDialogueAsksTheSystemOptionsProcess) {
  Neighbour& options = Script(SYSTEM_OPTION_PROCESS_ID, Reach::kExternal);
  Script(APP_SS_PROCESS_ID, Reach::kExternal)
      .Send(NewEmdSignal(SystemOptionsEvent, 0x20, Bytes{'A'}), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE,
            EMD_FROM_MASTER_HANDSET);
  const Signal request = options.Await(APP_EMD_PRIMITIVE, EMD_TO_SYSTEM_OPTION);
  ASSERT_TRUE(request);
  // The message as it is passed on: event 24, subevent 20, length 01 00 and the single byte 41,
  // the letter A.
  EXPECT_EQ(wire::ToHex(request.payload()), "2420010041");
}

TEST_F(EmdRouting, TheSerialInterfaceIsAClientOnceItHasItsPassword) {
  Neighbour& serial = Script(SIO_PROCESS_ID, Reach::kExternal);
  // The order matters: the link is reported, the service asks for the password, and the interface
  // reports an active connection. Requests and indications are exchanged after that.
  serial.Send(NewSignal(), APP_EMD_PROCESS_ID, SIO_PRIMITIVE, SIO_LINK_STARTED_ind);
  EXPECT_TRUE(serial.Await<SioPasswordReq>());
  auto active = NewSignal<SioConnectionInd>();
  active->active = 1;
  serial.Send(std::move(active), APP_EMD_PROCESS_ID);

  serial.Send(NewEmdSignal(StatisticEvent, 0x24), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
  // An empty echo: event 28, subevent 25 and a length of 0. The indication below has the same form
  // with 21 and 38.
  EXPECT_EQ(wire::ToHex(serial.Await(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE).payload()), "28250000");
  SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, 0x38);
  EXPECT_EQ(wire::ToHex(serial.Await(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE).payload()), "21380000");
}

// The paging interface sends the pages of its terminal as messaging requests, and hears only of messaging.
TEST_F(EmdRouting, ThePagingInterfaceGetsTheAnswersToItsPagesAndTheMessagingIndications) {
  Neighbour& paging = Script(QIF_TAP_PROCESS_ID, Reach::kExternal);
  Neighbour& messaging = Script(APP_SS_PROCESS_ID, Reach::kExternal);
  Signal page = NewEmdSignal(MsfEvent, MSF_SETUP_req, wire::Writer{}.text("101").view());
  // The origin names the paging interface itself, and the answer finds its way back by it.
  SetOrigin(page, {.process = QIF_TAP_PROCESS_ID, .shelf = 1, .card_type = 0, .card = 0, .port = 1});
  paging.Send(std::move(page), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
  const Signal request = messaging.Await(APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
  ASSERT_TRUE(request);
  EXPECT_EQ(GetOrigin(request).process, QIF_TAP_PROCESS_ID);
  SendEmdAnswer(ReadEmdSignal(request).value(), EMD_FROM_APP_SS, MSF_CONNECT_cfm, Bytes{0});
  const Signal answer = paging.Await(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadEmdSignal(answer)->sub_event, MSF_CONNECT_cfm);
  EXPECT_FALSE(first_.Take(MsfEvent, MSF_CONNECT_cfm)) << "the answer is the paging interface's alone";

  // The trace goes out first, so if it were passed on it would be the next signal the paging
  // interface receives.
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, 0x22, wire::Writer{}.text("trace").view());
  SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, 0x38);
  const Signal indication = paging.Await(APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  ASSERT_TRUE(indication);
  EXPECT_EQ(ReadEmdSignal(indication)->event, MsfEvent) << "no trace for the paging interface";
  first_.Await(MsfEvent, 0x38);  // and the other clients
}

}  // namespace
}  // namespace test
