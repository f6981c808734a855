// A wired base station together with its link server, played at the RFP process's door.
#pragma once

#include "proto/signal/ccf.h"
#include "tests/support/dect_system.h"

namespace test {

// Plays a wired base station behind the link server's signal interface. CCF requests that arrive
// at the link server become calls on the radio model, with the connection taken from the mcei of
// the address word. What the model indicates travels the other way, as a signal to the RFP
// management process that is sent in the BIF process's scope.
class WiredBase : public radio::BaseStation {
 public:
  static constexpr RfpNo kRfp = 9;

  explicit WiredBase(Neighbour& link_server) : BaseStation(8) {
    const auto on = [&](SubEvent primitive, std::function<void(uint8_t, ByteView)> act) {
      link_server.On(CCF_PRIMITIVE, primitive, [act](Signal request) {
        act(MacAddress::FromWord(request.header().Address).mcei, request.payload());
      });
    };
    on(CCF_CON_res, [this](uint8_t mcei, ByteView data) { ConnectResponse(mcei, data); });
    on(CCF_DIS_req, [this](uint8_t mcei, ByteView) { Release(mcei); });
    on(CCF_PAGE_req, [this](uint8_t, ByteView data) { Page(data); });
    on(CCF_LONGBROADCAST_req, [this](uint8_t, ByteView data) { LongBroadcast(data.subspan(1)); });
    on(CCF_CO_DATA_req, [this](uint8_t mcei, ByteView unit) {
      EXPECT_LE(unit.size(), 28u);
      // While stalled is set, a unit is dropped here and not kept for later.
      if (!stalled) Transmit(mcei, unit);
    });
    SetUp(true);
  }

  static void Inject(SubEvent primitive, MacAddress mac, ByteView data) {
    const ProcessScope scope{BIF_PROCESS_ID};
    Signal ind = NewSignal(data);
    ind.header().Address = mac.word();
    SendSignal(std::move(ind), RFP_MANAGE_PROCESS_ID, CCF_PRIMITIVE, primitive);
  }

  bool stalled = false;

 private:
  void Indicate(Indication indication, uint8_t connection, ByteView data) override {
    // Indexed by the value of the Indication, so the order must follow that enum.
    constexpr SubEvent kPrimitives[] = {CCF_CON_ind, CCF_CO_DATA_ind, CCF_CO_DTR_ind, CCF_DIS_ind};
    Inject(kPrimitives[static_cast<int>(indication)], {kRfp, connection}, data);
  }
};

}  // namespace test
