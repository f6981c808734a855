// Our side's media description: how it starts, and how it follows the peer's.
#include <algorithm>
#include <cstdlib>

#include "lib/qcrypt/qcrypt.h"
#include "server/sip/config.h"
#include "server/sipcall/call/sdp_syntax.h"

namespace sip {
namespace {

// With SRTP off, this leaves the key and the profile at the defaults that InitLocalMedia has just
// assigned. Otherwise the steps run in order, and a later setting may replace what an earlier one
// wrote.
void InitCrypto(SipMediaDescription& local) {
  const SipConfig& config = Config();
  if (!config.media.srtp_enable) return;
  SdpCrypto& crypto = local.crypto;
  // The key counts only if the generator returns 0. CreateSdpOffer and AnswerAudio both leave out
  // the key attribute when valid is false.
  crypto.valid = qcrypt_random_bytes(crypto.key) == 0;
  if (config.media.srtp_mki) crypto.mki_length = crypto.mki_value = 1;
  if (config.media.srtp_lifetime) crypto.lifetime = kDefaultKeyLifetime;
  // This must follow the line above: in Lync mode the lifetime becomes 31, whether or not 48 was
  // set.
  if (config.lync_mode) crypto.lifetime = kShortestKeyLifetime;
  local.secure_profile = config.media.srtp_required || config.cucm_interworking;
}

// The address for a peer that does no ICE: the best candidate, or the one most likely to be reachable.
void ChooseDefaultAddress(SipMediaDescription& local, bool ipv6) {
  const std::span<const MrIceCandidate> candidates = CandidatesOf(local.ice);
  const auto eligible = [&](const MrIceCandidate& candidate) {
    return candidate.component == 1 && candidate.address.is_ipv6() == ipv6;
  };

  const MrIceCandidate* chosen = nullptr;
  // Because of >=, the last of several candidates with equal priority wins.
  for (const MrIceCandidate& candidate : candidates)
    if (eligible(candidate) && (!chosen || candidate.priority >= chosen->priority)) chosen = &candidate;
  // Without an RTP candidate (component 1) of the wanted family, the address and the RTCP port
  // stay as they were.
  if (!chosen) return;
  // Here the type outranks the priority: a candidate with a numerically higher type replaces the
  // choice, and the strict comparison keeps the first one among equals.
  if (Config().media.default_relay || local.location == MediaLocation::kInternet)
    for (const MrIceCandidate& candidate : candidates)
      if (eligible(candidate) && candidate.type > chosen->type) chosen = &candidate;

  local.address = chosen->address;
  // The RTCP port has to come from the same foundation as the chosen address. Without such a
  // candidate rtcp_port keeps its value, and if that is 0, AddRtcpPort writes no line.
  const auto rtcp = std::find_if(candidates.begin(), candidates.end(), [&](const MrIceCandidate& candidate) {
    return candidate.component == 2 && candidate.foundation.view() == chosen->foundation.view();
  });
  if (rtcp != candidates.end()) local.rtcp_port = rtcp->address.port();
}

// Takes the lowest number from 96 up that no codec, the peer's telephone events or our configured
// ones use. With codecs on 0 and 96 and 97 configured for events, the result is 98.
uint8_t FreeDynamicPayloadType(const std::vector<SdpCodec>& codecs, uint8_t peer_dtmf) {
  const auto taken = [&](uint8_t number) {
    return number == peer_dtmf || number == Config().dtmf_rtp_payload_type ||
           std::any_of(codecs.begin(), codecs.end(),
                       [&](const SdpCodec& codec) { return codec.payload_type == number; });
  };
  uint8_t number = kFirstDynamicPayloadType;
  while (taken(number)) ++number;
  return number;
}

// Each codec is added before the next number is sought, so two dynamic codecs cannot get the same
// one. For an empty list and bits 1 and 64, the result is PCMU on 0 and G726 on 96, if 96 is not
// taken by telephone events.
void AppendConfiguredCodecs(std::vector<SdpCodec>& codecs, uint32_t mask, uint8_t peer_dtmf) {
  for (const uint32_t bit : ConfiguredCodecs()) {
    if ((bit & mask) == 0) continue;
    // The lookup cannot yield null here, since ConfiguredCodecs drops bits that have no row.
    const uint8_t fixed = SdpCodecLookup(bit)->static_payload_type;
    codecs.push_back({bit, fixed != kNoPayloadType ? fixed : FreeDynamicPayloadType(codecs, peer_dtmf)});
  }
}

}  // namespace

const SdpCodecRow* SdpCodecLookup(uint32_t bit) {
  for (const SdpCodecRow& row : kSdpCodecs)
    if (row.bit == bit) return &row;
  return nullptr;
}

std::vector<uint32_t> ConfiguredCodecs() {
  std::vector<uint32_t> bits;
  for (const int setting : Config().media.codecs) {
    // A zero ends the list, even if more settings follow: 2, 1, 2, 0, 64 gives 2, 1, as the
    // repeated 2 is dropped too.
    if (setting == 0) break;
    const auto bit = static_cast<uint32_t>(setting);
    if (SdpCodecLookup(bit) && std::find(bits.begin(), bits.end(), bit) == bits.end()) bits.push_back(bit);
  }
  return bits;
}

uint32_t ConfiguredCodecMask() {
  uint32_t mask = 0;
  for (const uint32_t bit : ConfiguredCodecs()) mask |= bit;
  return mask;
}

void InitLocalMedia(SipMediaDescription& local, uint32_t codec_mask, const MrIceInfo& ice,
                    MediaLocation location, bool ipv6) {
  // The assignment replaces the whole description, so it has to precede the steps below.
  // ChooseDefaultAddress relies on the ice and location set here.
  local = {.session_id = static_cast<uint64_t>(random()),
           .session_version = static_cast<uint64_t>(random()),
           .codec_mask = codec_mask,
           .ptime = static_cast<uint32_t>(Config().media.ptime),
           .ice = ice,
           .location = location};
  InitCrypto(local);
  ChooseDefaultAddress(local, ipv6);
  AppendConfiguredCodecs(local.codecs, codec_mask, kNoPayloadType);
  const uint8_t dtmf = Config().dtmf_rtp_payload_type;
  // The codecs must have their numbers by now, or the number picked for telephone events could
  // collide with one of them.
  local.dtmf_payload_type = dtmf != 0 ? dtmf : FreeDynamicPayloadType(local.codecs, kNoPayloadType);
}

// Records the choice in remote only, and NegotiateMedia copies it to local, so this has to run
// first. On false, send_codec is left unchanged.
bool SelectSendCodec(const SipMediaDescription& local, SipMediaDescription& remote) {
  std::vector<uint32_t> order;
  if (Config().media.sdp_answer_with_preferred)
    order = ConfiguredCodecs();
  else
    for (const SdpCodec& codec : remote.codecs) order.push_back(codec.bit);

  const uint32_t common = ConfiguredCodecMask() & local.codec_mask & remote.codec_mask;
  const auto chosen = std::find_if(order.begin(), order.end(), [&](uint32_t bit) { return bit & common; });
  if (chosen == order.end()) return false;
  remote.send_codec = *chosen;
  return true;
}

void NegotiateMedia(SipMediaDescription& local, SipMediaDescription& remote) {
  const uint32_t ours = ConfiguredCodecMask() & local.codec_mask;
  // Starting from the peer's list adopts its order and its payload numbers: if it maps G726 to 97,
  // we use 97 as well.
  local.codecs = remote.codecs;
  std::erase_if(local.codecs, [&](const SdpCodec& codec) { return (codec.bit & ours) == 0; });
  // These appear in no answer, but in our later offers.
  AppendConfiguredCodecs(local.codecs, ours & ~remote.codec_mask, remote.dtmf_payload_type);

  if (remote.dtmf_payload_type != kNoPayloadType) {
    local.dtmf_payload_type = remote.dtmf_payload_type;
  } else if (std::any_of(local.codecs.begin(), local.codecs.end(), [&](const SdpCodec& codec) {
               return codec.payload_type == local.dtmf_payload_type;
             })) {
    // The peer has given our number for telephone events to a codec; one number cannot stand for both.
    local.dtmf_payload_type = FreeDynamicPayloadType(local.codecs, kNoPayloadType);
  }
  // Zero means that the peer named no packet time we support, so ours stays.
  if (remote.ptime != 0) local.ptime = remote.ptime;
  local.send_codec = remote.send_codec;

  // The peer's parameters are taken over, including whether there is a key at all, but our own key
  // and MKI value must survive. If the peer sent no valid key, our later descriptions carry none
  // either.
  SdpCrypto agreed = remote.crypto;
  agreed.key = local.crypto.key;
  agreed.mki_value = local.crypto.mki_value;
  local.crypto = agreed;
  // In Lync mode the presence of a key decides, not the profile named on the media line.
  local.secure_profile = Config().lync_mode ? remote.crypto.valid : remote.secure_profile;
}

}  // namespace sip
