// The SIP process: its start, its end, and which handler each signal goes to.

#include "lib/qsf/log.h"
#include "lib/wire/reader.h"
#include "proto/signal/app_cc.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/dist.h"
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/iwu.h"
#include "proto/signal/media_resource.h"
#include "server/core/text.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sip/lookup.h"
#include "server/sip/service_codes.h"
#include "server/sip/sip.h"
#include "server/sip/transaction/transaction.h"
#include "server/sip/transport/trace.h"
#include "server/sip/users.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

// Start sets it and Stop clears it as its last step. While it is false, SipSignalHandler drops
// everything but INITIALIZE_EVENT; while it is true, a further INITIALIZE_EVENT does nothing.
bool running = false;
std::optional<bool> pin_auth;  // nothing before the first DHCP result

void SipDhcpInformCallback() {
  const bool enabled = Config().lync_mode && !dhcp_cert_prov_url().empty();
  // The exchange stores the new state and yields the old one. An empty optional differs from both
  // true and false, so the first result is logged whatever it is, later ones only on a change:
  // false, false, true logs twice.
  if (std::exchange(pin_auth, enabled) != enabled) {
    LogMessage(kLogInfo, enabled ? "Received CertProvUrl from DCHP, enabling PIN auth"
                                 : "No CertProvUrl received from DCHP, disabling PIN auth");
  }
  // Sent on every call, changed or not; only the log above is held to changes.
  auto ind = NewSignal<PinSignInInd>();
  ind->enabled = enabled;
  SendSignal(std::move(ind), USER_DEVICE_BINDING_PROCESS_ID);
}

// SipConfigInit comes first because the steps below read Config() to decide about the key reserve
// and DHCP.
void Start() {
  running = true;
  SipConfigInit();
  SipTransactionInit();
  cert_init();
  // Only Lync mode's PIN sign-in and its registrars' TLS-DSK challenges ask for keys.
  if (Config().lync_mode) cert_keep_reserve();
  // In other configurations the callback is not registered here, and pin_auth stays empty.
  if (Config().lync_mode && !Config().lync_trusted) dhcp_init(SipDhcpInformCallback);
}

// Runs inside the handling of TERMINATE_EVENT. dhcp_shutdown is called even when the configuration
// made Start skip dhcp_init.
void Stop() {
  SipConfigShutdown();
  SipEndpointShutdown();
  SipCallShutdown();
  SipTransactionRelease();
  cert_shutdown();
  dhcp_shutdown();
  running = false;
}

// The ways in which a signal names its endpoint.

Ppid PpidOf(const Signal& signal) { return wire::Reader{signal.payload()}.be16(); }

// For payloads that begin with the PPID as two bytes, high byte first: 01 02 is PPID 258. A signal
// laid out otherwise must not be routed through this.
SipEndpoint* ByPpid(const Signal& signal) { return SipEndpointFindByPpid(PpidOf(signal)); }

// Takes nothing from the payload: the address in the signal's header leads to the PMID, and that
// to the PPID.
SipEndpoint* ByAddress(const Signal& signal) {
  return SipEndpointFindByPpid(GetPpidFromPmid(GetPpAddress(signal.header())));
}

// For payloads that begin with a four-byte context, high byte first, which holds the endpoint's
// user id.
SipEndpoint* ByContext(const Signal& signal) {
  return SipEndpointFind(static_cast<UserId>(wire::Reader{signal.payload()}.be32()));
}

// What the number means depends on the timer: a user id for ByTimer, a transaction id for
// OnTransactionTimer. A payload that is no TimerExpiry gives 0, and the caller goes on with that.
uint32_t TimerContext(const Signal& signal) {
  const auto* expiry = signal.As<TimerExpiry>();
  return expiry ? expiry->context.value() : 0;
}

SipEndpoint* ByTimer(const Signal& signal) {
  return SipEndpointFind(static_cast<UserId>(TimerContext(signal)));
}

