// A session's life: opening it, its ICE agent's way to a media path, and its end.
#include <cmath>

#include "lib/qmedia/engine.h"
#include "lib/qsf/log.h"

namespace qmedia {
namespace {

constexpr uint32_t kRtpBandwidth = 64;  // kbit/s
constexpr uint32_t kRtcpBandwidth = 15;

// Component numbers pass between the RTP session and the ICE agent without conversion, so both
// numberings must agree.
static_assert(kRtpComponent == kIceRtpComponent && kRtcpComponent == kIceRtcpComponent);

// The agent hands over each packet with the session pointer it got in OpenAgent. What comes before
// the session is configured, or while its input is off, is dropped here and does not reach the RTP
// session.
void qmedia_ice_receive(ice_agent&, void* user, uint32_t component, PacketPtr pkt) {
  auto& session = *static_cast<qmedia_session*>(user);
  if (!session.configured || !session.config.enable_in) return;
  rtp_session_handle_packet(*session.rtp, component, session.channel.use->timestamp, std::move(pkt));
}

// A packet counts as sent whether or not there is a path for it yet.
bool qmedia_rtp_send(qmedia_session& session, uint32_t component, const packet& pkt) {
  ice_agent_send(*session.agent, component, pkt);
  return true;
}

// Both callbacks hold a reference to the session, so it must stay at its address for as long as
// the RTP session lives; qmedia_session_new allocates it on the heap for its slot.
void OpenRtp(qmedia_session& session) {
  const ChannelUse& use = *session.channel.use;
  session.rtp = rtp_session_new({
      .send = std::bind_front(qmedia_rtp_send, std::ref(session)),
      .payload_type_changed = std::bind_front(rtp_payloadtype_changed, std::ref(session)),
      .jitter = engine->jitter,
      .ssrc_change_keeps_sync = use.rfp_path,
  });
  rtp_session_set_cname(*session.rtp, use.params.cname);
}

// Whoever has the other side's candidates at the start is answering an offer.
IceRole RoleTowards(const ice_info& remote) {
  if (!remote.enable) return IceRole::kOff;
  return remote.candidates.empty() ? IceRole::kControlling : IceRole::kControlled;
}

void OpenAgent(qmedia_session& session, const qmedia_session_params& params) {
  const qmedia_channel_params& channel = session.channel.use->params;
  const qmedia_peer& peer = params.peer;
  session.agent = ice_agent_new(RoleTowards(peer.ice), params.ice_mode, qmedia_ice_receive, &session);
  ice_agent& agent = *session.agent;
  ice_agent_set_packet_pool(agent, engine->packet_pool.get());
  ice_agent_set_rfc3489(agent, params.rfc3489);
  ice_agent_set_brevant_ice_bug_workaround(agent, params.brevant_ice_bug_workaround);
  ice_agent_set_port_range(agent, engine->first_port, engine->last_port);
  ice_agent_set_tos(agent, static_cast<int>(channel.tos), static_cast<int>(channel.socket_priority));
  const bool has_server =
      !q_sockaddr_is_any(channel.stun.udp_address) || !q_sockaddr_is_any(channel.stun.tcp_address);
  if (peer.ice.enable && has_server) ice_agent_set_stun_server(agent, channel.stun);
  ice_agent_set_location(agent, channel.self_location);
  ice_agent_set_bandwidth_management(agent, channel.bandwidth_management);
  ice_agent_add_component(agent, kRtpComponent, kRtpBandwidth);
  ice_agent_add_component(agent, kRtcpComponent, kRtcpBandwidth);
  // An answerer knows the peer already and enters it under id 0. The offering side has no
  // candidates yet and gets them later through qmedia_session_update_peer.
  if (!peer.ice.candidates.empty()) ice_agent_update_peer(agent, 0, peer.ice, peer.location, peer.federation);
}

// On failure the host still gets its callback, with an empty ice_info and the status.
void qmedia_ice_gather_complete(qmedia_session& session, IceResult status) {
  ice_info local;
  if (status == IceResult::kOk) {
    local = ice_agent_get_local_candidates(*session.agent);
    local.enable = session.ice_enabled;
  }
  // Taking the callback out before the call makes it fire once at most, so qmedia_session_free
  // finds nothing left to cancel. The closing false tells this call apart from a cancellation.
  if (const auto callback = std::exchange(session.on_gathered, nullptr)) {
    callback(session.channel.id, session.id, local, status, false);
  }
}

void qmedia_session_ice_complete(qmedia_session& session, IceResult status) {
  if (status == IceResult::kOk) {
    for (const uint32_t component : {kRtpComponent, kRtcpComponent}) {
      // Components count from 1 and the arrays from 0: RTP, component 1, sits at index 0.
      ice_candidate& local = session.selected_local[component - 1];
      ice_candidate& remote = session.selected_remote[component - 1];
      // Sets the chosen pair and reads it back into the same places, so the callback below reports
      // what the agent then holds.
      ice_agent_set_selected_candidates(*session.agent, component, local, remote);
      ice_agent_get_selected_candidates(*session.agent, component, local, remote);
    }
  }
  if (const auto callback = std::exchange(session.on_complete, nullptr)) {
    callback(session.channel.id, session.id, status, session.selected_local, session.selected_remote, false);
  }
}

void CancelCompletion(qmedia_session& session) {
  if (const auto callback = std::exchange(session.on_complete, nullptr))
    callback(0, 0, IceResult::kOk, {}, {}, true);
}

}  // namespace
}  // namespace qmedia

using namespace qmedia;

