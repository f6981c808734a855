// Reads the peer's SDP: the first media line that we can use, with the session's attributes and its own.
#include <sys/time.h>  // oSIP's headers rely on it

#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sipcall/call/sdp_syntax.h"

namespace sip {
namespace {

using Sdp = std::unique_ptr<sdp_message_t, decltype(&sdp_message_free)>;

Sdp Parse(std::string_view body) {
  sdp_message_t* message = nullptr;
  sdp_message_init(&message);
  // Owning the message before parsing means that it is freed on every way out. A null result tells
  // the caller that the body could not be read.
  Sdp sdp{message, sdp_message_free};
  // The last line end of a part of a multipart body belongs to the boundary, but oSIP insists on one.
  const std::string text = std::string{Trim(body, "\r\n")} + "\r\n";
  if (sdp && sdp_message_parse(sdp.get(), text.c_str()) != 0) sdp.reset();
  return sdp;
}

// Runs for the session's attributes first and then for those of a media line, so for most names
// the later value replaces the earlier one. Names that are not listed are ignored.
void SdpParseAttribute(SipMediaDescription& remote, const sdp_attribute_t& attribute) {
  const std::string name = ToLower(Text(attribute.a_att_field));
  const char* const value = Text(attribute.a_att_value);
  const bool ice = Config().media.ice_enable;

  for (const MediaDirection direction :
       {MediaDirection::kSendOnly, MediaDirection::kRecvOnly, MediaDirection::kInactive})
    if (name == kDirectionNames[static_cast<size_t>(direction)]) remote.direction = direction;

  if (name == "ptime") {
    const long long ptime = LeadingNumber(value);
    // Any other packet time, such as 30, leaves the field alone. If it is still 0 at the end,
    // NegotiateMedia keeps our own.
    if (ptime == 10 || ptime == 20 || ptime == 40) remote.ptime = static_cast<uint32_t>(ptime);
  } else if (name == "rtcp") {
    // A port that does not fit is ignored rather than cut to another one.
    const long long port = LeadingNumber(value);
    // For a value such as 70000 the field stays 0 unless set before, and ReadAddress then falls
    // back to the port after the RTP one.
    if (port > 0 && port <= UINT16_MAX) remote.rtcp_port = static_cast<uint16_t>(port);
  } else if (name == "crypto" || name == "cryptoscale") {
    // The first usable key wins. A line that SdpParseCrypto turns down changes nothing, so the
    // next one gets its chance.
    if (!remote.crypto.valid) SdpParseCrypto(remote.crypto, attribute.a_att_value, name == "cryptoscale");
  } else if (name == "ice-ufrag") {
    remote.ice.ufrag = value;
  } else if (name == "ice-pwd") {
    remote.ice.pwd = value;
  } else if (ice && (name == "candidate" || name == "x-candidate-ipv6")) {
    SdpParseCandidate(remote, value);
  } else if (ice && name == "remote-candidates") {
    SdpParseRemoteCandidates(remote, value);
  } else if (name == "x-bypassid") {
    remote.bypass_id = std::string_view{value}.substr(0, kBypassIdLength);
  }
}

void ApplyAttributes(SipMediaDescription& remote, const osip_list_t& attributes) {
  for (const sdp_attribute_t* attribute : Elements<sdp_attribute_t>(attributes))
    SdpParseAttribute(remote, *attribute);
}

// The fields of each attribute of that name.
std::vector<std::vector<std::string_view>> AttributesNamed(const sdp_media_t& line, std::string_view name) {
  // The views point into the strings of the parsed message and are valid only as long as it lives.
  std::vector<std::vector<std::string_view>> values;
  for (const sdp_attribute_t* attribute : Elements<sdp_attribute_t>(line.a_attributes))
    if (EqualsIgnoreCase(Text(attribute->a_att_field), name))
      values.push_back(SdpFields(Text(attribute->a_att_value)));
  return values;
}

bool AcceptsPlainText(const sdp_media_t& line) {
  for (const auto& types : AttributesNamed(line, "accept-types"))
    if (std::find(types.begin(), types.end(), "text/plain") != types.end()) return true;
  return false;
}

// Goes through the formats in the peer's order, which remote.codecs keeps. Formats 0, 8 and 97,
// with 97 mapped to AAL2-G726-32/8000, give the bits 1, 2 and 64 and the mask 67.
void ReadFormats(SipMediaDescription& remote, const sdp_media_t& line) {
  const auto rtpmaps = AttributesNamed(line, "rtpmap");
  const auto encoding_of = [&](uint8_t number) -> std::string_view {
    // An explicit rtpmap goes before the static table, so a peer may omit it for 0 and 8. An
    // unknown number yields an empty encoding, which matches no row below.
    for (const auto& rtpmap : rtpmaps)
      if (rtpmap.size() >= 2 && ParseNumber<uint8_t>(rtpmap[0]) == number) return rtpmap[1];
    for (const SdpCodecRow& row : kSdpCodecs)
      if (row.static_payload_type == number) return row.encoding;
    return {};
  };

  for (const char* format : Elements<char>(line.m_payloads)) {
    const auto number = ParseNumber<uint8_t>(Text(format));
    // RTP has seven bits for the payload type, so larger numbers cannot occur in a packet.
    if (!number || *number > kLastPayloadType) continue;
    const std::string_view encoding = encoding_of(*number);
    if (StartsWithIgnoreCase(encoding, kTelephoneEvent) && *number >= kFirstDynamicPayloadType)
      remote.dtmf_payload_type = *number;
    for (const SdpCodecRow& row : kSdpCodecs) {
      // Only the beginning has to match, so PCMU/8000/1 is accepted. If a codec is listed under
      // two numbers, the first one counts.
      if (!StartsWithIgnoreCase(encoding, row.encoding) || (remote.codec_mask & row.bit) != 0) continue;
      remote.codec_mask |= row.bit;
      remote.codecs.push_back({row.bit, *number});
    }
  }
}

bool IsSecureProfile(std::string_view proto) { return proto == "RTP/SAVP" || proto == "TCP/RTP/SAVP"; }

bool SdpProfileSupported(std::string_view proto) {
  return proto == "RTP/AVP" || proto == "TCP/RTP/AVP" ||
         (IsSecureProfile(proto) && Config().media.srtp_enable);
}

// The port of a stream that the peer takes part in: not 0 (a refused or disabled stream) and no more than
// fits in 16 bits.
std::optional<uint16_t> StreamPort(const sdp_media_t& line) {
  const std::optional<uint16_t> port = ParseNumber<uint16_t>(Text(line.m_port));
  if (!port || *port == 0) return std::nullopt;
  return port;
}

// Whether the line is one that we can use.
bool ReadMediaLine(SipMediaDescription& remote, const sdp_media_t& line) {
  // May leave the description half filled when it returns false, so the caller has to pass a copy
  // that it can throw away. A message line returns before any of its attributes are applied.
  const std::string_view media = Text(line.m_media);
  if (!StreamPort(line)) return false;
  if (media == "message") return remote.message_valid = AcceptsPlainText(line);
  if (media != "audio" || !SdpProfileSupported(Text(line.m_proto))) return false;

  ApplyAttributes(remote, line.a_attributes);
  // This has to follow the attributes, as it also drops a key that came from the session's level.
  if (!Config().media.srtp_enable) remote.crypto = {};
  // A line without a key is passed over here, and a later line may still do.
  if (Config().media.srtp_required && !remote.crypto.valid) return false;
  remote.secure_profile = IsSecureProfile(Text(line.m_proto));
  ReadFormats(remote, line);
  return remote.audio_valid = !remote.codecs.empty();
}

void ReadAddress(SipMediaDescription& remote, const sdp_message_t& sdp, const sdp_media_t& line) {
  // The line's own connection goes before the session's.
  const auto* connection = First<sdp_connection_t>(line.c_connections);
  if (!connection) connection = sdp.c_connection;
  const uint16_t port = StreamPort(line).value_or(0);
  remote.address = q_sockaddr_from_str(connection ? Text(connection->c_addr) : "").value_or(SockAddr{});
  q_sockaddr_set_port(remote.address, port);
  // A null address is the older way to signal hold. It overrides any direction attribute, so the
  // attributes must have been read before.
  if (q_sockaddr_is_any(remote.address)) remote.direction = MediaDirection::kInactive;
  // By RTP's convention RTCP uses the next port: 4000 gives 4001. An explicit rtcp attribute has
  // already filled the field.
  if (remote.rtcp_port == 0) remote.rtcp_port = static_cast<uint16_t>(port + 1);
}

// The session's level, on top of the little that lasts from the peer's earlier SDP.
SipMediaDescription ReadSession(const SipMediaDescription& earlier, const sdp_message_t& sdp) {
  // What is not named here starts from its default, so codecs, keys and direction must come anew
  // with each SDP.
  SipMediaDescription remote{
      .session_id = ParseNumber<uint64_t>(Text(sdp.o_sess_id)).value_or(0),
      .session_version = ParseNumber<uint64_t>(Text(sdp.o_sess_version)).value_or(0),
      .dtmf_payload_type = kNoPayloadType,
      .remote_candidates = earlier.remote_candidates,
      .location = earlier.location,
      .ipv6_candidates = earlier.ipv6_candidates,
      .federation = earlier.federation,
      .bypass_id = earlier.bypass_id,
  };
  remote.ice.ufrag = earlier.ice.ufrag;
  remote.ice.pwd = earlier.ice.pwd;
  // CreateSdpAnswer repeats its last text when this is false. No earlier lines means that this is
  // the peer's first SDP.
  remote.changed = earlier.lines.empty() || remote.session_id != earlier.session_id ||
                   remote.session_version != earlier.session_version || Config().media.sdp_ignore_version;
  for (const sdp_media_t* line : Elements<sdp_media_t>(sdp.m_medias))
    remote.lines.push_back({Text(line->m_media), Text(line->m_proto)});
  // This comes after the earlier ICE credentials are copied, so that new ones in the session
  // replace them.
  ApplyAttributes(remote, sdp.a_attributes);
  return remote;
}

}  // namespace

std::vector<std::string_view> SdpFields(std::string_view value) {
  constexpr std::string_view kBlanks = " \t";
  std::vector<std::string_view> fields;
  // Trimming in the condition skips runs of blanks, so no field is empty: two blanks between 97
  // and PCMU/8000 still give two fields. The fields are views into the caller's text.
  while (!(value = Trim(value, kBlanks)).empty()) {
    fields.push_back(value.substr(0, value.find_first_of(kBlanks)));
    value.remove_prefix(fields.back().size());
  }
  return fields;
}

// Writes to remote only once a line has been accepted, so on false the earlier description is
// intact.
bool ParseRemoteSdp(SipMediaDescription& remote, std::string_view body) {
  const Sdp sdp = Parse(body);
  if (!sdp) {
    LogMessage(kLogInfo, "Failed to parse SDP body");
    return false;
  }

  const SipMediaDescription session = ReadSession(remote, *sdp);
  size_t index = 0;
  for (const sdp_media_t* line : Elements<sdp_media_t>(sdp->m_medias)) {
    // Skipped lines are counted too, because chosen_line is an index into remote.lines, which
    // holds all of them.
    const size_t at = index++;
    // A fresh copy for each line keeps the attributes of a skipped one out of the next.
    SipMediaDescription stream = session;
    if (!ReadMediaLine(stream, *line)) continue;
    // Unlike an unusable line, a secure profile without a valid key ends the search, and later
    // lines are not tried.
    if (stream.secure_profile && !stream.crypto.valid) return false;
    stream.chosen_line = at;
    ReadAddress(stream, *sdp, *line);
    remote = std::move(stream);
    return true;
  }
  return false;
}

}  // namespace sip
