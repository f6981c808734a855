// Requests on an allocated channel, on their way to its media resource.
#include <algorithm>

#include "server/sipcall/resources/ice_messages.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

using namespace mr_link;

constexpr uint16_t kUsualHttpPort = 80;

// Finds the request's channel and makes the requester its owner.
template <typename Request>
Channel TakeChannel(const Signal& signal, const Request* request, const char* primitive,
                    const char* purpose) {
  const Channel channel = request ? FindChannel(signal, request->lid, primitive, purpose) : Channel{};
  if (!channel) return {};
  channel.entry->owner_context = request->context;
  channel.entry->owner_process = signal.header().OrgSrcProcessId;
  return channel;
}

// The LID goes as the context, so that the answer finds the channel.
template <typename Message, typename Request>
Message& NewSessionMessage(pb::Arena& arena, void (*init)(Message*), const Request& request,
                           Channel channel) {
  Message& message = arena.New(init);
  PB_SET(message, context, request.lid.value());
  PB_SET(message, resource_id, channel.entry->resource_id);
  PB_SET(message, session_id, request.session.value());
  return message;
}

template <typename Message, typename Request>
void FillRemoteSide(pb::Arena& arena, Message& message, const Request& request) {
  message.ice = IceInfoToPb(arena, request.ice);
  PB_SET(message, remote_location, request.remote_location.value());
  PB_SET(message, federation, request.federation.value());
}

void FillRtpMap(pb::Arena& arena, MediaResource__ConfigReq& message, const MrConfigReq& request) {
  message.rtp_map = arena.Array<MediaResource__RTPMap*>(request.rtp_map.size());
  for (const MrRtpMapEntry& entry : request.rtp_map) {
    auto& mapping = arena.New(media_resource__rtpmap__init);
    mapping.codec = entry.codec;
    mapping.payload_type = entry.payload_type;
    message.rtp_map[message.n_rtp_map++] = &mapping;
  }
}

// Without both MKIs, if only empty ones, the media resource would send plain RTP.
void FillSrtp(pb::Arena& arena, MediaResource__ConfigReq& message, const MrConfigReq& request) {
  const auto mki = [&](ByteView field, size_t length) {
    return arena.Data(field.first(std::min(length, field.size())));
  };
  PB_SET(message, send_master_key, arena.Data(request.send_key));
  PB_SET(message, recv_master_key, arena.Data(request.recv_key));
  PB_SET(message, send_mki, mki(request.send_mki, request.send_mki_length));
  PB_SET(message, recv_mki, mki(request.recv_mki, request.recv_mki_length));
  PB_SET(message, scalable_srtp, request.scalable_srtp);
}

// The link takes frames below kServerFrameLimit, and a request that does not fit would be lost whole: a peer
// with many candidates loses its least likely ones instead, and the call keeps its media.
void FitCandidates(Code code, MediaResource__ICE& ice, const ProtobufCMessage& message, const char* request) {
  size_t left_out = 0;
  while (ice.n_candidates > 0 && PackFrame(code, message).size() >= kServerFrameLimit) {
    const auto lowest =
        std::min_element(ice.candidates, ice.candidates + ice.n_candidates,
                         [](const auto* a, const auto* b) { return a->priority < b->priority; });
    std::copy(lowest + 1, ice.candidates + ice.n_candidates, lowest);
    --ice.n_candidates;
    ++left_out;
  }
  if (left_out == 0) return;
  LogMessage(kLogWarning, "%s: %zu ICE candidates of the lowest priority left out, %zu sent", request,
             left_out, ice.n_candidates);
}

}  // namespace

void OnSessionNewReq(const Signal& signal) {
  const auto* request = signal.As<MrSessionNewReq>();
  const Channel channel = TakeChannel(signal, request, "MR_SESSION_NEW_req", "Session New:");
  if (!channel) return;
  pb::Arena arena;
  auto& message = NewSessionMessage(arena, media_resource__session_new_req__init, *request, channel);
  FillRemoteSide(arena, message, *request);
  PB_SET(message, brevant_ice_bug_workaround, manager().settings.brevant_ice_bug_workaround);
  FitCandidates(kSessionNewReq, *message.ice, message.base, "MR_SESSION_NEW_req");
  MrSendMessage(*channel.resource, kSessionNewReq, message.base);
}

