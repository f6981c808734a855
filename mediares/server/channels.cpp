// The channels that the server has been lent, and what the media engine says about them.
#include <bitset>

#include "lib/qmedia/qmedia.h"
#include "mediares/card/agent.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

using namespace mr_link;

struct Channels {
  std::bitset<kMediaChannels> allocated;
  uint32_t max_active = 0;
  uint32_t released = 0;
  uint32_t times_busy = 0;
} channels;

bool IsAllocated(uint32_t channel) { return channel < kMediaChannels && channels.allocated[channel]; }

void Free(uint32_t channel) {
  qmedia_free_channel(channel);
  channels.allocated.reset(channel);
  ++channels.released;
}

stun_server_config RelayOf(const MediaResource__STUN* stun) {
  if (!stun) return {};
  return {.udp_address = stun->n_addresses > 0 ? PbToSockAddr(stun->addresses[0]) : SockAddr{},
          .tcp_address = stun->n_addresses > 1 ? PbToSockAddr(stun->addresses[1]) : SockAddr{},
          .username = std::string{pb::TextOf(stun->username)},
          .password = std::string{pb::TextOf(stun->password)}};
}

qmedia_channel_params ParametersOf(const MediaResource__AllocateReq& request) {
  return {.cname = request.cname ? std::optional<std::string>{request.cname} : std::nullopt,
          .rfp_address = PbToSockAddr(request.rfp_address),
          .stun = RelayOf(request.stun),
          .self_location = static_cast<IceLocation>(pb::NumberOf(request.self_location)),
          .bandwidth_management = request.bandwidth_management != 0,
          .tos = request.tos,
          .socket_priority = request.vlan_cos,
          .rx_gain_db = static_cast<int8_t>(request.rx_gain),
          .direction = request.direction};
}

void ReportRtpSync(const qmedia_status& status) {
  if (!IsAllocated(status.resource)) return;
  MediaResource__RtpStatusInd ind = MEDIA_RESOURCE__RTP_STATUS_IND__INIT;
  PB_SET(ind, resource_id, status.resource);
  PB_SET(ind, session_id, status.session);
  PB_SET(ind, status, MEDIA_RESOURCE__RTP_STATUS_IND__STATUS__MEDIA_RESOURCE_RTP_STATUS_SYNC);
  SendQgapMsgPB(kRtpStatusInd, ind.base);
}

void ReportLoad(float load) {
  if (load > 1) LogMessage(kLogWarning, "Load exceeded 100%%, load is %3.0f%%", load * 100);
  MediaResource__SwitchLoadInd ind = MEDIA_RESOURCE__SWITCH_LOAD_IND__INIT;
  PB_SET(ind, switch_load, load);
  SendQgapMsgPB(kSwitchLoadInd, ind.base);
}

}  // namespace

bool CheckOwner(uint32_t channel, const char* what) {
  if (!IsAllocated(channel)) LogMr(kLogError, "QGAP trying to %s resource owned by other node", what);
  return IsAllocated(channel);
}

void OnAllocateReq(ByteView body) {
  const auto request = Receive(media_resource__allocate_req__unpack, body, "ALLOCATE_REQ",
                               [](const auto& m) { return m.has_context && m.rfp_address; });
  if (!request) return;
  const int channel = qmedia_alloc_channel(ParametersOf(*request));
  pb::Arena arena;
  auto& cfm = arena.New(media_resource__allocate_cfm__init);
  PB_SET(cfm, context, request->context);
  PB_SET(cfm, status,
         channel < 0 ? MEDIA_RESOURCE__MEDIA_STATUS__NO_CHANNELS : MEDIA_RESOURCE__MEDIA_STATUS__SUCCESS);
  if (channel < 0) {
    ++channels.times_busy;
  } else {
    channels.allocated.set(channel);
    channels.max_active = std::max<uint32_t>(channels.max_active, channels.allocated.count());
    PB_SET(cfm, resource_id, channel);
    PB_SET(cfm, codecs, qmedia_get_channels().codecs);
    cfm.internal_address = SockAddrToPb(arena, {});
  }
  SendQgapMsgPB(kAllocateCfm, cfm.base);
}

void OnFreeReq(ByteView body) {
  const auto request = Receive(media_resource__free_req__unpack, body, "FREE_REQ",
                               [](const auto& m) { return m.has_context && m.has_resource_id; });
  if (!request || !CheckOwner(request->resource_id, "free")) return;
  Free(request->resource_id);
  MediaResource__FreeCfm cfm = MEDIA_RESOURCE__FREE_CFM__INIT;
  PB_SET(cfm, context, request->context);
  PB_SET(cfm, resource_id, request->resource_id);

  // Behind the answers of its sessions that are still on their way, or the server would give those to the
  // channel's next owner.
  LateSender{}.Send(kFreeCfm, cfm.base);
}