// Calls the handler, which may or may not want the signal, if the endpoint exists.
template <SipEndpoint* (*kFind)(const Signal&), auto kHandler>
void To(const Signal& signal) {
  SipEndpoint* endpoint = kFind(signal);
  // A signal for an endpoint that is gone is dropped without a log entry. Signals that need a
  // reply even then have handlers of their own, such as OnCcSetup.
  if (!endpoint) return;
  // Decided at compile time for each handler. The branch not taken is never instantiated, so a
  // handler without a signal parameter compiles although the other call would not fit it.
  if constexpr (std::is_invocable_v<decltype(kHandler), SipEndpoint&>) {
    kHandler(*endpoint);
  } else {
    kHandler(*endpoint, signal);
  }
}

// Gives a function without parameters the signature that Route needs.
template <void (*kHandler)()>
void Bare(const Signal&) {
  kHandler();
}

// Having a route at all keeps an expected confirmation out of Dispatch's complaint.
void Ignore(const Signal&) {}

void OnTransactionTimer(const Signal& signal) {
  SipTransactionTimer(static_cast<TransactionId>(TimerContext(signal)));
}

void OnCallTimer(const Signal& signal) { SipEndpointCallTimer(TimerContext(signal)); }

// The timer's context has already picked the endpoint; the header's Address is a second value that
// the timeout needs.
void OnSubscriptionTimer(SipEndpoint& endpoint, const Signal& signal) {
  SipEndpointSubscriptionTimeout(endpoint, signal.header().Address);
}

void OnResourceAllocated(const Signal& signal) {
  const auto* cfm = signal.As<HlMeResourceAllocateCfm>();
  if (!cfm) return;
  if (SipEndpoint* endpoint = SipEndpointFindByPpid(cfm->ppid))
    return SipEndpointRecvResourceAllocateConfirm(*endpoint, signal);
  // The endpoint went away while the request was under way. Status 0 means that a resource was
  // allocated, and with no endpoint to take it over, it is given back here; any other status
  // leaves nothing to release.
  if (cfm->status == 0) SendResourceReleaseReq(nullptr, cfm->lid);
}

void OnCcSetup(const Signal& signal) {
  // The acknowledgement goes out before the lookup, so the handset gets it whether or not it has
  // an endpoint. Without one, a busy tone and a text follow.
  SipSendCcSetupAck(PpidOf(signal));
  if (SipEndpoint* endpoint = ByPpid(signal)) return SipEndpointRecvCCSetup(*endpoint, signal);
  SipSendCcInfo(PpidOf(signal), kBusyTone, true, Translate("User disabled"));
}

void OnCcInfo(const Signal& signal) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  // Service codes are tried before the endpoint is looked up, so they work for a native device
  // that has none. A text with an answer ends here and never reaches the endpoint; nullopt lets
  // the signal take the usual way.
  const auto answer =
      db_is_native_device(info->up_ppid) ? ServiceCodeAnswer(info->text.view()) : std::nullopt;
  if (answer) return SipSendCcInfo(info->up_ppid, kBusyTone, true, *answer);
  To<ByPpid, SipEndpointRecvCCInfo>(signal);
}

// With no endpoint to complete the release, the reply is sent from here; otherwise it is left to
// the endpoint's handler.
void OnCcRelease(const Signal& signal) {
  if (SipEndpoint* endpoint = ByPpid(signal)) return SipEndpointRecvCCRelease(*endpoint, signal);
  SipSendCcReleaseCom(PpidOf(signal));
}

void OnBlocking(const Signal& signal) {
  if (const auto* request = signal.As<SipBlockingReq>()) SipConfigSetBlocking(*request);
}

// The handler is a plain function pointer, so that the tables can be constexpr; To and Bare put
// their targets into template arguments instead of captures. A sub-event is compared only within
// the table that Handle picked for its event.
struct Route {
  SubEvent sub_event;
  void (*handler)(const Signal&);
};

