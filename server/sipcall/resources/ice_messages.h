// ICE parameters between their form in signals and their form in the protocol's messages.
#pragma once

#include "proto/link/media_resource.h"
#include "proto/signal/media_resource.h"

namespace mr {

MediaResource__ICE* IceInfoToPb(pb::Arena& arena, const MrIceInfo& ice);
MediaResource__ICECandidate** CandidatesToPb(pb::Arena& arena, std::span<const MrIceCandidate> candidates);

MrIceInfo PbToIceInfo(const MediaResource__ICE& message);

// Converts as many as fit, and says how many that was.
size_t PbToCandidates(MediaResource__ICECandidate* const* messages, size_t count,
                      std::span<MrIceCandidate> candidates);

}  // namespace mr
