// Writes our offers and answers.
#include <algorithm>
#include <cinttypes>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sipcall/call/sdp_syntax.h"

namespace sip {
namespace {

using enum MediaDirection;

// By our own direction, then by the offer's.
// clang-format off
constexpr MediaDirection kAnsweredDirections[4][4] = {
    {kSendRecv, kRecvOnly, kSendOnly, kInactive},
    {kSendOnly, kInactive, kSendOnly, kInactive},
    {kRecvOnly, kRecvOnly, kInactive, kInactive},
    {kInactive, kInactive, kInactive, kInactive},
};
// clang-format on

std::string SdpCreateSession(SipMediaDescription& local) {
  const MediaSettings& settings = Config().media;
  const bool ipv6 = local.address.is_ipv6();
  const char* const family = ipv6 ? "IP6" : "IP4";
  const char* const any = ipv6 ? "::" : "0.0.0.0";
  const std::string host = q_sockaddr_is_any(local.address) ? any : q_sockaddr_to_str_no_port(local.address);
  // On hold with this setting, only the connection line gets the null address; the origin line
  // keeps the real host.
  const bool null_connection = local.holds() && settings.sdp_hold_null_connection;

  // The text gets the current version and the counter moves on for the next one: 7 is written and
  // 8 is stored. Calling this without using the text would therefore skip a version.
  const uint64_t version = local.session_version;
  if (!settings.sdp_ignore_version) ++local.session_version;
  return Format("v=0\r\no=- %" PRIu64 " %" PRIu64 " IN %s %s\r\ns=-\r\nc=IN %s %s\r\nt=0 0\r\n",
                local.session_id, version, family, host.c_str(), family,
                null_connection ? any : host.c_str());
}

// The order of the codecs here states our preference, and telephone events come last, as in
// "m=audio 4000 RTP/AVP 0 8 101".
void AddAudioLine(std::string& sdp, const SipMediaDescription& local, const std::vector<SdpCodec>& codecs,
                  bool telephone_event) {
  sdp += Format("m=audio %u %s", local.address.port(), local.secure_profile ? "RTP/SAVP" : "RTP/AVP");
  for (const SdpCodec& codec : codecs) sdp += Format(" %u", codec.payload_type);
  if (telephone_event) sdp += Format(" %u", local.dtmf_payload_type);
  sdp += "\r\n";
}

void AddRtcpPort(std::string& sdp, const SipMediaDescription& local) {
  if (local.rtcp_port != 0) SdpAddAttribute(sdp, "rtcp", std::to_string(local.rtcp_port));
}

void AddRtpMaps(std::string& sdp, const std::vector<SdpCodec>& codecs) {
  for (const SdpCodec& codec : codecs)
    SdpAddAttribute(sdp, "rtpmap", Format("%u %s", codec.payload_type, SdpCodecLookup(codec.bit)->encoding));
}

void AddDirectionAndPtime(std::string& sdp, MediaDirection direction, uint32_t ptime) {
  // SDP takes sendrecv as the default, so it is not written.
  if (direction != kSendRecv) SdpAddAttribute(sdp, kDirectionNames[static_cast<size_t>(direction)]);
  SdpAddAttribute(sdp, "ptime", std::to_string(ptime));
}

void SdpAddTelephoneEvent(std::string& sdp, uint8_t payload_type) {
  SdpAddAttribute(sdp, "rtpmap", Format("%u %s", payload_type, kTelephoneEvent));
  // Events 0 to 15 are the DTMF digits, star, pound and A to D.
  SdpAddAttribute(sdp, "fmtp", Format("%u 0-15", payload_type));
}

std::vector<SdpCodec> AnsweredCodecs(const SipMediaDescription& local, const SipMediaDescription& remote) {
  // After NegotiateMedia, local.codecs also holds codecs that the peer did not offer. The peer's
  // mask keeps them out of the answer.
  const uint32_t common = ConfiguredCodecMask() & local.codec_mask & remote.codec_mask;
  std::vector<SdpCodec> codecs = local.codecs;
  std::erase_if(codecs, [&](const SdpCodec& codec) { return (codec.bit & common) == 0; });
  if (Config().media.sdp_answer_with_preferred) {
    const std::vector<uint32_t> order = ConfiguredCodecs();
    // Each codec still in the list is in the configured mask, so the search finds it, and
    // comparing the iterators compares the places in the configuration.
    const auto place = [&](const SdpCodec& codec) {
      return std::find(order.begin(), order.end(), codec.bit);
    };
    std::sort(codecs.begin(), codecs.end(),
              [&](const auto& a, const auto& b) { return place(a) < place(b); });
  }
  // This must follow the sorting, so that the one codec kept is the preferred one.
  if (Config().media.sdp_answer_single && !codecs.empty()) codecs.resize(1);
  return codecs;
}

// Empty when no codec will do.
std::string AnswerAudio(const SipMediaDescription& local, const SipMediaDescription& remote) {
  const std::vector<SdpCodec> codecs = AnsweredCodecs(local, remote);
  if (codecs.empty()) return {};
  // This one flag governs both the format on the media line and its attributes further down, which
  // have to agree.
  const bool telephone_event = local.dtmf_payload_type != kNoPayloadType;

  std::string sdp;
  AddAudioLine(sdp, local, codecs, telephone_event);
  if (local.ice.enabled && remote.ice.enabled) SdpAddIceAttributes(sdp, local, remote);
  AddRtcpPort(sdp, local);
  AddRtpMaps(sdp, codecs);
  if (local.crypto.valid) SdpAddAnsweredCrypto(sdp, local.crypto);
  // The row is our direction and the column the offer's: if we are sendrecv and the offer is
  // sendonly, row 0 and column 1 give recvonly.
  const auto& directions = kAnsweredDirections[static_cast<size_t>(local.direction)];
  AddDirectionAndPtime(sdp, directions[static_cast<size_t>(remote.direction)], local.ptime);
  if (telephone_event) SdpAddTelephoneEvent(sdp, local.dtmf_payload_type);
  if (remote.has_bypass_id()) {
    LogMessage(kLogDebug, "RemoteMedia has xBypassId:%s, Adding x-bypass attribute to local media",
               remote.bypass_id.c_str());
    SdpAddAttribute(sdp, "x-bypass");
  }
  return sdp;
}

std::string AnswerMessage(const SipMediaDescription& local) {
  std::string sdp = Format("m=message %u sip null\r\n", local.address.port());
  SdpAddAttribute(sdp, "accept-types", "text/plain");
  return sdp;
}

// Port 0 refuses a stream. The media and protocol are repeated from the offer, and the single
// format 0 only fills the place that the grammar requires.
std::string Reject(const SdpMediaLine& line) {
  return Format("m=%s 0 %s 0\r\n", line.media.empty() ? "audio" : line.media.c_str(),
                line.proto.empty() ? "RTP/AVP" : line.proto.c_str());
}

}  // namespace

void SdpAddAttribute(std::string& sdp, std::string_view name, std::string_view value) {
  sdp.append("a=").append(name);
  if (!value.empty()) sdp.append(":").append(value);
  sdp += "\r\n";
}

std::string CreateSdpOffer(SipMediaDescription& local, const SipMediaDescription& remote,
                           const SipEndpoint& endpoint) {
  std::string sdp = SdpCreateSession(local);
  // An offer announces telephone events by the setting, whereas an answer goes by whether a
  // payload type is known.
  AddAudioLine(sdp, local, local.codecs, Config().dtmf_rtp);
  // Before the peer has described any audio we offer ICE, and afterwards only if the peer uses it
  // too.
  if (local.ice.enabled && (!remote.audio_valid || remote.ice.enabled))
    SdpAddIceAttributes(sdp, local, remote);
  AddRtcpPort(sdp, local);
  if (endpoint.location == MediaLocation::kIntranet && !endpoint.bypass_id.empty()) {
    LogMessage(kLogDebug, "Adding xBypassId:%s to local media.", endpoint.bypass_id.c_str());
    SdpAddAttribute(sdp, "x-bypassid", endpoint.bypass_id);
  }
  if (local.crypto.valid) SdpAddOfferedCrypto(sdp, local.crypto);
  AddRtpMaps(sdp, local.codecs);
  AddDirectionAndPtime(sdp, local.direction, local.ptime);
  if (Config().dtmf_rtp) SdpAddTelephoneEvent(sdp, local.dtmf_payload_type);
  // The text is kept because CreateSdpAnswer may return it again while the peer's SDP is
  // unchanged.
  return local.sdp = sdp;
}

std::string CreateSdpAnswer(SipMediaDescription& local, const SipMediaDescription& remote) {
  // Returning the stored text also leaves the session version alone, as nothing new is described.
  if (!remote.changed && !local.sdp.empty()) return local.sdp;
  const std::string stream = remote.message_valid ? AnswerMessage(local) : AnswerAudio(local, remote);
  // An empty result means that no codec is shared. Returning before SdpCreateSession uses up no
  // version, and clearing the stored text keeps an older answer from being repeated.
  if (stream.empty()) return local.sdp = "";

  local.sdp = SdpCreateSession(local);
  // An answer needs one media line for each offered line, in the same order, so the lines that we
  // do not use are refused rather than left out.
  for (size_t index = 0; index < remote.lines.size(); ++index)
    local.sdp += index == remote.chosen_line ? stream : Reject(remote.lines[index]);
  return local.sdp;
}

}  // namespace sip
