/*
 * Builds and sends the signals that ask for a media channel, open, configure and free the sessions
 * on it, and give it back. ResolveTurnServer starts the chain with the request for a channel, at
 * once or after an address lookup, and the confirm brings the endpoint's mr_lid.
 * SendResourceSessionNewReq then gives the call its session_id; the configure, complete and free
 * requests are dropped with a log line unless both ids are set. ReleaseMediaChannel ends the chain
 * and clears them.
 */
#include "server/sipcall/call/media_requests.h"

#include <cstdlib>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/signal/hl_me_resource.h"
#include "server/sip/config.h"
#include "server/sip/lookup.h"
#include "server/sipcall/call/events.h"

namespace sip {
namespace {

constexpr uint16_t kTurnPort = 3478;
constexpr char kSource[] = "media.c";

template <typename T>
SignalOf<T> NewRequest(const SipEndpoint& endpoint) {
  SignalOf<T> request = NewSignal<T>();
  SetTracePmid(request->header, PpidToPmid(endpoint.ppid));
  return request;
}

// The casts would turn kNoLid or kNoSession into ordinary-looking numbers, so callers check both
// ids first.
template <typename T>
SignalOf<T> NewSessionRequest(const SipCall& call) {
  SignalOf<T> request = NewRequest<T>(*call.endpoint);
  request->context = static_cast<uint32_t>(call.endpoint->user_id);
  request->lid = static_cast<MrLid>(call.endpoint->mr_lid);
  request->session = static_cast<uint32_t>(call.session_id);
  return request;
}

bool CheckLid(int32_t lid) {
  if (lid == kNoLid) LogMessage(kLogError, "Invalid LID");
  return lid != kNoLid;
}

bool CheckSession(const SipCall& call) {
  if (call.session_id == kNoSession) LogMessage(kLogError, "Invalid SessionId");
  return call.session_id != kNoSession && CheckLid(call.endpoint->mr_lid);
}

MrCandidatePair HostCandidates(std::string_view foundation, const SockAddr& rtp, const SockAddr& rtcp) {
  MrCandidatePair pair{};
  for (uint32_t index = 0; index < pair.size(); ++index) {
    pair[index].foundation = foundation;
    // Component 1 is RTP and 2 is RTCP, as ICE numbers them. Ports 4000 and 4001 give two
    // candidates with the same foundation and priority, in that order.
    pair[index].component = index + 1;
    pair[index].priority = 1;
    pair[index].address = index == 0 ? rtp : rtcp;
  }
  return pair;
}

MrCandidatePair DefaultCandidates(std::string_view foundation, const SipMediaDescription& remote) {
  return HostCandidates(foundation, remote.address, remote.address.WithPort(remote.rtcp_port));
}

// Before the peer's SDP is known, only our setting counts and there are no candidates. With ICE on
// both sides the peer's own parameters are taken. Otherwise ICE stays off and the plain RTP and
// RTCP addresses from the SDP become two candidates, so candidate_count goes from 0 to 2.
MrIceInfo SdpFillIceParameters(const SipMediaDescription& remote) {
  const MediaSettings& settings = Config().media;
  MrIceInfo ice{};
  if (!remote.audio_valid) {
    ice.enabled = settings.ice_enable;
  } else if (remote.ice.enabled && settings.ice_enable) {
    ice = remote.ice;
  } else {
    for (const MrIceCandidate& candidate : DefaultCandidates("1", remote))
      ice.candidates[ice.candidate_count++] = candidate;
  }
  ice.compat_mode = Config().lync_mode;
  ice.rfc3489 = settings.rfc3489;
  return ice;
}

template <typename T>
void DescribePeer(T& request, const SipMediaDescription& remote) {
  request.ice = SdpFillIceParameters(remote);
  request.remote_location = static_cast<uint32_t>(remote.location);
  request.federation = static_cast<uint32_t>(remote.federation);
}

// While we hold a call nothing flows but the music.
void SetFlow(MrConfigReq& request, const SipMediaDescription& local, const SipMediaDescription& remote) {
  using enum MediaDirection;
  const bool peer_sends = remote.direction == kSendRecv || remote.direction == kSendOnly;
  const bool peer_receives = !remote.holds();
  request.enable_in = !local.holds() && peer_sends;
  request.enable_out = local.direction == kSendRecv && peer_receives;
  // Music and voice exclude each other: play_moh needs kSendOnly on our side and enable_out needs
  // kSendRecv. With kSendOnly, music on and a peer that receives, enable_out is false and play_moh
  // true.
  request.play_moh = local.music_on_hold && local.direction == kSendOnly && peer_receives;
}

// With keys exchanged in SDP each side encrypts with the key it announced itself, so ours is for
// sending and the peer's for receiving. Swapping them would make both directions undecodable.
void SetKeys(MrConfigReq& request, const SdpCrypto& local, const SdpCrypto& remote) {
  request.srtp = local.valid;
  request.scalable_srtp = local.cryptoscale;
  request.send_key = local.key;
  request.send_mki[0] = local.mki_value;
  request.send_mki_length = local.mki_length;
  request.recv_key = remote.key;
  request.recv_mki[0] = remote.mki_value;
  request.recv_mki_length = remote.mki_length;
}

std::string Cname(const SipEndpoint& endpoint) {
  if (endpoint.gruu) return ToString(endpoint.gruu.get());
  return SipEndpointGetUserName(endpoint) + "@" +
         q_sockaddr_to_str_no_port(SipEndpointGetLocalAddress(endpoint));
}

void RequestMediaResource(const SipCall& call) {
  const SipEndpoint& endpoint = *call.endpoint;
  const MediaSettings& settings = Config().media;
  auto request = NewRequest<HlMeResourceAllocateReq>(endpoint);
  request->answer_to = PROTOCOL_HANDLER_PROCESS_ID;
  request->ppid = endpoint.ppid;
  // An incoming offer limits the channel to the peer's codecs; without one, all the configured
  // codecs are asked for.
  request->codecs = call.remote_media.audio_valid ? call.remote_media.codec_mask : ConfiguredCodecMask();
  if (settings.turn_enable && endpoint.turn_record) request->turn = *endpoint.turn_record;
  request->cname = Cname(endpoint);
  request->location = static_cast<uint32_t>(endpoint.location);
  request->bandwidth_management = endpoint.bw_policy_check;
  request->tos = static_cast<uint32_t>(settings.tos);
  request->vlan_cos = static_cast<uint32_t>(settings.vlan_cos);
  request->direction = call.outgoing;
  SendSignal(std::move(request), HL_ME_PROCESS_ID);
}

// The call is looked up by number because it may have ended during the lookup, and the endpoint
// may have moved on. A failed lookup still sends the request, so the call does not hang. The empty
// check also guards the modulo.
void TurnServerResolved(uint32_t sequence_no, uint16_t port, const std::vector<SockAddr>& addresses) {
  const SipCall* call = SipCallFind(sequence_no);
  if (!call || call->endpoint->state != SipEndpointState::ResourceAlloc) return;
  const std::unique_ptr<MrTurnRecord>& turn = call->endpoint->turn_record;
  if (turn && !addresses.empty())
    turn->server = addresses[static_cast<size_t>(random()) % addresses.size()].WithPort(port);
  RequestMediaResource(*call);
}

// Null when none is set, or the setting is bad.
Uri ConfiguredTurnServer() {
  constexpr std::string_view kPrefix = "turn:";
  const MediaSettings& settings = Config().media;
  if (!settings.turn_enable || settings.turn_server.empty()) return nullptr;
  // The scheme is replaced so that the SIP parser can be used: "turn:relay:5000" is parsed as
  // "sip:relay:5000", and a plain "relay" as "sip:relay".
  const size_t skip = settings.turn_server.starts_with(kPrefix) ? kPrefix.size() : 0;
  Uri uri = ParseUri("sip:" + settings.turn_server.substr(skip));
  if (uri && uri->host && (!uri->port || ParseNumber<uint16_t>(uri->port))) return uri;
  LogMessage(kLogError, "Bad TURN server setting: %s", settings.turn_server.c_str());
  return nullptr;
}

}  // namespace

// Needs an active call. Without a lookup the channel request goes out at once. With one it waits
// for TurnServerResolved, which acts only if the endpoint is in ResourceAlloc by then.
void ResolveTurnServer(SipEndpoint& endpoint) {
  const SipCall& call = *endpoint.active_call;
  if (Config().lync_mode) return RequestMediaResource(call);  // its relay is provisioned
  endpoint.turn_record.reset();
  const Uri server = ConfiguredTurnServer();
  if (!server) return RequestMediaResource(call);

  const MediaSettings& settings = Config().media;
  MrTurnRecord& turn = *(endpoint.turn_record = std::make_unique<MrTurnRecord>());
  turn.username =
      settings.turn_username.empty() ? SipEndpointGetAuthUserName(endpoint) : settings.turn_username;
  turn.password =
      settings.turn_password.empty() ? SipEndpointGetAuthPassword(endpoint) : settings.turn_password;
  const uint16_t port = ParseNumber<uint16_t>(Text(server->port)).value_or(kTurnPort);
  if (const std::optional<SockAddr> address = q_sockaddr_from_str(server->host)) {
    turn.server = address->WithPort(port);
    return RequestMediaResource(call);
  }
  // Captures the number, not the call, which can be deleted before the answer comes.
  SipResolveAddress(server->host, [id = call.sequence_no, port](int, const std::vector<SockAddr>& addresses) {
    TurnServerResolved(id, port, addresses);
  });
}

void SendResourceSessionNewReq(SipCall& call) {
  const SipEndpoint& endpoint = *call.endpoint;
  if (!CheckLid(endpoint.mr_lid)) return;
  const SipCall* other = endpoint.active_call == &call ? endpoint.second_call : endpoint.active_call;
  // A channel carries sessions 0 and 1. If the other call has 0, this one gets 1; if it has 1 or
  // none, this one gets 0. The id is set before the request is built, which copies it.
  call.session_id = other && other->session_id == 0 ? 1 : 0;
  auto request = NewSessionRequest<MrSessionNewReq>(call);
  DescribePeer(*request, call.remote_media);
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

void SendResourceConfigReq(const SipCall& call, bool early_media) {
  LogTrace(kSource, "SessionId=%d ConnectionId=%u", call.session_id, call.connection_id);
  if (!CheckSession(call)) return;
  const SipMediaDescription& local = call.local_media;
  auto request = NewSessionRequest<MrConfigReq>(call);
  request->peer_id = call.connection_id;
  request->ptime = local.ptime;
  request->send_codec = local.send_codec;
  request->early = early_media;
  request->dtmf_payload_type = local.dtmf_payload_type;
  for (size_t index = 0; index < local.codecs.size(); ++index)
    request->rtp_map[index] = {.codec = local.codecs[index].bit,
                               .payload_type = local.codecs[index].payload_type};
  SetFlow(*request, local, call.remote_media);
  SetKeys(*request, local.crypto, call.remote_media.crypto);
  DescribePeer(*request, call.remote_media);
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

void SendResourceCompleteReq(SipCall& call) {
  if (call.complete_sent) return;
  LogTrace(kSource, "SessionId=%d ConnectionId=%u", call.session_id, call.connection_id);
  if (!CheckSession(call)) return;
  // Set after the check, so that a call without a session can try again later.
  call.complete_sent = true;
  auto request = NewSessionRequest<MrCompleteReq>(call);
  request->peer_id = call.connection_id;
  const MrCandidatePair& ours = call.remote_media.remote_candidates;  // as the peer has selected them
  if (ours[0].component != 0) {
    request->local = HostCandidates("", ours[0].address, ours[1].address);
    request->remote = DefaultCandidates("", call.remote_media);
  }
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

// False means that nothing was sent, so there is no confirm to wait for. The context is the call's
// own number here, in place of the user id that the other session requests carry.
bool SendResourceSessionFreeReq(const SipCall& call) {
  LogTrace(kSource, "SessionId=%d", call.session_id);
  if (!CheckSession(call)) return false;
  auto request = NewSessionRequest<MrSessionFreeReq>(call);
  request->context = call.sequence_no;
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
  return true;
}

// DTMF is addressed to the channel, not to a session, so only the lid is checked.
void SendResourceDtmfReq(const SipCall& call, char key, std::chrono::milliseconds duration) {
  if (!CheckLid(call.endpoint->mr_lid)) return;
  auto request = NewRequest<MrDtmfReq>(*call.endpoint);
  request->lid = static_cast<MrLid>(call.endpoint->mr_lid);
  request->duration = static_cast<uint32_t>(duration.count());
  request->key = static_cast<uint8_t>(key);
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

// Each process gets a signal of its own, as sending gives the signal away. A null endpoint is for
// a channel that no endpoint holds; the request then has no trace id or context from one.
void SendResourceReleaseReq(const SipEndpoint* endpoint, int32_t lid) {
  if (!CheckLid(lid)) return;
  for (const ProcessId process : {MR_MANAGE_PROCESS_ID, HL_ME_PROCESS_ID}) {
    auto request = endpoint ? NewRequest<MrReleaseReq>(*endpoint) : NewSignal<MrReleaseReq>();
    if (endpoint) request->context = static_cast<uint32_t>(endpoint->user_id);
    request->lid = static_cast<MrLid>(lid);
    SendSignal(std::move(request), process);
  }
}

void ReleaseMediaChannel(SipEndpoint& endpoint) {
  if (endpoint.mr_lid == kNoLid) return;
  // The lid is cleared as it is read, so a second call does nothing. The sessions go with the
  // channel; a stale id could let a late confirm match the call, or push the next session to 1.
  SendResourceReleaseReq(&endpoint, std::exchange(endpoint.mr_lid, kNoLid));
  for (SipCall* call : endpoint.calls()) {
    call->session_id = kNoSession;
    call->session_ready = false;
  }
}

}  // namespace sip
