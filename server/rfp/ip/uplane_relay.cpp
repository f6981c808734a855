// Voice paths: the requests of HL_ME, and the base stations' confirms.
#include "proto/signal/ccf.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/relay.h"
#include "server/rfp/ip/settings.h"
#include "server/rfp/ip/startup.h"

namespace ip_rfp {
namespace {

using namespace rfp_link;

constexpr uint32_t kRtpComponent = 1;

// The context carries the request's header.Address to the base station. The confirm brings it
// back, and NewConfirm puts it into the header again, so HL_ME can match the answer to its
// request.
void Address(auto& message, const CcfMeUplane& request) {
  PB_SET(message, uplane, request.id.uplane);
  PB_SET(message, context, request.header.Address);
}

void SendUplaneReq(IpRfpRecord& record, const CcfMeUplane& request) {
  Rfp__UplaneReq message = RFP__UPLANE_REQ__INIT;
  Address(message, request);
  PB_SET(message, tos, settings().media_tos);
  PB_SET(message, vlan_cos, settings().media_vlan_cos);
  IpRfpSendMessage(record, kUplaneReq, message.base);
}

void SendUplaneCon(IpRfpRecord& record, const Signal& signal) {
  const auto* request = signal.As<CcfMeUplaneConnectReq>();
  if (!request) return;
  // The address and the keys are built in this arena, so it has to live until IpRfpSendMessage has
  // returned.
  pb::Arena arena;
  auto& message = arena.New(rfp__uplane_con__init);
  Address(message, *signal.As<CcfMeUplane>());
  PB_SET(message, ts_offset, request->rtp.ts_offset);
  message.address = RfpSockAddrToPb(arena, request->address);
  // Without SRTP neither the keys nor the rollover counters are put into the message.
  if (settings().srtp) {
    PB_SET(message, send_roc, request->rtp.send_roc);
    PB_SET(message, recv_roc, request->rtp.recv_roc);
    PB_SET(message, send_key, arena.Data(request->send_key));
    PB_SET(message, recv_key, arena.Data(request->recv_key));
  }
  IpRfpSendMessage(record, kUplaneCon, message.base);
}

// Carries no context, unlike the other requests here, and no handler in this file turns an answer
// to it into a confirm.
void SendUplaneRelease(IpRfpRecord& record, const CcfMeUplane& request) {
  Rfp__UplaneRelease message = RFP__UPLANE_RELEASE__INIT;
  PB_SET(message, uplane, request.id.uplane);
  IpRfpSendMessage(record, kUplaneRelease, message.base);
}

void SendRtpDataReq(IpRfpRecord& record, const CcfMeUplane& request) {
  Rfp__UplaneRTPDataReq message = RFP__UPLANE_RTPDATA_REQ__INIT;
  Address(message, request);
  IpRfpSendMessage(record, kUplaneRtpDataReq, message.base);
}

void OnUplaneRequest(const Signal& signal) {
  const auto* request = signal.As<CcfMeUplane>();
  IpRfpRecord* record = request ? AddressedRecord(signal, request->id.rfp) : nullptr;
  if (!record) return;
  // At most one of the four tests below matches. Connect and RTP data requests must pass IsUpFor,
  // which is given the signal too; a release for a link that is down is dropped here without a
  // word.
  const SubEvent what = signal.sub_event();
  if (what == CCF_ME_UPLANE_req) SendUplaneReq(*record, *request);
  if (what == CCF_ME_UPLANE_CONNECT_req && IsUpFor(signal, *record)) SendUplaneCon(*record, signal);
  if (what == CCF_ME_UPLANE_RELEASE_req && record->up()) SendUplaneRelease(*record, *request);
  if (what == CCF_ME_UPLANE_RTP_DATA_req && IsUpFor(signal, *record)) SendRtpDataReq(*record, *request);
}

// NewConfirm copies both fields unchecked, so each handler has Receive test them first.
constexpr auto kIsAddressed = [](const auto& message) { return message.has_uplane && message.has_context; };

template <typename Layout>
SignalOf<Layout> NewConfirm(const IpRfpRecord& record, const auto& message) {
  auto cfm = NewSignal<Layout>();
  cfm->header.Address = message.context;
  cfm->id = {.rfp = record.number(), .uplane = static_cast<uint8_t>(message.uplane)};
  return cfm;
}

// A path that is not allocated is one whose call has just ended, which is nothing to worry about.
bool Succeeded(const IpRfpRecord& record, const Rfp__MediaStatus& field, const char* action) {
  const uint32_t status = pb::NumberOf(field);
  if (status == RFP__MEDIA_STATUS__SUCCESS) return true;
  LogRfp(status == RFP__MEDIA_STATUS__NOT_ALLOCATED ? kLogDebug : kLogError, record,
         "Failed to %s Uplane on RFP error %u", action, status);
  return false;
}

// The first RTP candidate of the link's family, or else the last of any.
SockAddr ChooseAddress(const Rfp__UplaneCfm& message, int family) {
  SockAddr chosen;
  // The test looks at the address chosen so far, not at the candidate. On an IPv6 link the RTP
  // candidates v4 A, v6 B, v4 C give A, then B, and C is passed over; without B the result is C.
  // With no RTP candidate the address stays as constructed.
  for (const Rfp__ICECandidate* candidate : std::span{message.candidates, message.n_candidates}) {
    if (candidate->component == kRtpComponent && chosen.family() != family)
      chosen = RfpPbToSockAddr(candidate->address);
  }
  return chosen;
}

}  // namespace

void OnLlmeRequest(const Signal& signal) {
  switch (signal.sub_event()) {
    case CCF_ME_UPLANE_req:
    case CCF_ME_UPLANE_CONNECT_req:
    case CCF_ME_UPLANE_RELEASE_req:
    case CCF_ME_UPLANE_RTP_DATA_req: return OnUplaneRequest(signal);
    case CCF_ME_RF_CONFIG_req: return OnRfConfiguration(signal);
    // Accepted without any action, so that it does not reach the error log below.
    case CCF_ME_WIRED_ONLY_req: return;
    default: return LogSignalError(signal, "Unknown signal type");
  }
}

void OnUplaneCfm(IpRfpRecord& record, ByteView body) {
  const auto message = Receive(rfp__uplane_cfm__unpack, body, "UPLANE_CFM", kIsAddressed);
  // A failed status ends here: it is logged, but HL_ME gets no signal about it. OnUplaneConAck
  // does the same.
  if (!message || !Succeeded(record, message->status, "request")) return;
  auto cfm = NewConfirm<CcfMeUplaneCfm>(record, *message);
  cfm->address = ChooseAddress(*message, record.image.peer.family);
  SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
}

void OnUplaneConAck(IpRfpRecord& record, ByteView body) {
  const auto message = Receive(rfp__uplane_con_ack__unpack, body, "UPLANE_CON_ACK", kIsAddressed);
  if (!message || !Succeeded(record, message->status, "connect")) return;
  // The confirm uses the general CcfMeUplane layout, which serves several sub-events, so the
  // primitive and the sub-event are named here.
  SendSignal(NewConfirm<CcfMeUplane>(record, *message), HL_ME_PROCESS_ID, CCF_LLME_PRIMITIVE,
             CCF_ME_UPLANE_CONNECT_cfm);
}

void OnUplaneRtpDataCfm(IpRfpRecord& record, ByteView body) {
  // This confirm has no status to test. The time stamp offset must be present; the two rollover
  // counters are passed on without being required.
  const auto message = Receive(rfp__uplane_rtpdata_cfm__unpack, body, "UPLANE_RTP_DATA_CFM",
                               [](const auto& m) { return kIsAddressed(m) && m.has_ts_offset; });
  if (!message) return;
  auto cfm = NewConfirm<CcfMeUplaneRtpDataCfm>(record, *message);
  cfm->rtp = {message->ts_offset, message->send_roc, message->recv_roc};
  SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
}

}  // namespace ip_rfp
