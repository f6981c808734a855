#include "server/sipcall/resources/ice_messages.h"

namespace mr {
namespace {

MediaResource__ICECandidate* IceCandidateToPb(pb::Arena& arena, const MrIceCandidate& candidate) {
  auto& message = arena.New(media_resource__icecandidate__init);
  message.foundation = arena.TextUnlessEmpty(candidate.foundation.view());
  PB_SET(message, component, candidate.component.value());
  PB_SET(message, transport, candidate.transport.value());
  PB_SET(message, priority, candidate.priority.value());
  PB_SET(message, type, candidate.type.value());
  if (candidate.transport == MrIceCandidate::kTcp) PB_SET(message, tcptype, candidate.tcptype.value());
  message.address = mr_link::SockAddrToPb(arena, candidate.address);
  if (!q_sockaddr_is_any(candidate.related_address))
    message.rel_addr = mr_link::SockAddrToPb(arena, candidate.related_address);
  return &message;
}

// An absent enum field holds its first declared value, which is not the ICE library's first.
MrIceCandidate PbToIceCandidate(const MediaResource__ICECandidate& message) {
  MrIceCandidate candidate{.component = message.component,
                           .transport = message.has_transport ? pb::NumberOf(message.transport) : 0,
                           .priority = message.priority,
                           .address = mr_link::PbToSockAddr(message.address),
                           .type = message.has_type ? pb::NumberOf(message.type) : 0,
                           .related_address = mr_link::PbToSockAddr(message.rel_addr),
                           .tcptype = message.has_tcptype ? pb::NumberOf(message.tcptype) : 0};
  candidate.foundation = pb::TextOf(message.foundation);
  return candidate;
}

}  // namespace

MediaResource__ICECandidate** CandidatesToPb(pb::Arena& arena, std::span<const MrIceCandidate> candidates) {
  auto** messages = arena.Array<MediaResource__ICECandidate*>(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) messages[i] = IceCandidateToPb(arena, candidates[i]);
  return messages;
}

MediaResource__ICE* IceInfoToPb(pb::Arena& arena, const MrIceInfo& ice) {
  auto& message = arena.New(media_resource__ice__init);
  PB_SET(message, enable, ice.enabled != 0);
  PB_SET(message, compat_mode, ice.compat_mode.value());
  PB_SET(message, rfc3489, ice.rfc3489 != 0);
  message.n_candidates = std::min<size_t>(ice.candidate_count, ice.candidates.size());
  message.candidates = CandidatesToPb(arena, std::span{ice.candidates}.first(message.n_candidates));
  message.ufrag = arena.TextUnlessEmpty(ice.ufrag.view());
  message.pwd = arena.TextUnlessEmpty(ice.pwd.view());
  return &message;
}

size_t PbToCandidates(MediaResource__ICECandidate* const* messages, size_t count,
                      std::span<MrIceCandidate> candidates) {
  count = std::min(count, candidates.size());
  for (size_t i = 0; i < count; ++i) candidates[i] = PbToIceCandidate(*messages[i]);
  return count;
}

MrIceInfo PbToIceInfo(const MediaResource__ICE& message) {
  MrIceInfo ice{.enabled = message.enable != 0,
                .compat_mode = pb::NumberOf(message.compat_mode),
                .rfc3489 = message.rfc3489 != 0};
  ice.candidate_count = PbToCandidates(message.candidates, message.n_candidates, ice.candidates);
  ice.ufrag = pb::TextOf(message.ufrag);
  ice.pwd = pb::TextOf(message.pwd);
  return ice;
}

}  // namespace mr
