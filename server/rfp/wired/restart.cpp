// Restarts of wired RFPs, which the RFP process passes to the link server of the RFP's shelf.
#include "proto/signal/wired_rfp.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"

int SendRfpResetReq(RfpNo rfp) {
  if (rfp >= kWiredRfpCount && rfp != kAllRfps) return kRfpRestartNoSuchRfp;
  auto request = NewSignal<RfpRestartReq>();
  request->rfp = rfp;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
  return kRfpRestartSent;
}

int RebootRfp(RfpNo rfp) {
  if (rfp < kWiredRfpCount && GetLineRfpTable()[rfp].state == kRfpDown) return kRfpRestartRfpDown;
  if (rfp == kAllRfps) TracePrint(0, " ", "Reboot of all RFPs\n");
  return SendRfpResetReq(rfp);
}
