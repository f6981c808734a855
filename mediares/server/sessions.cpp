// The RTP sessions of a channel: opening, configuring, completing ICE and closing.
#include "lib/qmedia/qmedia.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

using namespace mr_link;

// An absent enum field holds its first declared value, which is not the ICE library's first.
ice_candidate PbToIceCandidate(const MediaResource__ICECandidate& message) {
  return {.foundation = std::string{pb::TextOf(message.foundation)},
          .component_id = message.component,
          .transport = static_cast<IceTransport>(message.has_transport ? pb::NumberOf(message.transport) : 0),
          .priority = message.priority,
          .address = PbToSockAddr(message.address),
          .type = static_cast<IceCandidateType>(message.has_type ? pb::NumberOf(message.type) : 0),
          .related_address = PbToSockAddr(message.rel_addr),
          .tcp_type = static_cast<IceTcpType>(message.has_tcptype ? pb::NumberOf(message.tcptype) : 0)};
}

MediaResource__ICECandidate* IceCandidateToPb(pb::Arena& arena, const ice_candidate& candidate) {
  auto& message = arena.New(media_resource__icecandidate__init);
  message.foundation = arena.TextUnlessEmpty(candidate.foundation);
  PB_SET(message, component, candidate.component_id);
  PB_SET(message, transport, candidate.transport);
  PB_SET(message, priority, candidate.priority);
  PB_SET(message, type, candidate.type);
  if (candidate.transport == IceTransport::kTcp) PB_SET(message, tcptype, candidate.tcp_type);
  message.address = SockAddrToPb(arena, candidate.address);
  if (!q_sockaddr_is_any(candidate.related_address))
    message.rel_addr = SockAddrToPb(arena, candidate.related_address);
  return &message;
}

void CandidatesToPb(pb::Arena& arena, std::span<const ice_candidate> candidates,
                    MediaResource__ICECandidate**& field, size_t& count) {
  field = arena.Array<MediaResource__ICECandidate*>(candidates.size());
  for (const ice_candidate& candidate : candidates) field[count++] = IceCandidateToPb(arena, candidate);
}

ice_info PbToIceInfo(const MediaResource__ICE* message) {
  if (!message) return {};
  ice_info ice{.enable = message->enable != 0,
               .ufrag = std::string{pb::TextOf(message->ufrag)},
               .password = std::string{pb::TextOf(message->pwd)}};
  for (size_t i = 0; i < std::min(message->n_candidates, kIceMaxCandidates); ++i)
    ice.candidates.push_back(PbToIceCandidate(*message->candidates[i]));
  return ice;
}

qmedia_candidates PbToPair(MediaResource__ICECandidate* const* messages, size_t count) {
  qmedia_candidates pair;
  for (size_t i = 0; i < std::min(count, pair.size()); ++i) pair[i] = PbToIceCandidate(*messages[i]);
  return pair;
}

template <typename Request>
qmedia_peer PeerOf(const Request& request) {
  return {.ice = PbToIceInfo(request.ice),
          .location = static_cast<IceLocation>(pb::NumberOf(request.remote_location)),
          .federation = pb::NumberOf(request.federation)};
}

// What every answer about a session begins with.
struct SessionAnswer {
  template <typename Request>
  explicit SessionAnswer(const Request& request)
      : context(request.context), resource(request.resource_id), session(request.session_id) {}

  template <typename Message>
  Message& New(pb::Arena& arena, void (*init)(Message*)) const {
    Message& message = arena.New(init);
    PB_SET(message, context, context);
    PB_SET(message, resource_id, resource);
    PB_SET(message, session_id, session);
    return message;
  }

  uint32_t context;
  uint32_t resource;
  uint32_t session;
  LateSender sender;  // all go this way, which keeps them in order
};

void SendSessionNewCfm(const SessionAnswer& answer, const ice_info& local, uint32_t status) {
  pb::Arena arena;
  auto& cfm = answer.New(arena, media_resource__session_new_cfm__init);
  PB_SET(cfm, status, status);
  if (status == MEDIA_RESOURCE__MEDIA_STATUS__SUCCESS) {
    auto& ice = arena.New(media_resource__ice__init);
    PB_SET(ice, enable, local.enable);
    CandidatesToPb(arena, local.candidates, ice.candidates, ice.n_candidates);
    ice.ufrag = arena.TextUnlessEmpty(local.ufrag);
    ice.pwd = arena.TextUnlessEmpty(local.password);
    cfm.ice = &ice;
  }
  answer.sender.Send(kSessionNewCfm, cfm.base);
}

