// The client of a TURN or MS-TURN relay: its requests and the reading of their answers.
#include <netinet/in.h>

#include "lib/qice/stun/state.h"

namespace stun {
namespace {

constexpr std::string_view kSoftwareName = "ZOLT";
constexpr uint32_t kAudioBestEffort = 0x00010000;

// Several values are one byte followed by three reserved ones.
constexpr uint32_t InFirstByte(uint8_t value) { return uint32_t{value} << 24; }

TransactionId Request(stun_agent& agent, stun_message message, bool fingerprint, void* key,
                      ReplyHandler on_reply) {
  if (!agent.server) return 0;
  stun_message_finish(agent, message, {.long_term = true, .fingerprint = fingerprint});
  return stun_agent_add_transaction(agent, std::move(message), *agent.server, kDefaultRto, key,
                                    std::move(on_reply));
}

// Silence is only logged.
ReplyHandler OnAnswer(ReplyHandler handler) {
  return [handler = std::move(handler)](const Reply& reply) {
    if (reply.kind != Reply::kTimeout) return handler(reply);
    STUN_LOG(4, "No answer from the relay");
  };
}

ReplyHandler ReportSuccess(SuccessCallback done) {
  return OnAnswer([done = std::move(done)](const Reply& reply) {
    if (done) done(reply.kind == Reply::kSuccess);
  });
}

// What every MS-TURN request starts with.
void AddMsPreamble(stun_agent& agent, stun_message& message, bool with_sequence = true) {
  stun_message_add_u32(message, kMsMagicCookie, kMsTurnCookie);
  stun_message_add_u32(message, kMsVersion, kMsTurnVersion);
  if (!with_sequence || agent.sequence.number == MsSequenceBlock::kUnset) return;
  ++agent.sequence.number;
  stun_message_add_attribute(message, kMsSequenceNumber, wire::BytesOf(agent.sequence));
}

void AddCallAdmission(stun_message& message, const AllocateRequest& request) {
  stun_message_add_u32(message, kMsAdmissionMessage, static_cast<uint32_t>(request.bandwidth_mode) - 1);
  std::array<be32, 4> amounts;  // least and most, in each direction
  amounts.fill(request.bandwidth.value_or(UINT32_MAX));
  stun_message_add_attribute(message, kMsReservationAmount, wire::BytesOf(amounts));

  if (request.bandwidth_mode == BandwidthMode::kUpdate) {
    if (request.reservation)
      stun_message_add_attribute(message, kMsReservationIdentifier, *request.reservation);
    return;
  }
  const auto add_site = [&](uint16_t type, const std::optional<SockAddr>& site) {
    if (site) stun_message_add_address(message, type, *site, Encoding::kXor);
  };
  add_site(kMsRemoteSite, request.remote_site);
  add_site(kMsRemoteRelaySite, request.remote_relay_site);
  add_site(kMsLocalSite, request.local_site);
  add_site(kMsLocalRelaySite, request.local_relay_site);
  const Octets<4> profile = {static_cast<uint8_t>(request.peer_location),
                             static_cast<uint8_t>(request.own_location),
                             static_cast<uint8_t>(request.peer_federation), 0};
  stun_message_add_attribute(message, kMsLocationProfile, profile);
}

stun_message BuildAllocate(stun_agent& agent, const AllocateRequest& request) {
  stun_message message = stun_message_new(agent.mode, kAllocateRequest);
  if (agent.ms_turn()) AddMsPreamble(agent, message, !agent.credentials.nonce.empty());
  if (request.lifetime) stun_message_add_u32(message, kLifetime, *request.lifetime);
  if (!agent.ms_turn()) {
    stun_message_add_string(message, kSoftware, kSoftwareName);
    stun_message_add_u32(message, kRequestedTransport, InFirstByte(IPPROTO_UDP));
    stun_message_add_u32(message, kRequestedAddressFamily, InFirstByte(static_cast<uint8_t>(request.family)));
    return message;
  }
  if (request.bandwidth) stun_message_add_u32(message, kMsBandwidth, *request.bandwidth);
  stun_message_add_u32(message, kMsAllocateOption, 1);
  if (request.bandwidth_mode != BandwidthMode::kNone) AddCallAdmission(message, request);
  stun_message_add_u32(message, kMsServiceQuality, kAudioBestEffort);
  return message;
}

bool IsAdmitted(const MessageView& answer, uint16_t site) {
  const auto* verdict = stun_message_find<MsSiteAnswer>(answer, site);
  if (!verdict) return true;
  STUN_LOG(1, "flags=0x%08x", verdict->flags.value());
  return (verdict->flags & MsSiteAnswer::kAdmitted) != 0;
}

std::optional<Allocation> ReadAllocation(stun_agent& agent, const MessageView& answer) {
  Allocation allocation;
  if (agent.ms_turn()) {
    allocation.relayed = stun_message_find_address(answer, kMappedAddress, Encoding::kPlain);
    allocation.alternate_relayed =
        stun_message_find_address(answer, kMsAlternateRelayedAddress, Encoding::kPlain);
    if (const auto* id = stun_message_find<ReservationId>(answer, kMsReservationIdentifier)) {
      allocation.reservation = *id;
    }
  } else {
    allocation.relayed = stun_message_find_address(answer, kXorRelayedAddress, Encoding::kXor);
  }
  const auto mapped = stun_message_find_address(
      answer, agent.ms_turn() ? kOldXorMappedAddress : kXorMappedAddress, Encoding::kXor);
  if (!mapped || (!allocation.relayed && !allocation.reservation)) return std::nullopt;

  if (agent.ms_turn()) {
    const auto* sequence = stun_message_find<MsSequenceBlock>(answer, kMsSequenceNumber);
    agent.sequence = sequence ? *sequence : MsSequenceBlock{};
  }
  allocation.mapped = *mapped;
  allocation.lifetime = stun_message_find_u32(answer, kLifetime).value_or(0);
  allocation.admission = {IsAdmitted(answer, kMsLocalSiteAnswer), IsAdmitted(answer, kMsLocalRelaySiteAnswer),
                          IsAdmitted(answer, kMsRemoteSiteAnswer),
                          IsAdmitted(answer, kMsRemoteRelaySiteAnswer)};
  return allocation;
}

bool IsGenuine(stun_agent& agent, const MessageView& answer) {
  if (!stun_message_verify_fingerprint(answer, agent.crc)) {
    STUN_LOG(1, "Fingerprint check failed");
    return false;
  }
  if (!stun_agent_verify_integrity(agent, answer, std::nullopt)) {
    STUN_LOG(1, "Integrity check failed");
    return false;
  }
  return true;
}

}  // namespace

TransactionId stun_agent_allocate_request(stun_agent& agent, void* key, AllocateCallback done,
                                          const AllocateRequest& request) {
  auto on_reply = [&agent, done = std::move(done)](const Reply& reply) {
    const auto allocation =
        reply.kind == Reply::kSuccess ? ReadAllocation(agent, reply.message) : std::nullopt;
    if (done) done(allocation);
  };
  return Request(agent, BuildAllocate(agent, request), !agent.ms_turn(), key, std::move(on_reply));
}

TransactionId stun_agent_allocate_request_simple(stun_agent& agent, void* key, AllocateCallback done,
                                                 Family family, std::optional<uint32_t> bandwidth) {
  return stun_agent_allocate_request(agent, key, std::move(done),
                                     {.lifetime = 0, .family = family, .bandwidth = bandwidth});
}

TransactionId stun_agent_refresh(stun_agent& agent, void* key, RefreshCallback done,
                                 std::optional<uint32_t> lifetime) {
  stun_message message = stun_message_new(agent.mode, kRefreshRequest);
  if (lifetime) stun_message_add_u32(message, kLifetime, *lifetime);
  auto on_answer = [done = std::move(done)](const Reply& reply) {
    const uint32_t granted = stun_message_find_u32(reply.message, kLifetime).value_or(0);
    if (done) done(reply.kind == Reply::kSuccess && granted != 0, granted);
  };
  return Request(agent, std::move(message), true, key, OnAnswer(std::move(on_answer)));
}

TransactionId stun_agent_create_permission(stun_agent& agent, void* key, SuccessCallback done,
                                           std::span<const SockAddr> peers) {
  stun_message message = stun_message_new(agent.mode, kCreatePermissionRequest);
  for (const SockAddr& peer : peers) stun_message_add_address(message, kXorPeerAddress, peer, Encoding::kXor);
  auto on_reply = [&agent, done = std::move(done)](const Reply& reply) {
    const bool success = reply.kind == Reply::kSuccess && IsGenuine(agent, reply.message);
    if (done) done(success);
  };
  return Request(agent, std::move(message), true, key, std::move(on_reply));
}

TransactionId stun_agent_channel_bind(stun_agent& agent, void* key, SuccessCallback done, uint16_t channel,
                                      const SockAddr& peer) {
  stun_message message = stun_message_new(agent.mode, kChannelBindRequest);
  stun_message_add_attribute(message, kChannelNumber, wire::BytesOf(be16{channel}), sizeof(be16));
  stun_message_add_address(message, kXorPeerAddress, peer, Encoding::kXor);
  return Request(agent, std::move(message), true, key, ReportSuccess(std::move(done)));
}

TransactionId stun_agent_set_active_destination(stun_agent& agent, const SockAddr& destination, void* key,
                                                SuccessCallback done) {
  stun_message message = stun_message_new(agent.mode, kMsSetActiveDestinationRequest);
  AddMsPreamble(agent, message);
  stun_message_add_address(message, kMsDestinationAddress, destination, Encoding::kPlain);
  return Request(agent, std::move(message), false, key, ReportSuccess(std::move(done)));
}

bool stun_agent_send_indication(stun_agent& agent, const SockAddr& peer, const packet& payload, void* key) {
  if (!agent.server) return false;
  stun_message& message = agent.send_wrapping;
  if (agent.ms_turn()) {
    stun_message_restart(message, agent.mode, kMsSendRequest);
    AddMsPreamble(agent, message);
    stun_message_add_address(message, kMsDestinationAddress, peer, Encoding::kPlain);
  } else {
    stun_message_restart(message, agent.mode, kSendIndication);
    stun_message_add_address(message, kXorPeerAddress, peer, Encoding::kXor);
  }
  stun_message_add_payload(message, payload);
  stun_message_finish(agent, message, {.long_term = agent.ms_turn(), .fingerprint = !agent.ms_turn()});
  return agent.callbacks.send(key, stun_message_packet(message), *agent.server);
}

}  // namespace stun
