// The process of the higher-layer management entity, and what it knows of the base stations.
#include "server/db/db.h"
#include "server/dect/dect.h"
#include "server/dect/hl_me/state.h"
#include "server/dect/lc.h"
#include "server/rfp/wired.h"

namespace dect {
namespace {

HlMeState state;

void OnRfpLinkUp(const Signal& signal) {
  if (const auto* up = signal.As<HlMeRfpLinkUp>()) state.rfp_addresses[up->rfp] = {up->peer, up->subnet};
}

void OnRfpLinkDown(const Signal& signal) {
  const auto* down = signal.As<HlMeRfpLinkDown>();
  if (!down || down->rfp >= kRfpCount) return;
  LoseConnectionsOf(down->rfp);
  state.rfp_addresses.erase(down->rfp);
  if (down->rfp >= kWiredRfpCount) HandleLineRfpStateChange(0, down->rfp, kRfpDown);
}

void OnRfConfigReq(const Signal& signal) {
  SendSignal(signal.Clone(), RFP_MANAGE_PROCESS_ID, CCF_LLME_PRIMITIVE, CCF_ME_RF_CONFIG_req);
}

void Ignore(const Signal&) {}

struct Row {
  Event event;
  SubEvent sub_event;
  void (*handle)(const Signal&);
};

// clang-format off
constexpr Row kRows[] = {
    {HL_ME_PRIMITIVE,                 HL_ME_RFP_LINK_UP,           OnRfpLinkUp},
    {HL_ME_PRIMITIVE,                 HL_ME_RFP_LINK_DOWN,         OnRfpLinkDown},
    {HL_ME_PRIMITIVE,                 HL_ME_RF_CONFIG_req,         OnRfConfigReq},
    {HL_ME_PRIMITIVE,                 HL_ME_RESOURCE_ALLOCATE_req, OnResourceAllocateReq},
    {CCF_LLME_PRIMITIVE,              CCF_ME_UPLANE_cfm,           OnUplaneCfm},
    {CCF_LLME_PRIMITIVE,              CCF_ME_UPLANE_CONNECT_cfm,   OnUplaneConnectCfm},
    {CCF_LLME_PRIMITIVE,              CCF_ME_UPLANE_RTP_DATA_cfm,  Ignore},  // only a handover would ask
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_ALLOCATE_cfm,             OnAllocateCfm},
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_NEW_cfm,          OnSessionNewCfm},
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_CONFIG_cfm,               Ignore},
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_COMPLETE_cfm,             OnCompleteCfm},
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_RELEASE_req,              OnReleaseCopy},
    {MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_CHANNEL_LOST_ind,         OnChannelLost},
};
// clang-format on

}  // namespace

HlMeState& hl_me() { return state; }

void ReportPpFound(Ppid ppid, RfpNo rfp) {
  const Ppid line = db_get_line_PPID(ppid);
  if (!db_is_SIP_PPID(line)) return;
  const ProcessScope scope{HL_ME_PROCESS_ID};
  auto ind = NewSignal<HlMePpFoundInd>();
  SetPpAddress(ind->header, PpidToPmid(line));
  ind->ppid = line;
  if (const auto found = state.rfp_addresses.find(rfp); found != state.rfp_addresses.end())
    ind->addresses = found->second;
  SendSignal(std::move(ind), PROTOCOL_HANDLER_PROCESS_ID);
}

}  // namespace dect

void HlMeSignalHandler(Signal signal) {
  if (signal.event() == INITIALIZE_EVENT || signal.event() == TERMINATE_EVENT) {
    dect::state = {};
    return;
  }
  for (const auto& row : dect::kRows) {
    if (row.event == signal.event() && row.sub_event == signal.sub_event()) return row.handle(signal);
  }
  LogSignalError(signal, "Unknown signal");
}
