// The RFP process: routes between the stack and the link servers of the base stations, and answers what the
// wired ones ask. Every shelf has one, but only the master's has a stack above it.
#include "lib/qsf/qsf.h"
#include "proto/signal/rfp_process.h"
#include "server/admin/admin.h"
#include "server/core/identity.h"
#include "server/core/qif/forwarders.h"
#include "server/core/trace.h"
#include "server/dect/ari.h"
#include "server/dect/dect.h"
#include "server/dect/lc.h"
#include "server/dect/rfp_process/wired_config.h"

namespace dect {
namespace {

constexpr std::chrono::milliseconds kMultiframeTime = 160ms;
constexpr uint32_t kMultiframeMask = 0xFFFFFF;
constexpr uint8_t kConfigItemSetting = 1;

void ToLinkServer(uint8_t shelf, Signal&& signal, Event event, SubEvent sub_event) {
  signal.header().DstShelfNo = shelf;
  SendSignal(std::move(signal), BIF_PROCESS_ID, event, sub_event);
}

void ToWiredRfp(RfpNo rfp, Signal&& signal, Event event, SubEvent sub_event) {
  if (rfp < kWiredRfpCount) ToLinkServer(rfp / kRfpPortsPerShelf + 1, std::move(signal), event, sub_event);
}

template <SignalLayout T>
void ToWiredRfp(RfpNo rfp, SignalOf<T>&& signal) {
  ToWiredRfp(rfp, std::move(signal), T::kEvent, T::kSubEvent);
}

void ToAllRfps(Signal signal) {
  core::SendToEveryShelf(signal, BIF_PROCESS_ID, signal.event(), signal.sub_event());
  ForwardSignal(std::move(signal), BIP_PROCESS_ID);
}

void ToRfp(RfpNo rfp, Signal signal) {
  if (rfp < kWiredRfpCount) return ToWiredRfp(rfp, std::move(signal), signal.event(), signal.sub_event());
  if (rfp < kRfpCount) ForwardSignal(std::move(signal), BIP_PROCESS_ID);
}

void ToMaster(Signal signal, ProcessId process) {
  signal.header().DstShelfNo = kMasterShelf;
  ForwardSignal(std::move(signal), process);
}

void OnMacPrimitive(Signal signal) {
  const RfpNo rfp = MacAddress::FromWord(signal.header().Address).rfp;
  switch (signal.sub_event()) {
    case CCF_PAGE_req:
    case CCF_LONGBROADCAST_req: return ToAllRfps(std::move(signal));
    case CCF_CON_res:
    case CCF_CO_DATA_req:
    case CCF_DIS_req:
    case CCF_ENC_KEY_req: return ToRfp(rfp, std::move(signal));
    default: return ToMaster(std::move(signal), LC_PROCESS_ID);
  }
}

void OnLlmePrimitive(Signal signal) {
  if (signal.sub_event() == CCF_ME_RF_CONFIG_req) return ToAllRfps(std::move(signal));
  if (signal.sub_event() >= CCF_ME_UPLANE_RTP_DATA_cfm) return ToMaster(std::move(signal), HL_ME_PROCESS_ID);
  const auto* request = signal.As<RfpNumbered>();
  if (!request) return;
  const RfpNo rfp = request->rfp;
  if (rfp >= kWiredRfpCount || signal.sub_event() == CCF_ME_UPLANE_req) ToRfp(rfp, std::move(signal));
}

SignalOf<BifSystemIdentityCfm> SystemIdentity() {
  auto cfm = NewSignal<BifSystemIdentityCfm>();
  wire::CopyBytes(GetSystemAri(), cfm->identity);
  return cfm;
}

void On2G4Radio() {
  MarkAriFor2G4();
  core::SendToEveryShelf(SystemIdentity(), BIF_PROCESS_ID, BIF_PRIMITIVE, BIF_SYSTEM_IDENTITY_cfm);
  core::SendToEveryShelf(NewSignal(), BIF_PROCESS_ID, BIF_PRIMITIVE, BIF_2G4_RADIO_ind);
  SendSignal(NewSignal(), IWU_PROCESS_ID, BIF_PRIMITIVE, BIF_2G4_RADIO_ind);
  TracePrint(2, " ", "2G4 RFP detected, ARI WILL BE CHANGED!!!!\n");
}

void PassIndication(const Signal& signal) {
  const auto* request = signal.As<RfpLedReq>();
  if (!request) return;
  auto indication = NewSignal<BifIndicationReq>();
  indication->rfp = static_cast<uint8_t>(request->rfp);
  indication->value = request->state;
  ToWiredRfp(request->rfp, std::move(indication));
}

// Without the backplane's count, the clock gives one that is as good for all base stations.
void AnswerMultiframe(const Signal& signal) {
  const auto* request = signal.As<RfpNumbered>();
  if (!request) return;
  const auto backplane = GetHousekeepingData();
  auto cfm = NewSignal<BifMultiframeCfm>();
  cfm->rfp = request->rfp;
  cfm->multiframe = (backplane ? backplane->multiframe : GetClock() / kMultiframeTime) & kMultiframeMask;
  ToWiredRfp(request->rfp, std::move(cfm));
}

void AnswerDummyBearer(const Signal& signal) {
  const auto* ind = signal.As<RfpValue>();
  if (!ind) return;
  auto res = NewSignal<BifDummyBearerRes>();
  res->rfp = ind->rfp;
  res->report = ind->value;
  ToWiredRfp(ind->rfp, std::move(res));
}

void AnswerConfig(const Signal& signal) {
  const auto* ind = signal.As<RfpNumbered>();
  const auto setting = ind ? WiredRfpSetting(ind->rfp) : std::nullopt;
  if (!setting) return;
  const Octets<2> item{kConfigItemSetting, *setting};
  auto res = NewSignal<BifConfigRes>(item);
  res->rfp = ind->rfp;
  res->length = item.size();
  ToWiredRfp(ind->rfp, std::move(res));
}

void EndConnections(const Signal& signal) {
  const auto* event = signal.As<BifPortEvent>();
  if (event && event->rfp < kWiredRfpCount) LoseConnectionsOf(event->rfp);
}

struct Relay {
  SubEvent from;
  ProcessId to;
  SubEvent as;
};

// clang-format off
constexpr Relay kRelays[] = {
    {BIF_RFP_UP_ind,           SCM_PROCESS_ID,            RFP_UP_ind},
    {BIF_RFP_DOWN_ind,         SCM_PROCESS_ID,            RFP_DOWN_ind},
    {BIF_DEBUG_TEXT_ind,       SCM_PROCESS_ID,            DBG_TXT},
    {BIF_SECOND_HALF_ind,      SCM_PROCESS_ID,            RFP_SECOND_HALF_ind},
    {BIF_INFO_ind,             SCM_PROCESS_ID,            CCF_ME_INFO_ind},
    {BIF_SYNC_ERROR_ind,       SCM_PROCESS_ID,            RFP_SYNC_ERROR_ind},
    {BIF_SYNC_RESET_ind,       SCM_PROCESS_ID,            RFP_SYNC_RESET_ind},
    {BIF_FRAME_RESET_ind,      SCM_PROCESS_ID,            RFP_FRAME_RESET_ind},
    {BIF_RETRANSMIT_RESET_ind, SCM_PROCESS_ID,            RFP_RETRANSMIT_RESET_ind},
    {BIF_DATA_ERRORS_ind,      SCM_PROCESS_ID,            RFP_DATA_ERRORS_ind},
    {BIF_UPDATE_STATUS_ind,    RFP_MANAGEMENT_PROCESS_ID, RFP_UPDATE_STATUS_ind},
    {BIF_L2_STATISTICS_ind,    RFP_MANAGEMENT_PROCESS_ID, RFP_L2_STATISTICS_ind},
};
// clang-format on

void RelayEvent(Signal signal) {
  for (const Relay& relay : kRelays) {
    if (relay.from != signal.sub_event()) continue;
    signal.header().DstShelfNo = kMasterShelf;
    return SendSignal(std::move(signal), relay.to, RFP_MANAGE_PRIMITIVE, relay.as);
  }
  LogSignalError(signal, "Unknown sub event");
}

void OnBifPrimitive(Signal signal) {
  // clang-format off
  switch (signal.sub_event()) {
    case BIF_SYSTEM_IDENTITY_req: return SendSignal(SystemIdentity(), BIF_PROCESS_ID);
    case BIF_LED_req:             return PassIndication(signal);
    case BIF_2G4_RADIO_ind:       return On2G4Radio();
    case BIF_MULTIFRAME_req:      return AnswerMultiframe(signal);
    case BIF_DUMMY_BEARER_ind:    return AnswerDummyBearer(signal);
    case BIF_CONFIG_ind:          return AnswerConfig(signal);
    case BIF_RFP_DOWN_ind:
    case BIF_DATA_ERRORS_ind:     EndConnections(signal); [[fallthrough]];
    default:                      return RelayEvent(std::move(signal));
  }
  // clang-format on
}

void PassToWiredRfp(Signal signal, Event event, SubEvent sub_event) {
  const auto* request = signal.As<RfpNumbered>();
  if (request) ToWiredRfp(request->rfp, std::move(signal), event, sub_event);
}

void OnManagementRequest(Signal signal) {
  const SubEvent request = signal.sub_event();
  switch (request) {
    case RFP_WRITE_CONFIG_req: return OnWriteWiredRfpConfigReq(signal);
    case RFP_READ_CONFIG_req: return OnReadWiredRfpConfigReq(signal);
    case RFP_L2_STATISTIC_RESET_req:
      return ToLinkServer(kAllShelves, std::move(signal), RFP_MANAGEMENT_PRIMITIVE, request);
    case RFP_RESTART_req:
      if (const auto* restart = signal.As<RfpNumbered>(); restart && restart->rfp == kAllRfps)
        return ToLinkServer(kAllShelves, std::move(signal), RFP_MANAGEMENT_PRIMITIVE, request);
      [[fallthrough]];
    case RFP_NVM_WRITE_req:
    case RFP_NVM_READ_req:
    case RFP_RSSI_TABEL_req:
    case RFP_UPDATE_req:
    case RFP_DISABLE_req:
    case RFP_ENABLE_req: return PassToWiredRfp(std::move(signal), RFP_MANAGEMENT_PRIMITIVE, request);
    default: return;
  }
}

}  // namespace
}  // namespace dect

void RfpProcessSignalHandler(Signal signal) {
  using namespace dect;
  switch (signal.event()) {
    case INITIALIZE_EVENT: return LoadWiredRfpConfigs();
    case TERMINATE_EVENT: return;
    case CCF_PRIMITIVE: return OnMacPrimitive(std::move(signal));
    case CCF_LLME_PRIMITIVE: return OnLlmePrimitive(std::move(signal));
    case HL_ME_PRIMITIVE: return ToMaster(std::move(signal), HL_ME_PROCESS_ID);
    case BIF_PRIMITIVE: return OnBifPrimitive(std::move(signal));
    case RFP_MANAGEMENT_PRIMITIVE: return OnManagementRequest(std::move(signal));
    case RFP_MANAGE_PRIMITIVE:
      if (signal.sub_event() == RFP_SECOND_HALF_res)
        return PassToWiredRfp(std::move(signal), BIF_PRIMITIVE, BIF_SECOND_HALF_res);
      [[fallthrough]];
    default: return LogSignalError(signal, "Unknown signal");
  }
}