// clang-format off
constexpr Route kTimers[] = {
    {kTransactionTimer,           OnTransactionTimer},
    {kRegisterTimer,              To<ByTimer, SipEndpointRegisterTimeout>},
    {kCallTimer,                  OnCallTimer},
    {kMwiTimer,                   To<ByTimer, SipEndpointMwiSubscribe>},
    {kSubscriptionTimer,          To<ByTimer, OnSubscriptionTimer>},
    {kSecurityAssociationTimer,   To<ByTimer, SipEndpointNtlmSaTimeout>},
    {kRoamingTimer,               To<ByTimer, LyncPresenceSubscribeTimer>},
    {kPresenceIdleTimer,          To<ByTimer, LyncPresenceIdleTimer>},
    {kHandsetMessageTimer,        To<ByTimer, SipEndpointHandsetMsgTimer>},
};
constexpr Route kLinkControl[] = {
    {LCE_RESOURCE_RESERVE_cfm,    To<ByAddress, SipEndpointRecvLinkReserveCfm>},
    {LCE_LINK_RELEASE_ind,        To<ByAddress, SipEndpointRecvLinkReleaseInd>},
};
constexpr Route kManagementEntity[] = {
    {HL_ME_RESOURCE_ALLOCATE_cfm, OnResourceAllocated},
    {HlMePpFoundInd::kSubEvent,   To<ByPpid, SipEndpointRecvPPFound>},
};
constexpr Route kMessaging[] = {
    {MSF_RELEASE_ind,             To<ByAddress, SipEndpointRecvMsfCfm>},
    {MSF_NG_PRESENCE_ind,         To<ByAddress, LyncPresenceRecvHandsetState>},
    {MSF_ASCII_STR_cfm,           To<ByAddress, SipEndpointRecvFacCode>},
};
// Only the write confirmation goes through an endpoint lookup; the other handlers get the signal
// itself.
constexpr Route kDatabase[] = {
    {USER_DATA_WRITE_cfm,         To<ByContext, SipEndpointRecvUserUpdate>},
    {ENDPOINT_CREATE_req,         SipRecvEndpointCreateReq},
    {ENDPOINT_DELETE_req,         SipRecvEndpointDeleteReq},
    {ENDPOINT_MARK_ALL_req,       SipEndpointMarkAll},
    {ENDPOINT_SWEEP_req,          SipEndpointDeleteMarked},
};
// Setup, info and release go to functions of this file because they may have to reply without an
// endpoint. The other call signals are dropped in that case.
constexpr Route kOwnPrimitives[] = {
    {PBX_CC_SETUP_prim,           OnCcSetup},
    {PBX_CC_INFO_prim,            OnCcInfo},
    {PBX_CC_ALERTING_prim,        To<ByPpid, SipEndpointRecvCCAlerting>},
    {PBX_CC_CONNECT_prim,         To<ByPpid, SipEndpointRecvCCConnect>},
    {PBX_CC_RELEASE_prim,         OnCcRelease},
    {PBX_CC_RELEASE_COM_prim,     To<ByPpid, SipEndpointRecvCCReleaseComplete>},
    {PBX_NG_HOLD_ind,             To<ByPpid, SipEndpointRecvNGHoldInd>},
    {PBX_NG_RELEASE_cfm,          To<ByPpid, SipEndpointRecvNGReleaseCfm>},
    {PBX_NG_NEW_ind,              To<ByPpid, SipEndpointRecvNGNewInd>},
    {PBX_NG_TRANSFER_ind,         To<ByPpid, SipEndpointRecvNGTransferInd>},
    {PBX_NG_ACCEPT_ind,           To<ByPpid, SipEndpointRecvNGAcceptInd>},
    {PBX_NG_END_ind,              To<ByPpid, SipEndpointRecvNGEndInd>},
    {PBX_NG_SWAP_ind,             To<ByPpid, SipEndpointRecvNGSwapInd>},
    {PBX_NG_JOIN_ind,             To<ByPpid, SipEndpointRecvNGJoinInd>},
    {SIP_CALL_LIST_req,           SipCallSendList},
    {SIP_BLOCKING_req,            OnBlocking},
    {SIP_ENDPOINT_LIST_req,       SipEndpointSendList},
    {SIP_TRACE_START_req,         Bare<SipTraceStart>},
    {SIP_TRACE_STOP_req,          Bare<SipTraceStop>},
};
// The confirmation of a freed session is routed without a lookup, so its handler runs even if the
// endpoint has gone meanwhile.
constexpr Route kMediaResources[] = {
    {MR_CONFIG_cfm,               Ignore},
    {MR_RTP_STATUS_ind,           To<ByContext, SipEndpointRecvRtpStatusInd>},
    {MR_SESSION_NEW_cfm,          To<ByContext, SipEndpointRecvResourceSessionNewConfirm>},
    {MR_SESSION_FREE_cfm,         SipEndpointRecvResourceSessionFreeConfirm},
    {MR_COMPLETE_cfm,             To<ByContext, SipEndpointRecvResourceCompleteConfirm>},
};
constexpr Route kResolver[] = {
    {RESOLVE_ADDRESS_cfm,         SipRecvResolverAnswer},
    {RESOLVE_SRV_cfm,             SipRecvResolverAnswer},
};
constexpr Route kRelay[] = {
    {DIST_ENDPOINT_cfm,           SipRecvRelayAnswer},
};
constexpr Route kRegistration[] = {
    {SIP_REGISTER_NEXT_req,       Bare<SipEndpointRegisterNext>},
};
// clang-format on

