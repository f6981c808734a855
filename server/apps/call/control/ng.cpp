// Second calls, hold, transfer and conference: what the SIP side says about them, on its way to the handset.
#include "server/apps/call/control/handlers.h"

namespace app_cc {

constexpr uint8_t kNgAccepted = 0x80;

void ng_setup_req_connected_intf(const Signal& signal, Call& call) {
  if (const auto* setup = signal.As<PbxNgSetupReq>()) SendNgSetupToPp(call, *setup);
}

void ng_release_req_connected_intf(const Signal& signal, Call& call) {
  if (const auto* release = signal.As<PbxNgReleaseReq>())
    SendNgInfoToPp(call, PBX_NG_RELEASE_req, Octets<2>{static_cast<uint8_t>(release->other_call), 0});
}

void ng_status_req_connected_intf(const Signal& signal, Call& call) {
  if (const auto* status = signal.As<PbxNgStatusReq>()) SendNgStatusToPp(call, *status);
}

// The result of a hold, a transfer, a swap or a join.
void ng_res_connected_intf(const Signal& signal, Call& call) {
  if (const auto* result = signal.As<PbxNgValue>())
    SendNgInfoToPp(call, signal.sub_event(), Octets<1>{result->value ? kNgAccepted : uint8_t{0}});
}

}  // namespace app_cc
