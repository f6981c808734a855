// SDP offer and answer: what each side of a call has said about its media.
#pragma once

#include "proto/signal/media_resource.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {

enum class MediaDirection : uint8_t { kSendRecv, kSendOnly, kRecvOnly, kInactive };

inline constexpr uint8_t kNoPayloadType = 255;
inline constexpr size_t kBypassIdLength = 36;

struct SdpCodec {
  uint32_t bit = 0;  // as in the media resource's codec masks
  uint8_t payload_type = 0;
};

struct SdpCrypto {
  bool valid = false;
  bool cryptoscale = false;  // Lync's form of the attribute
  uint32_t tag = 0;          // 0 until one is agreed
  MrSrtpKey key{};
  uint8_t mki_value = 0;
  uint32_t mki_length = 0;
  uint32_t lifetime = 0;  // as a power of two; 0: not stated
};

struct SdpMediaLine {
  std::string media;
  std::string proto;
};

struct SipMediaDescription {
  uint64_t session_id = 0;
  uint64_t session_version = 0;
  SockAddr address;  // with the RTP port
  uint16_t rtcp_port = 0;
  bool secure_profile = false;  // RTP/SAVP
  MediaDirection direction = MediaDirection::kSendRecv;

  uint32_t codec_mask = 0;       // local: what the channel can do; remote: all of `codecs`
  std::vector<SdpCodec> codecs;  // in order of preference
  uint32_t send_codec = 0;
  uint8_t dtmf_payload_type = 0;
  uint32_t ptime = 0;  // ms; 0: not stated
  SdpCrypto crypto;

  MrIceInfo ice{};
  MrCandidatePair remote_candidates{};  // the far ends of the pairs that this side's ICE has selected
  MediaLocation location = MediaLocation::kUnknown;

  // Of our side only.
  std::string sdp;  // the last one built
  bool music_on_hold = false;
  MrCandidatePair selected_candidates{};

  // Of the peer's side only.
  std::vector<SdpMediaLine> lines;
  size_t chosen_line = 0;
  bool changed = false;  // the last SDP was a new session or a new version
  bool audio_valid = false;
  bool message_valid = false;
  bool ipv6_candidates = false;
  Federation federation = Federation::kNone;
  std::string bypass_id;

  bool has_bypass_id() const { return bypass_id.size() == kBypassIdLength; }
  bool holds() const {
    return direction == MediaDirection::kSendOnly || direction == MediaDirection::kInactive;
  }
};

// Starts our side afresh from what the media resource reports of a new session.
void InitLocalMedia(SipMediaDescription& local, uint32_t codec_mask, const MrIceInfo& ice,
                    MediaLocation location, bool ipv6);

// Whether the body has a stream that we can use. If not, `remote` stays as it was.
bool ParseRemoteSdp(SipMediaDescription& remote, std::string_view body);

// Whether the two sides have a codec in common; it becomes the `send_codec` of `remote`.
bool SelectSendCodec(const SipMediaDescription& local, SipMediaDescription& remote);

void NegotiateMedia(SipMediaDescription& local, SipMediaDescription& remote);

// These return the text of the body; the answer is empty when no stream can be answered.
std::string CreateSdpOffer(SipMediaDescription& local, const SipMediaDescription& remote,
                           const SipEndpoint& endpoint);
std::string CreateSdpAnswer(SipMediaDescription& local, const SipMediaDescription& remote);

// The codec bits of sip.media.codecs.
uint32_t ConfiguredCodecMask();

}  // namespace sip