void FreeAllChannels() {
  for (uint32_t channel = 0; channel < kMediaChannels; ++channel) {
    if (IsAllocated(channel)) Free(channel);
  }
}

void OnDtmfReq(ByteView body) {
  const auto request = Receive(media_resource__dtmf_req__unpack, body, "DTMF_REQ", [](const auto& m) {
    return m.has_resource_id && m.has_duration && m.has_event;
  });
  if (!request || !CheckOwner(request->resource_id, "send DTMF on")) return;
  qmedia_send_dtmf(request->resource_id, static_cast<uint8_t>(request->event), request->duration * 1ms);
}

void OnSuotaConfigReq(ByteView body) {
  const auto request =
      Receive(media_resource__suota_config_req__unpack, body, "SUOTA_CONFIG_REQ", [](const auto& m) {
        return m.has_context && m.has_resource_id && m.has_payload_size && m.path &&
               m.sliding_window_size != 0;
      });
  if (!request) return;
  LogMessage(kLogDebug, "%s - context: %x resource_id: %u payload_size: %u sliding_window_size: %u path: %s",
             "ReceivedResourceSuotaConfigReq", request->context, request->resource_id, request->payload_size,
             request->sliding_window_size, request->path);
  auto SuotaStatusCallback = [context = request->context, sender = LateSender{}](const SuotaStatus& status) {
    pb::Arena arena;
    auto& ind = arena.New(media_resource__suota_status_ind__init);
    PB_SET(ind, context, context);
    PB_SET(ind, status, status.state);
    PB_SET(ind, percent, status.percent);
    if (status.text) ind.log_txt = arena.Text(*status.text);
    sender.Send(kSuotaStatusInd, ind.base);
  };
  const SuotaRequest download{.url = ServerUrl(PB_OPTIONAL(*request, port), request->path),
                              .data_size = request->payload_size,
                              .window = request->sliding_window_size};
  qmedia_qsuota_config(request->resource_id, download, std::move(SuotaStatusCallback));

  MediaResource__SuotaConfigCfm cfm = MEDIA_RESOURCE__SUOTA_CONFIG_CFM__INIT;
  PB_SET(cfm, context, request->context);
  PB_SET(cfm, resource_id, request->resource_id);
  SendQgapMsgPB(kSuotaConfigCfm, cfm.base);
}

void OnStatReq(ByteView body) {
  const auto request = Receive(media_resource__stat_req__unpack, body, "STAT_REQ",
                               [](const auto& m) { return m.has_context; });
  if (!request) return;
  MediaResource__StatCfm cfm = MEDIA_RESOURCE__STAT_CFM__INIT;
  PB_SET(cfm, context, request->context);
  PB_SET(cfm, uptime, TimeSinceActivation().count());
  PB_SET(cfm, active, channels.allocated.count());
  PB_SET(cfm, max_active, channels.max_active);
  PB_SET(cfm, released, channels.released);
  PB_SET(cfm, times_busy, channels.times_busy);
  if (const qmedia_statistics rtp = qmedia_get_statistics(); rtp.packets_received != 0) {
    PB_SET(cfm, rtp_received, rtp.packets_received);
    PB_SET(cfm, rtp_lost, rtp.packets_lost);
  }
  SendQgapMsgPB(kStatCfm, cfm.base);
}

void OnStatResetReq(ByteView body) {
  if (!Receive(media_resource__stat_reset_req__unpack, body, "STAT_RESET_REQ")) return;
  LogMr(kLogInfo, "Received statistics reset request from QGAP.");
  channels = {.allocated = channels.allocated};
  qmedia_reset_statistics();
}

void QmediaStatusHandler(int socket) {
  using enum qmedia_status::Kind;
  // An engine may also report all channels taken with this number.
  constexpr auto kAllTakenBefore = static_cast<qmedia_status::Kind>(4);
  qmedia_status status{};
  if (recv(socket, &status, sizeof(status), MSG_DONTWAIT) != sizeof(status))
    return LogMessage(kLogError, "Failed receiving RTP status: %m");
  if (status.kind == kAllTakenBefore) return SetLedOperation(kLedAllChannelsTaken);
  // clang-format off
  switch (status.kind) {
    case kRtpSync:    return ReportRtpSync(status);
    case kSwitchLoad: return ReportLoad(status.value);
    case kAllFree:    return SetLedOperation(kLedNoCalls);
    case kFirstTaken: return SetLedOperation(kLedCallsActive);
    case kAllTaken:   return SetLedOperation(kLedAllChannelsTaken);
    case kOneFree:    return SetLedOperation(kLedChannelsFree);
  }
  // clang-format on
  LogMessage(kLogError, "Received unknown qmedia status type:%d", static_cast<int>(status.kind));
}

}  // namespace mediares