// Returns -1 for an unknown channel, an id out of range or a slot in use, and then drops the
// callback without calling it. After a 0 the callback is left to the end of gathering or, if the
// session goes first, to qmedia_session_free.
int qmedia_session_new(uint32_t channel_id, uint32_t id, const qmedia_session_params& params,
                       qmedia_session_new_cb callback) {
  qmedia_channel* channel = FindChannel(channel_id, "session new");
  if (!channel) return -1;
  auto& sessions = channel->use->sessions;
  if (id >= sessions.size() || sessions[id]) {
    LogMessage(kLogCritical, "Received session new for %s SessionId=%d ResourceId=%d",
               id >= sessions.size() ? "invalid" : "already used", id, channel_id);
    return -1;
  }

  const ChannelLock lock{*channel};
  sessions[id].reset(new qmedia_session{.channel = *channel, .id = id});
  qmedia_session& session = *sessions[id];
  session.ice_enabled = params.peer.ice.enable;
  // Must be set before gathering starts, as must ice_enabled, since qmedia_ice_gather_complete
  // reads both.
  session.on_gathered = std::move(callback);
  // The RTP session comes first, because the agent's receive callback dereferences it.
  OpenRtp(session);
  OpenAgent(session, params);
  ice_agent_gather_local_candidates(*session.agent,
                                    std::bind_front(qmedia_ice_gather_complete, std::ref(session)));
  return 0;
}

int qmedia_session_update_peer(uint32_t channel, uint32_t id, uint32_t peer_id, const qmedia_peer& peer) {
  qmedia_session* session = FindSession(channel, id, "session update");
  if (!session) return -1;
  const ChannelLock lock{session->channel};
  bool is_new = false;
  if (ice_agent_update_peer(*session->agent, peer_id, peer.ice, peer.location, peer.federation, &is_new) !=
      IceResult::kOk) {
    return -1;
  }
  // Another peer sends from scratch, but what we send goes on under our key and so keeps its counter.
  if (is_new) rtp_session_reset(*session->rtp, 0, rtp_session_data(*session->rtp).send_roc, 0);
  session->ice_peer = peer.ice.enable;
  return 0;
}

void qmedia_session_complete(uint32_t channel, uint32_t id, uint32_t peer_id, const qmedia_candidates& local,
                             const qmedia_candidates& remote, qmedia_complete_cb callback) {
  qmedia_session* session = FindSession(channel, id, "session complete");
  if (!session) return;
  const ChannelLock lock{session->channel};
  // A caller that still waits for an earlier completion is told of its cancellation; overwriting
  // the callback would leave it without an answer.
  CancelCompletion(*session);
  session->on_complete = std::move(callback);
  // Stored before the agent starts, because qmedia_session_ice_complete takes the pairs from here.
  session->selected_local = local;
  session->selected_remote = remote;
  session->ice_peer = !q_sockaddr_is_any(local[0].address);
  ice_agent_complete(*session->agent, peer_id,
                     std::bind_front(qmedia_session_ice_complete, std::ref(*session)));
}

// Ends the session in a fixed order: the last RTCP goes out while the agent can still send it, the
// figures are read while the RTP session exists, pending callbacks are cancelled, and then the
// slot is emptied. An unknown session gives empty statistics.
rtcp_statistics qmedia_session_free(uint32_t channel, uint32_t id) {
  qmedia_session* session = FindSession(channel, id, "session free");
  if (!session) return {};
  const ChannelLock lock{session->channel};
  ChannelUse& use = *session->channel.use;
  // The channel must not keep a pointer to the session destroyed below.
  if (use.active == session) use.active = nullptr;

  rtp_session_send_rtcp(*session->rtp, use.timestamp, true);
  const rtcp_statistics statistics = StatisticsForHost(*session);
  qmedia_log_session_stats(*session);
  if (const auto callback = std::exchange(session->on_gathered, nullptr))
    callback(0, 0, {}, IceResult::kOk, true);
  CancelCompletion(*session);
  use.sessions[id].reset();
  return statistics;
}

// The state can be handed to qmedia_session_set_state, so that another session goes on from the
// same counters and timestamp offset.
std::optional<rtp_transfer_state> qmedia_session_get_state(uint32_t channel, uint32_t id) {
  const qmedia_session* session = FindSession(channel, id, "session get state");
  if (!session) return std::nullopt;
  const ChannelLock lock{session->channel};
  return rtp_session_data(*session->rtp);
}

void qmedia_session_set_state(uint32_t channel, uint32_t id, const rtp_transfer_state& state) {
  const qmedia_session* session = FindSession(channel, id, "session set state");
  if (!session) return;
  const ChannelLock lock{session->channel};
  // Timestamps count modulo 2^32; an estimate that is not finite counts as none.
  const double estimate = std::isfinite(state.estimate) ? state.estimate : 0;
  // fmod brings the sum within 2^32 either way, and the step through int64_t lets a negative one
  // wrap, where a direct cast to unsigned would be undefined. A sum of -10 gives 4294967286, and
  // 2^32 + 5 gives 5.
  const auto offset =
      static_cast<uint32_t>(static_cast<int64_t>(std::fmod(state.receive_offset + estimate, 0x1p32)));
  rtp_session_reset(*session->rtp, offset, state.send_roc, state.receive_roc);
}

std::optional<rtp_statistics> qmedia_session_get_rtp_stats(uint32_t channel, uint32_t id) {
  const qmedia_session* session = FindSession(channel, id, "session statistics");
  if (!session) return std::nullopt;
  const ChannelLock lock{session->channel};
  return rtp_session_get_stats(*session->rtp);
}