void SendCompleteCfm(const SessionAnswer& answer, IceResult status, const qmedia_candidates& local,
                     const qmedia_candidates& remote) {
  pb::Arena arena;
  auto& cfm = answer.New(arena, media_resource__complete_cfm__init);
  PB_SET(cfm, status, status);
  CandidatesToPb(arena, local, cfm.local_candidates, cfm.n_local_candidates);
  CandidatesToPb(arena, remote, cfm.remote_candidates, cfm.n_remote_candidates);
  answer.sender.Send(kCompleteCfm, cfm.base);
}

bool WantsSrtp(const MediaResource__ConfigReq& request) {
  return request.has_send_master_key && request.has_recv_master_key && request.has_send_mki &&
         request.has_recv_mki;
}

// Short keys must not quietly turn into weak ones, or into plain RTP.
bool IsWholeConfig(const MediaResource__ConfigReq& m) {
  constexpr size_t kKeySize = sizeof(qmedia_srtp_key::master_key);
  const bool keys_fit =
      !WantsSrtp(m) || (m.send_master_key.len >= kKeySize && m.recv_master_key.len >= kKeySize);
  return m.has_context && m.has_resource_id && m.has_session_id && m.has_send_codec && m.has_p_time &&
         m.has_enable_in && m.has_enable_out && m.n_rtp_map > 0 && keys_fit;
}

qmedia_srtp_key KeyOf(const ProtobufCBinaryData& master_key, const ProtobufCBinaryData& mki) {
  qmedia_srtp_key key{.mki = wire::ToBytes(pb::BytesOf(mki))};
  wire::CopyBytes(pb::BytesOf(master_key), key.master_key);
  return key;
}

qmedia_media_config MediaConfigOf(const MediaResource__ConfigReq& request) {
  qmedia_media_config config{.send_codec = request.send_codec,
                             .dtmf_payload_type = static_cast<uint8_t>(request.dtmf_payload_type),
                             .ptime = request.p_time,
                             .enable_in = request.enable_in != 0,
                             .enable_out = request.enable_out != 0,
                             .play_moh = request.play_moh != 0,
                             .early = request.early != 0,
                             .scalable_srtp = request.scalable_srtp != 0};
  for (size_t i = 0; i < std::min(request.n_rtp_map, kMediaRtpMapSize); ++i) {
    config.rtp_map.push_back(
        {request.rtp_map[i]->codec, static_cast<uint8_t>(request.rtp_map[i]->payload_type)});
  }
  if (WantsSrtp(request))
    config.srtp = {.send = KeyOf(request.send_master_key, request.send_mki),
                   .receive = KeyOf(request.recv_master_key, request.recv_mki)};
  return config;
}

MediaResource__RTCPCommonStat* CommonToPb(pb::Arena& arena, const rtcp_stream_statistics& stream) {
  auto& message = arena.New(media_resource__rtcpcommon_stat__init);
  PB_SET(message, ssrc, stream.ssrc);
  PB_SET(message, codec, stream.codec);
  PB_SET(message, payload_type, stream.payload_type);
  PB_SET(message, rate, stream.rate);
  PB_SET(message, packets, stream.packets);
  PB_SET(message, lost, stream.lost);
  PB_SET(message, lost_rate, stream.lost_rate);
  PB_SET(message, lost_rate_max, stream.lost_rate_max);
  PB_SET(message, jitter, stream.jitter);
  PB_SET(message, jitter_max, stream.jitter_max);
  return &message;
}

