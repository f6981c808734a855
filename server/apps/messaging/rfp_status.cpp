// Which base station last carried each handset, as HL_ME reports it, and the trace of a dialogue's handovers.
#include "server/apps/messaging/rfp_status.h"

#include <array>

#include "lib/wire/writer.h"
#include "proto/signal/pp_rfp_status.h"
#include "server/apps/messaging/instance.h"
#include "server/core/trace.h"

namespace app_ss {
namespace {

constexpr uint16_t kReleasedMark = 0x8000;

std::array<uint16_t, kMaxPpid + 1>& rfp_table() {
  static std::array<uint16_t, kMaxPpid + 1> table{};
  return table;
}

}  // namespace

void OnPpRfpStatus(const Signal& signal) {
  if (signal.sub_event() != HL_ME_PP_RFP_STATUS_ind) {
    LogSignalError(signal, "Unexpected HL_ME_PRIMITIVE subevent: %x ", signal.sub_event());
    return;
  }
  const auto* ind = signal.As<HlMePpRfpStatusInd>();
  if (!ind) return;
  const Pmid address = GetPpAddress(signal.header());
  const Ppid ppid = GetPpidFromPmid(address);
  const RfpNo rfp = ind->old_rfp;
  if (ppid <= kMaxPpid && rfp <= kRfpCount) rfp_table()[ppid] = rfp;
  SsInstance* instance = FindSsInstance(address);
  if (!instance) return;
  instance->rfp_no = rfp;
  wire::Writer data;
  switch (ind->status) {
    case PpRfpStatus::kHandoverCompleted:
      SendPpCallActionInd(CallAction::kHandoverCompleted, ppid, data.le16(ind->new_rfp).le16(rfp).view());
      break;
    case PpRfpStatus::kConnected:
      SendPpCallActionInd(CallAction::kConnectedOnRfp, ppid, data.le16(rfp).view());
      break;
    case PpRfpStatus::kHandoverCancelled:
      SendPpCallActionInd(CallAction::kHandoverCancelled, ppid, data.le16(ind->new_rfp).le16(rfp).view());
      break;
    default: break;
  }
}

void NoteSsReleased(Ppid ppid) {
  if (ppid <= kMaxPpid) rfp_table()[ppid] |= kReleasedMark;
}

uint16_t LastRfpOf(Ppid ppid) { return ppid <= kMaxPpid ? rfp_table()[ppid] : 0; }

}  // namespace app_ss
