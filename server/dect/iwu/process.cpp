// The interworking unit's process: hands each primitive and each message of a handset to its service.
#include "proto/signal/bif.h"
#include "proto/signal/iwu_control.h"
#include "server/dect/ari.h"
#include "server/dect/dect.h"
#include "server/dect/hl_me/hl_me.h"
#include "server/dect/iwu/iwu.h"
#include "server/dect/iwu/services.h"

namespace dect {
namespace {

// The higher-layer capabilities of EN 300 175-5. Ciphering is never among them, whatever the setting.
constexpr uint16_t kAdpcmVoice = 0x8000;
constexpr uint16_t kBasicSpeech = 0x4000;
constexpr uint16_t kLocationRegistration = 0x0200;
constexpr uint16_t kSupplementaryServices = 0x0040;
constexpr uint16_t kConnectionlessMessages = 0x0020;
constexpr uint16_t kAccessRightsRequests = 0x0008;

constexpr uint16_t kAllTenCarriers = 0x03FF;

void SendRfConfig() {
  if (GetMyShelfNo() != kMasterShelf) return;
  auto request = NewSignal<CcfMeRfConfigReq>();
  request->higher_layer_capabilities = kAdpcmVoice | kBasicSpeech | kLocationRegistration |
                                       kSupplementaryServices | kConnectionlessMessages |
                                       (GetSubscriptionAllowed() ? kAccessRightsRequests : 0);
  request->carrier_mask = kAllTenCarriers;
  request->ari = GetSystemAri();
  SendSignal(std::move(request), HL_ME_PROCESS_ID, HL_ME_PRIMITIVE, HL_ME_RF_CONFIG_req);
}

void OnSubscriptionMode(const Signal& signal) {
  const auto* request = signal.As<IwuSubscriptionModeReq>();
  if (!request || request->capability != IwuSubscriptionModeReq::kAccessRightsCapability) return;
  SetSubscriptionAllowed(request->allowed);
  SendRfConfig();
}

void OnBlockCalls(const Signal& signal) {
  if (const auto* request = signal.As<IwuBlockCallsReq>()) SetCallsBlocked(request->blocked);
}

void OnJoin(const Signal& signal, void (*join)(Ppid, Ppid)) {
  if (const auto* request = signal.As<CcJoinReq>()) join(PmidToPpid(request->from), PmidToPpid(request->to));
}

void OnMute(const Signal& signal) {
  if (const auto* request = signal.As<CcMuteReq>()) MuteVoice(PmidToPpid(request->line), request->mute);
}

void OnLinkPrimitive(const Signal& signal, void (*service)(Link&, SubEvent, ByteView)) {
  Link& link = GetLink(PmidToPpid(GetPpAddress(signal.header())));
  service(link, signal.sub_event(), signal.payload());
  TendLink(link);
}

void OnIwuPrimitive(const Signal& signal) {
  // clang-format off
  switch (signal.sub_event()) {
    case CC_SETUP_prim ... CC_RELEASE_COM_prim: return OnLinkPrimitive(signal, OnCallPrimitive);
    case SS_SETUP_prim ... SS_RELEASE_prim:     return OnLinkPrimitive(signal, OnDialoguePrimitive);
    case CLMS_ALL_req ... CLMS_GROUP_req:       return OnBroadcastRequest(signal);
    case CC_PP_CONNECT_req:                     return OnJoin(signal, JoinHandsets);
    case CC_TSI_CONNECT_req:                    return OnJoin(signal, ListenIn);
    case CC_MUTE_req:                           return OnMute(signal);
    case IWU_SUBSCRIPTION_MODE_req:             return OnSubscriptionMode(signal);
    case IWU_BLOCK_CALLS_req:                   return OnBlockCalls(signal);
    case IWU_RF_CONFIG_req:                     return SendRfConfig();
    default:                                    return LogSignalError(signal, "Unknown sub event");
  }
  // clang-format on
}

}  // namespace

void OnMessage(const Peer& peer, uint8_t code, ByteView payload) {
  const ProcessScope scope{IWU_PROCESS_ID};
  Link* link = FindLink(peer.ppid);
  switch (code) {
    case air::kSubscribe: OnSubscribe(peer, payload); break;
    case air::kLocate: OnLocate(peer, payload); break;
    case air::kDetach: OnDetach(peer); break;
    case CC_SETUP_prim:
    case CC_INFO_prim:
    case CC_ALERTING_prim:
    case CC_CONNECT_prim:
    case CC_RELEASE_prim:
    case CC_RELEASE_COM_prim:
      if (link) OnCallMessage(*link, code, payload);
      break;
    case SS_SETUP_prim ... SS_RELEASE_prim:
      if (link) OnDialogueMessage(*link, code, payload);
      break;
    default: LogMessage(kLogInfo, "Unknown message 0x%02x from RFP %u", code, peer.mac.rfp);
  }
  ReleaseIfUnused(peer);
}

}  // namespace dect

void IwuSignalHandler(Signal signal) {
  using namespace dect;
  switch (signal.event()) {
    case INITIALIZE_EVENT: LoadSystemAri(); return LoadSubscriptionMode();
    case TERMINATE_EVENT: return ForgetLinks();
    case IWU_PRIMITIVE: return OnIwuPrimitive(signal);
    case LCE_PRIMITIVE: return OnLinkRequest(signal);
    case BIF_PRIMITIVE:
      if (signal.sub_event() == BIF_2G4_RADIO_ind) return ForwardSignal(std::move(signal), SCM_PROCESS_ID);
      [[fallthrough]];
    default: return LogSignalError(signal, "Unknown signal");
  }
}
