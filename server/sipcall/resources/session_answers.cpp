// What a media resource says about its sessions, on its way to the channel's owner.
#include "lib/wire/writer.h"
#include "proto/signal/identities.h"
#include "server/sipcall/resources/ice_messages.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

constexpr size_t kLongestSuotaText = 1024;

// The firmware download finds its job by the handset.
void AddressToHandset(Signal& signal, uint32_t context) {
  const Pmid pmid = PpidToPmid(context & 0xFFFF);
  SetTracePmid(signal.header(), pmid);
  SetPpAddress(signal.header(), pmid);
}

// An answer that comes after its channel was freed has nobody to go to.
template <typename Cfm>
void SendToOwner(MediaResourceEntry& entry, MrLid lid, SignalOf<Cfm> cfm, const char* sender) {
  const MrChannelEntry* channel = OwnChannel(entry, lid);
  if (!channel)
    return LogMessage(kLogCritical, "%s - Invalid Context(LID): %d", sender, static_cast<int>(lid));
  if (channel->owner_process == kUnset) return;
  cfm->context = channel->owner_context;
  if (channel->owner_process == APP_CC_SUOTA_PROCESS_ID) AddressToHandset(cfm, channel->owner_context);
  SendSignal(std::move(cfm), channel->owner_process);
}

MrRtcpCommon CommonStatistics(const MediaResource__RTCPCommonStat* common) {
  if (!common) return {};
  return {.ssrc = common->ssrc,
          .codec = common->codec,
          .payload_type = static_cast<uint8_t>(common->payload_type),
          .rate = common->rate,
          .packets = common->packets,
          .lost = common->lost,
          .lost_rate = common->lost_rate,
          .lost_rate_max = common->lost_rate_max,
          .jitter = common->jitter,
          .jitter_max = common->jitter_max};
}

MrRtcpStatistics Statistics(const MediaResource__SessionFreeCfm& message) {
  const auto* in = message.rtcp_incoming_stat;
  const auto* out = message.rtcp_outgoing_stat;
  if (!in || !out) return {};
  return {.incoming = CommonStatistics(in->common),
          .jitter_sd = in->jitter_sd,
          .burst_loss_duration = in->burst_loss_duration,
          .burst_loss_density = in->burst_loss_density,
          .gap_loss_duration = in->gap_loss_duration,
          .gap_loss_density = in->gap_loss_density,
          .outgoing = CommonStatistics(out->common),
          .roundtrip = out->roundtrip,
          .roundtrip_max = out->roundtrip_max};
}

}  // namespace

void OnSessionNewCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(
      media_resource__session_new_cfm__unpack, body, "SESSION_NEW_CFM",
      [](const auto& m) { return m.has_context && m.has_resource_id && m.has_session_id && m.has_status; });
  if (!message) return;
  auto cfm = NewSignal<MrSessionNewCfm>();
  cfm->session = message->session_id;
  cfm->status = pb::NumberOf(message->status);
  if (message->ice) cfm->ice = PbToIceInfo(*message->ice);
  SendToOwner(entry, message->context, std::move(cfm), "SendMrSessionNewCfm");
}

void OnConfigCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__config_cfm__unpack, body, "CONFIG_CFM",
                               [](const auto& m) { return m.has_context; });
  if (message) SendToOwner(entry, message->context, NewSignal<MrConfigCfm>(), "SendMrConfigCfm");
}

void OnCompleteCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__complete_cfm__unpack, body, "COMPLETE_CFM",
                               [](const auto& m) { return m.has_context && m.has_status; });
  if (!message) return;
  auto cfm = NewSignal<MrCompleteCfm>();
  cfm->session = message->session_id;
  cfm->status = pb::NumberOf(message->status);
  PbToCandidates(message->local_candidates, message->n_local_candidates, cfm->local);
  PbToCandidates(message->remote_candidates, message->n_remote_candidates, cfm->remote);
  SendToOwner(entry, message->context, std::move(cfm), "SendMrCompleteCfm");
}

void OnSessionFreeCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message =
      Receive(media_resource__session_free_cfm__unpack, body, "SESSION_FREE_CFM",
              [](const auto& m) { return m.has_context && m.has_resource_id && m.has_session_id; });
  if (!message || !entry.session_frees.extract({message->context, message->session_id})) return;
  SendSessionFreeCfm(message->context, message->session_id, Statistics(*message));
}

void SendSessionFreeCfm(uint32_t context, uint32_t session, const MrRtcpStatistics& statistics) {
  auto cfm = NewSignal<MrSessionFreeCfm>();
  cfm->context = context;
  cfm->session = session;
  cfm->statistics = statistics;
  SendSignal(std::move(cfm), PROTOCOL_HANDLER_PROCESS_ID);
}

void OnRtpStatusInd(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__rtp_status_ind__unpack, body, "RTP_STATUS_IND",
                               [](const auto& m) { return m.has_resource_id && m.has_session_id; });
  if (!message) return;
  for (const MrChannelEntry& channel : entry.channels) {
    if (channel.state != MrChannelEntry::kAllocated || channel.resource_id != message->resource_id) continue;
    if (channel.owner_process != PROTOCOL_HANDLER_PROCESS_ID) return;  // its context would name a stranger
    auto ind = NewSignal<MrRtpStatusInd>();
    ind->context = channel.owner_context;
    ind->session = message->session_id;
    ind->status = pb::NumberOf(message->status);
    return SendSignal(std::move(ind), PROTOCOL_HANDLER_PROCESS_ID);
  }
  LogMessage(kLogDebug, "RTP status indication received for inactive resource:%u", message->resource_id);
}

void OnSuotaConfigCfm(MediaResourceEntry&, ByteView body) {
  const auto message = Receive(media_resource__suota_config_cfm__unpack, body, "SUOTA_CONFIG_CFM");
  if (!message) return;
  // Its name in the log is a shorter one when it is incomplete.
  if (!message->has_context)
    return LogMessage(kLogCritical, "Media resource SUOTA_CFM message is missing required elements");
  auto cfm = NewSignal<MrSuotaConfigCfm>();
  cfm->context = message->context;
  AddressToHandset(cfm, message->context);
  SendSignal(std::move(cfm), APP_CC_SUOTA_PROCESS_ID);
}

void OnSuotaStatusInd(MediaResourceEntry&, ByteView body) {
  const auto message = Receive(media_resource__suota_status_ind__unpack, body, "SUOTA_STATUS_IND",
                               [](const auto& m) { return m.has_context && m.has_status && m.has_percent; });
  if (!message) return;
  auto ind = NewSignal<MrSuotaStatusInd>(
      wire::Writer{}.text(pb::TextOf(message->log_txt).substr(0, kLongestSuotaText)).view());
  ind->context = message->context;
  ind->status = pb::NumberOf(message->status);
  ind->percent = message->percent;
  AddressToHandset(ind, message->context);
  SendSignal(std::move(ind), APP_CC_SUOTA_PROCESS_ID);
}

}  // namespace mr
