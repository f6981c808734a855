// The administration's processes, with a shelf link that hands this shelf's share of its traffic back.
#pragma once

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"
#include "server/admin/admin.h"
#include "server/core/process_table.h"
#include "tests/support/emd_client.h"
#include "tests/support/sandbox.h"

namespace test {

class AdminTest : public ProcessTest {
 protected:
  AdminTest() {
    SetQifScmStartEnabled(false);
    RegisterServerProcesses({SCM_PROCESS_ID, SYSTEM_OPTION_PROCESS_ID, DIST_PROCESS_ID});
    link_.On(LINK_WRAPPER_EVENT, kUnset, [this](Signal wrapper) {
      Signal carried = Signal::FromBytes(wrapper.payload());
      if (carried.header().DstShelfNo == kAllShelves) DeliverSignal(carried.Clone());
      to_other_shelves_.push_back(std::move(carried));
    });
  }

  void ReportPosition(uint8_t shelf, bool last, uint8_t from_shelf = kUnknownShelf) {
    auto ind = NewSignal<LinkPosition>();
    ind->header.OrgSrcShelfNo = from_shelf;
    ind->shelf = shelf;
    ind->last_in_link = last;
    link_.Send(std::move(ind), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
  }

  void StartAsOnlyShelf() {
    Start();
    ReportPosition(kMasterShelf, true);
  }

  static CardRecord Card(CardType type, uint8_t slot, uint8_t port = 0) {
    CardRecord card{.type = type, .present = 1, .variant = kFullCard, .slot = slot, .shelf = kMasterShelf};
    card.minor = type == WN04 ? (slot - 1) * kPortsPerRfpCard + port : 0;
    card.serial = "12345678abcdefgh";
    card.pcs = "pcs05a_";
    card.device_path = "/dev/card";
    return card;
  }

  void Report(const CardRecord& card, CardAction action = kCardAdded) {
    auto report = NewSignal<CardReport>();
    report->action = action;
    report->card = card;
    report->shelf.software_pcs = "pcs16a_";
    report->shelf.ari = "10012345670";
    Script(QAP_IF_SCM_PROCESS_ID).Send(std::move(report), SCM_PROCESS_ID, SCM_PRIMITIVE, CARD_REPORT_ind);
  }

  static void InterfaceReady(Neighbour& forwarder, Event event, uint8_t slot) {
    Signal ind = NewSignal();
    ind.header().OrgSrcCardNo = slot;
    forwarder.Send(std::move(ind), SCM_PROCESS_ID, event, CARD_INTERFACE_READY_ind);
  }

  void SendOption(EmdSubEvent request, ByteView payload = {}) {
    emd_.Send(SYSTEM_OPTION_PROCESS_ID, EMD_TO_SYSTEM_OPTION, SystemOptionsEvent, request, payload);
  }

  Bytes AskOption(EmdSubEvent request, ByteView payload = {}) {
    return emd_.Ask(SYSTEM_OPTION_PROCESS_ID, EMD_TO_SYSTEM_OPTION, SystemOptionsEvent, request, payload);
  }

  // The next such answer, also when it takes another program to produce it.
  Bytes AwaitOption(EmdSubEvent answer) {
    std::optional<Bytes> payload;
    EXPECT_TRUE(RunUntil([&] { return (payload = emd_.Take(SystemOptionsEvent, answer)).has_value(); }));
    return payload.value_or(Bytes{});
  }

  Neighbour& link_ = Script(IF_MULTILINK_PROCESS_ID);
  SignalQueue to_other_shelves_;
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
};

}  // namespace test