void Dispatch(const Signal& signal, std::span<const Route> routes,
              const char* complaint = "Unknown subevent in SipSignalHandler") {
  // The first match wins, so a second entry for the same sub-event in a table would never be
  // reached.
  for (const Route& route : routes) {
    if (route.sub_event == signal.sub_event()) return route.handler(signal);
  }
  LogSignalError(signal, "%s", complaint);
}

void Handle(const Signal& signal) {
  switch (signal.event()) {
    // The void() gives both arms of the conditional the same type.
    case INITIALIZE_EVENT: return running ? void() : Start();
    case TERMINATE_EVENT: return Stop();
    case TIMEOUT_EVENT: return Dispatch(signal, kTimers, "Unknown timer");
    case LCE_PRIMITIVE: return Dispatch(signal, kLinkControl);
    case HL_ME_PRIMITIVE: return Dispatch(signal, kManagementEntity);
    case APP_SS_PRIMITIVE: return Dispatch(signal, kMessaging);
    case APP_DB_PRIMITIVE: return Dispatch(signal, kDatabase);
    case PROTOCOL_HANDLER_PRIMITIVE: return Dispatch(signal, kOwnPrimitives);
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: return Dispatch(signal, kMediaResources);
    case RESOLVER_PRIMITIVE: return Dispatch(signal, kResolver);
    case DIST_PRIMITIVE: return Dispatch(signal, kRelay);
    case SIP_REGISTER_PRIMITIVE: return Dispatch(signal, kRegistration, "Unknown sub event");
    // No sub-event of this primitive is handled, so each one is logged, whereas provisioning
    // signals are dropped silently.
    case ADMIN_PRIMITIVE: return LogSignalError(signal, "Unknown sub event");
    case PROVISIONING_PRIMITIVE: return;
    default: return LogSignalError(signal, "Unknown signal in SipSignalHandler");
  }
}

}  // namespace
}  // namespace sip

void SipSignalHandler(Signal signal) {
  if (!sip::running && signal.event() != INITIALIZE_EVENT) return;  // still queued at the shutdown
  sip::Handle(signal);
  // Runs after each signal that passed the check above, whichever handler took it, so the handlers
  // need not call it themselves.
  sip::SipTransactionRun();
}
