// The RFP process between scripted neighbours.
#include "proto/signal/rfp_process.h"

#include "lib/qsf/file.h"
#include "proto/signal/ccf.h"
#include "server/core/process_table.h"
#include "tests/support/process_test.h"

namespace test {
namespace {

// RFP_MANAGE and IWU are registered as the server's own processes, and the neighbours are scripts
// that keep what they are sent. A test calls Start() itself, since the shelf number can be passed
// there.
class RfpProcess : public ProcessTest {
 protected:
  RfpProcess() {
    WriteFile("/bp_data/sysinfo/ari", "10022150530\n");
    RegisterServerProcesses({IWU_PROCESS_ID, RFP_MANAGE_PROCESS_ID});
    for (const ProcessId id : {BIF_PROCESS_ID, BIP_PROCESS_ID, SCM_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID,
                               HL_ME_PROCESS_ID, IF_MULTILINK_PROCESS_ID})
      Script(id);
  }

  // The payload must be valid hex, as the result of FromHex is used unchecked. The script of the
  // sender does the sending, BIF unless another is named.
  void Send(Event event, SubEvent sub_event, std::string_view hex, ProcessId from = BIF_PROCESS_ID) {
    Script(from).Send(NewSignal(*wire::FromHex(hex)), RFP_MANAGE_PROCESS_ID, event, sub_event);
  }

  // All that has been sent since, as "process@shelf event/subevent payload".
  std::string Sent() {
    // Ordered by the list of processes below, and by arrival only within each. Taking the signals
    // empties the scripts, so each is reported once.
    std::string all;
    for (const ProcessId id : {BIF_PROCESS_ID, BIP_PROCESS_ID, SCM_PROCESS_ID, RFP_MANAGEMENT_PROCESS_ID,
                               HL_ME_PROCESS_ID, IF_MULTILINK_PROCESS_ID}) {
      for (Signal& signal : std::exchange(Script(id).received(), {})) {
        const bool wrapped = signal.event() == LINK_WRAPPER_EVENT;
        // A wrapped signal is replaced by the one inside it, so the process printed is the final
        // destination and the shelf follows it. Thus 39/7 with 014104 appears as "23@6 39/7
        // 4104;".
        if (wrapped) signal = Signal::FromBytes(signal.payload());
        all += std::to_string(signal.header().DstProcessId) +
               (wrapped ? "@" + std::to_string(signal.header().DstShelfNo) : "") + " " +
               std::to_string(signal.event()) + "/" + std::to_string(signal.sub_event()) + " " +
               wire::ToHex(signal.payload()) + ";";
      }
    }
    return all;
  }
};

TEST_F(RfpProcess, RoutesAndAnswers) {
  // One process takes all the cases in turn, so their order counts: 39/1 tells 0010123456 in the
  // first and 0018123456 in the last. An empty string means that no neighbour hears of it. A
  // leading 0200 is number 512, which 84/7 drops and 27/2 sends to 67 instead.
  const struct {
    Event event;
    SubEvent sub_event;
    const char* payload;
    const char* sent;
  } cases[] = {
      {39, 0, "", "23 39/1 0010123456;"},
      {39, 2, "0000050007", "43 45/49 0000050007;"},
      {39, 83, "0000050001", "43 45/56 0000050001;"},
      {39, 12, "0005", "68 45/54 0005;"},
      {39, 7, "014104", "23@6 39/7 4104;"},
      {39, 15, "000533", "23 39/16 00053300;"},
      {39, 20, "0005", ""},
      {45, 66, "00410000", "23@2 39/18 00410000;"},
      {84, 7, "00050000", "23 84/7 00050000;"},
      {84, 7, "02000000", ""},
      {84, 2, "ffff", "23@0 84/2 ffff;"},
      {84, 6, "", "23@0 84/6 ;"},
      {84, 5, "0005", ""},
      {27, 0, "00050100", "23 27/0 00050100;"},
      {27, 2, "00050100", ""},
      {27, 2, "02000100", "67 27/2 02000100;"},
      {27, 12, "0000", "23 27/12 0000;67 27/12 0000;"},
      {23, 24, "0000010000", "23 23/24 0000010000;67 23/24 0000010000;"},
      {39, 8, "", "23 39/1 0018123456;23 39/8 ;43 39/8 ;"},
  };
  Start();
  // Drops what was sent during the start, which would otherwise be counted with the first case.
  Sent();
  for (const auto& [event, sub_event, payload, sent] : cases) {
    Send(event, sub_event, payload);
    EXPECT_EQ(Sent(), sent) << int{event} << "/" << int{sub_event};
  }
}

// Started as shelf 3, the process wraps all three for shelf 1 instead of delivering them locally.
// The status goes out as 45/54, the other two keep their event and payload.
TEST_F(RfpProcess, AFurtherShelfRelaysToTheMaster) {
  Start(3);
  Sent();
  Send(CCF_PRIMITIVE, CCF_CO_DATA_ind, "00aa");
  Send(HL_ME_PRIMITIVE, HL_ME_RFP_LINK_DOWN, "00800000");
  Send(BIF_PRIMITIVE, BIF_UPDATE_STATUS_ind, "0080");
  EXPECT_EQ(Sent(), "5@1 23/6 00aa;10@1 26/81 00800000;68@1 45/54 0080;");
}

TEST_F(RfpProcess, KeepsTheWiredConfigurationOverARestart) {
  Start();
  Neighbour& management = Script(RFP_MANAGEMENT_PROCESS_ID);
  auto write = NewSignal<WriteWiredRfpConfigReq>();
  write->config = {.rfp = 5, .setting = 1};
  write->config.description = "Hall";
  // Comes back in the confirmation, by which the asker can tell its answer.
  write->header.OrgSrcPortNumber = 7;
  management.Send(std::move(write), RFP_MANAGE_PROCESS_ID);
  auto written = management.Take<WriteWiredRfpConfigCfm>();
  EXPECT_EQ(written->result, 0);
  EXPECT_EQ(written->header.OrgSrcPortNumber, 7);

  // Starts the process over, so the description read below must have been stored outside its
  // running state.
  Send(INITIALIZE_EVENT, 0, "");
  // A request holds the number in two octets and then the type: 00050400 is number 5, type 4.
  // Number 6 was not written and gets a default description.
  for (const auto& [request, description] : {std::pair{"00050400", "Hall"}, {"00060400", "RFP number 6"}}) {
    Send(RFP_MANAGEMENT_PRIMITIVE, RFP_READ_CONFIG_req, request, SCM_PROCESS_ID);
    auto read = Script(SCM_PROCESS_ID).Take<ReadWiredRfpConfigCfm>();
    EXPECT_EQ(read->config.description.view(), description);
    EXPECT_EQ(read->type, 4);
  }
  // 0x0200 is 512, beyond the range, so the request is logged.
  Send(RFP_MANAGEMENT_PRIMITIVE, RFP_READ_CONFIG_req, "02000000");
  EXPECT_TRUE(Logged("RFPNo to large (512)"));
}

}  // namespace
}  // namespace test