void StatisticsToPb(pb::Arena& arena, const rtcp_statistics& statistics, MediaResource__SessionFreeCfm& cfm) {
  auto& in = arena.New(media_resource__rtcpincoming_stat__init);
  in.common = CommonToPb(arena, statistics.incoming);
  PB_SET(in, jitter_sd, statistics.incoming.jitter_sd);
  PB_SET(in, burst_loss_duration, statistics.incoming.burst_loss_duration);
  PB_SET(in, burst_loss_density, statistics.incoming.burst_loss_density);
  PB_SET(in, gap_loss_duration, statistics.incoming.gap_loss_duration);
  PB_SET(in, gap_loss_density, statistics.incoming.gap_loss_density);
  cfm.rtcp_incoming_stat = &in;

  auto& out = arena.New(media_resource__rtcpoutgoing_stat__init);
  out.common = CommonToPb(arena, statistics.outgoing);
  PB_SET(out, roundtrip, statistics.outgoing.round_trip);
  PB_SET(out, roundtrip_max, statistics.outgoing.round_trip_max);
  cfm.rtcp_outgoing_stat = &out;
}

}  // namespace

void HandleSessionNewReq(ByteView body) {
  const auto request = Receive(media_resource__session_new_req__unpack, body, "SESSION_NEW_REQ",
                               [](const auto& m) { return m.has_context && m.has_resource_id; });
  if (!request) return;
  const qmedia_session_params parameters{
      .peer = PeerOf(*request),
      .ice_mode = static_cast<IceMode>(request->ice ? pb::NumberOf(request->ice->compat_mode) : 0),
      .rfc3489 = request->ice && request->ice->rfc3489,
      .brevant_ice_bug_workaround = request->brevant_ice_bug_workaround != 0};
  const SessionAnswer answer{*request};
  auto SessionNewCallback = [answer](uint32_t, uint32_t, const ice_info& local, IceResult status,
                                     bool cancelled) {
    if (!cancelled) SendSessionNewCfm(answer, local, static_cast<uint32_t>(status));
  };
  if (qmedia_session_new(answer.resource, answer.session, parameters, SessionNewCallback) != 0) {
    SendSessionNewCfm(answer, {}, MEDIA_RESOURCE__MEDIA_STATUS__NO_CHANNELS);
  }
}

void HandleConfigReq(ByteView body) {
  const auto request = Receive(media_resource__config_req__unpack, body, "CONFIG_REQ", IsWholeConfig);
  if (!request || !CheckOwner(request->resource_id, "configure")) return;
  const SessionAnswer answer{*request};
  const qmedia_peer peer = PeerOf(*request);
  if (!peer.ice.candidates.empty() &&
      qmedia_session_update_peer(answer.resource, answer.session, request->peer_id, peer) != 0) {
    return LogMr(kLogNotice, "Failed to update peer, resource=%u session=%u peer=%u", answer.resource,
                 answer.session, request->peer_id);
  }
  qmedia_session_config(answer.resource, answer.session, MediaConfigOf(*request));
  pb::Arena arena;
  answer.sender.Send(kConfigCfm, answer.New(arena, media_resource__config_cfm__init).base);
}

void OnCompleteReq(ByteView body) {
  const auto request = Receive(media_resource__complete_req__unpack, body, "COMPLETE_REQ", [](const auto& m) {
    return m.has_context && m.has_resource_id && m.has_session_id && m.has_peer_id;
  });
  if (!request) return;
  const SessionAnswer answer{*request};
  auto SessionCompleteCallback = [answer](uint32_t, uint32_t, IceResult status,
                                          const qmedia_candidates& local, const qmedia_candidates& remote,
                                          bool cancelled) {
    if (!cancelled) SendCompleteCfm(answer, status, local, remote);
  };
  qmedia_session_complete(answer.resource, answer.session, request->peer_id,
                          PbToPair(request->local_candidates, request->n_local_candidates),
                          PbToPair(request->remote_candidates, request->n_remote_candidates),
                          SessionCompleteCallback);
}

void OnSessionFreeReq(ByteView body) {
  const auto request = Receive(media_resource__session_free_req__unpack, body, "SESSION_FREE_REQ",
                               [](const auto& m) { return m.has_resource_id && m.has_session_id; });
  if (!request) return;
  const SessionAnswer answer{*request};
  pb::Arena arena;
  auto& cfm = answer.New(arena, media_resource__session_free_cfm__init);
  StatisticsToPb(arena, qmedia_session_free(answer.resource, answer.session), cfm);
  answer.sender.Send(kSessionFreeCfm, cfm.base);
}

}  // namespace mediares