void OnConfigReq(const Signal& signal) {
  const auto* request = signal.As<MrConfigReq>();
  const Channel channel = TakeChannel(signal, request, "MR_CONFIG_req", "Config");
  if (!channel) return;
  pb::Arena arena;
  auto& message = NewSessionMessage(arena, media_resource__config_req__init, *request, channel);
  PB_SET(message, send_codec, request->send_codec.value());
  PB_SET(message, p_time, request->ptime.value());
  PB_SET(message, enable_in, request->enable_in);
  PB_SET(message, enable_out, request->enable_out);
  PB_SET(message, dtmf_payload_type, request->dtmf_payload_type);
  PB_SET(message, peer_id, request->peer_id.value());
  PB_SET(message, early, request->early);
  PB_SET(message, play_moh, request->play_moh);
  FillRtpMap(arena, message, *request);
  FillRemoteSide(arena, message, *request);
  if (request->srtp) FillSrtp(arena, message, *request);
  FitCandidates(kConfigReq, *message.ice, message.base, "MR_CONFIG_req");
  MrSendMessage(*channel.resource, kConfigReq, message.base);
}

void OnCompleteReq(const Signal& signal) {
  const auto* request = signal.As<MrCompleteReq>();
  const Channel channel = TakeChannel(signal, request, "MR_COMPLETE_req", "Session ICE Complete");
  if (!channel) return;
  pb::Arena arena;
  auto& message = NewSessionMessage(arena, media_resource__complete_req__init, *request, channel);
  PB_SET(message, peer_id, request->peer_id.value());
  message.n_local_candidates = request->local.size();
  message.local_candidates = CandidatesToPb(arena, request->local);
  message.n_remote_candidates = request->remote.size();
  message.remote_candidates = CandidatesToPb(arena, request->remote);
  MrSendMessage(*channel.resource, kCompleteReq, message.base);
}

// A SIP call is freed only by the answer, so there always is one.
void OnSessionFreeReq(const Signal& signal) {
  const auto* request = signal.As<MrSessionFreeReq>();
  if (!request) return;
  if (const Channel channel = FindChannel(signal, request->lid, "MR_SESSION_FREE_req", "Session Free:")) {
    pb::Arena arena;
    auto& message = NewSessionMessage(arena, media_resource__session_free_req__init, *request, channel);
    message.context = request->context;
    if (MrSendMessage(*channel.resource, kSessionFreeReq, message.base)) {
      channel.resource->session_frees.emplace(request->context, request->session);
      return;
    }
  }
  SendSessionFreeCfm(request->context, request->session);
}

void OnDtmfReq(const Signal& signal) {
  const auto* request = signal.As<MrDtmfReq>();
  const Channel channel = request ? FindChannel(signal, request->lid, "MR_DTMF_req", "DTMF") : Channel{};
  if (!channel) return;
  MediaResource__DtmfReq message = MEDIA_RESOURCE__DTMF_REQ__INIT;
  PB_SET(message, resource_id, channel.entry->resource_id);
  PB_SET(message, duration, request->duration.value());
  PB_SET(message, event, request->key);
  MrSendMessage(*channel.resource, kDtmfReq, message.base);
}

void OnSuotaConfigReq(const Signal& signal) {
  const auto* request = signal.As<MrSuotaConfigReq>();
  const Channel channel =
      request ? FindChannel(signal, request->lid, "HandleMediaResourceSuotaConfigReq -", "Suota config")
              : Channel{};
  if (!channel) return;
  channel.entry->owner_context = request->context;
  pb::Arena arena;
  auto& message = arena.New(media_resource__suota_config_req__init);
  PB_SET(message, context, request->context.value());
  PB_SET(message, resource_id, channel.entry->resource_id);
  PB_SET(message, payload_size, request->payload_size & 0xFFFF);
  PB_SET(message, sliding_window_size, request->sliding_window_size & 0xFFFF);
  if (request->http_port != kUsualHttpPort) PB_SET(message, port, request->http_port.value());
  message.path = arena.Text(wire::TextUpToNul(signal.Tail<MrSuotaConfigReq>()));
  MrSendMessage(*channel.resource, kSuotaConfigReq, message.base);
}

}  // namespace mr
