// The call-quality report that a Lync client sends to the pool's quality service when a call's media ends:
// who spoke with whom, how the media flowed, and the RTCP figures of both directions.
#include <ctime>

#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

// Builds an XML report as one string from small helpers that return finished fragments, and sends
// it to the endpoint's quality URI. LyncSendVqReport checks that there is something to report on,
// joins the fragments in document order and hands the text to SendService. DialogInfo tells of the
// two parties, Description of the media path, and the two stream functions of the figures for each
// direction. Leaf values pass through Element, which escapes them; fragments that already hold
// markup are joined by plain concatenation. No state is kept between calls.
constexpr char kVqReportType[] = "application/vq-rtcpxr+xml";

// The fraction of a second is dropped: 1500 ms gives "1970-01-01T00:00:01Z". Such a text takes 20
// characters and its terminator, well within the buffer.
std::string UtcTime(std::chrono::milliseconds since_1970) {
  const time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_1970).count();
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%FT%TZ", &parts);
  return text;
}

// Escapes the text but not the name, so it serves leaf values only: markup passed as text would
// arrive as visible characters. The name is printed with an explicit length because a string_view
// need not end in a null. A prefix in the name, such as "v3:", must be declared on the report's
// root element.
std::string Element(std::string_view name, std::string_view text) {
  return Format("<%.*s>%s</%.*s>", static_cast<int>(name.size()), name.data(), XmlEscape(text).c_str(),
                static_cast<int>(name.size()), name.data());
}

// Writes the outer tags itself, since Element would escape the two child elements.
std::string AddressElement(std::string_view name, const SockAddr& address) {
  return Format("<%.*s>", static_cast<int>(name.size()), name.data()) +
         Element("IPAddr", q_sockaddr_to_str_no_port(address)) +
         Element("Port", std::to_string(address.port())) +
         Format("</%.*s>", static_cast<int>(name.size()), name.data());
}

// Prefers the endpoint's GRUU; without one the contact is made up of the user name and the local
// IP address, with no port.
std::string LocalContactUri(const SipEndpoint& endpoint) {
  if (endpoint.gruu) return ToString(endpoint.gruu.get());
  return ToString(NewUri("sip", SipEndpointGetUserName(endpoint),
                         q_sockaddr_to_str_no_port(SipEndpointGetLocalAddress(endpoint)))
                      .get());
}

// Dereferences call.dialog unchecked; LyncSendVqReport has tested it before. The tags are stored
// as local and remote, but the report wants them by caller and callee. With local tag "a" and
// remote tag "b", an outgoing call gives FromTag "a" and ToTag "b", an incoming one FromTag "b"
// and ToTag "a". The end time is the moment at which the report is built.
std::string DialogInfo(const SipEndpoint& endpoint, const SipCall& call) {
  const osip_dialog_t& dialog = *call.dialog;
  const std::string local_tag = Text(dialog.local_tag);
  const std::string remote_tag = Text(dialog.remote_tag);
  return Format("<DialogInfo CallId=\"%s\" FromTag=\"%s\" ToTag=\"%s\" Start=\"%s\" End=\"%s\">",
                XmlEscape(Text(dialog.call_id)).c_str(),
                XmlEscape(call.outgoing ? local_tag : remote_tag).c_str(),
                XmlEscape(call.outgoing ? remote_tag : local_tag).c_str(), UtcTime(call.created_ms).c_str(),
                UtcTime(GetTime()).c_str()) +
         Element("FromURI", ToString(dialog.local_uri)) + Element("ToURI", ToString(dialog.remote_uri)) +
         Element("Caller", call.outgoing ? "true" : "false") +
         Element("LocalContactURI", LocalContactUri(endpoint)) +
         Element("RemoteContactURI", ToString(dialog.remote_contact_uri)) +
         Element("LocalUserAgent", Config().user_agent) +
         Element("RemoteUserAgent", call.remote_user_agent.empty() ? "?" : call.remote_user_agent) +
         "</DialogInfo>";
}

// Connectivity and, when one is found, the reflexive address.
std::pair<std::string, std::string> Connectivity(const SipMediaDescription& local) {
  const MrIceInfo& ice = local.ice;
  const MrIceCandidate& selected = local.selected_candidates[0];
  // Without ICE the state is "FAILED" whatever the media did; otherwise the type of the first
  // selected candidate decides.
  const char* state = !ice.enabled ? "FAILED" : selected.type == MrIceCandidate::kRelay ? "RELAY" : "DIRECT";
  std::string connectivity = Element("Ice", state);
  std::string reflexive;
  // The count is capped at the array's size, so a larger count cannot lead the loop past its end.
  const size_t count = std::min<size_t>(ice.candidate_count, ice.candidates.size());
  for (size_t index = 0; index < count; ++index) {
    const MrIceCandidate& candidate = ice.candidates[index];
    // Only UDP candidates of component 1, which is RTP in ICE, are looked at.
    if (candidate.component != 1 || candidate.transport != MrIceCandidate::kUdp) continue;
    // The first reflexive or relay candidate ends the search, so at most one of the two addresses
    // is reported. The order host, reflexive, relay gives the reflexive address alone; host, relay
    // gives only RelayAddress.
    if (candidate.type == MrIceCandidate::kServerReflexive) {
      reflexive = AddressElement("v3:ReflexiveLocalIPAddress", candidate.address);
      break;
    }
    if (candidate.type == MrIceCandidate::kRelay) {
      connectivity += AddressElement("RelayAddress", candidate.address);
      break;
    }
  }
  // The reflexive address is returned apart because Description places it after RemoteAddr,
  // outside the Connectivity element; left empty, it adds nothing there.
  return {"<Connectivity>" + connectivity + "</Connectivity>", reflexive};
}

// Transport is read from the same selected candidate that Connectivity judges, so the two
// statements describe one path. Anything but TCP is reported as UDP.
std::string Description(const SipCall& call) {
  const SipMediaDescription& local = call.local_media;
  const auto [connectivity, reflexive] = Connectivity(local);
  const bool tcp = local.selected_candidates[0].transport == MrIceCandidate::kTcp;
  return "<Description>" + connectivity + Element("Security", local.crypto.valid ? "SRTP" : "None") +
         Element("Transport", tcp ? "TCP" : "UDP") + AddressElement("LocalAddr", local.address) +
         AddressElement("RemoteAddr", call.remote_media.address) + reflexive +
         Element("v3:MidCallReport", "false") + "</Description>";
}

std::string Number(uint32_t value) { return std::to_string(value); }

std::string Payload(const MrRtcpCommon& common) {
  return "<Payload><Audio>" + Element("PayloadType", Number(common.payload_type)) +
         Element("PayloadDescription", LyncCodecName(common.codec)) +
         Element("SampleRate", Number(common.rate)) + "</Audio></Payload>";
}

// The burst, gap and jitter-deviation figures stand in the statistics record itself, the others in
// its incoming half. %g drops trailing zeros, so a rate of 0.05 is written "0.05".
std::string InboundStream(const MrRtcpStatistics& statistics) {
  const MrRtcpCommon& in = statistics.incoming;
  return Format("<InboundStream Id=\"%u\"><Network>", in.ssrc.value()) + "<Jitter>" +
         Element("InterArrival", Number(in.jitter)) + Element("InterArrivalMax", Number(in.jitter_max)) +
         Element("v3:InterArrivalSD", Format("%f", statistics.jitter_sd.value())) + "</Jitter><PacketLoss>" +
         Element("LossRate", Format("%g", in.lost_rate.value())) +
         Element("LossRateMax", Format("%g", in.lost_rate_max.value())) + "</PacketLoss><BurstGapLoss>" +
         Element("BurstDensity", Format("%g", statistics.burst_loss_density.value())) +
         Element("BurstDuration", Number(statistics.burst_loss_duration)) +
         Element("GapDensity", Format("%g", statistics.gap_loss_density.value())) +
         Element("GapDuration", Number(statistics.gap_loss_duration)) + "</BurstGapLoss><Utilization>" +
         Element("Packets", Number(in.packets)) + "</Utilization></Network>" + Payload(in) +
         "</InboundStream>";
}

// Differs from the inbound stream in carrying round-trip delay instead of burst and gap figures,
// and no jitter deviation. Loss rates have six decimals here: 0.05 becomes "0.050000".
std::string OutboundStream(const MrRtcpStatistics& statistics) {
  const MrRtcpCommon& out = statistics.outgoing;
  return Format("<OutboundStream Id=\"%u\"><Network>", out.ssrc.value()) + "<Jitter>" +
         Element("InterArrival", Number(out.jitter)) + Element("InterArrivalMax", Number(out.jitter_max)) +
         "</Jitter><PacketLoss>" + Element("LossRate", Format("%f", out.lost_rate.value())) +
         Element("LossRateMax", Format("%f", out.lost_rate_max.value())) + "</PacketLoss><Delay>" +
         Element("RoundTrip", Number(statistics.roundtrip)) +
         Element("RoundTripMax", Number(statistics.roundtrip_max)) + "</Delay><Utilization>" +
         Element("Packets", Number(out.packets)) + "</Utilization></Network>" + Payload(out) +
         "</OutboundStream>";
}

}  // namespace

// Values are matched whole, so 3 gives "unknown" although 1 and 2 are both listed. The result is a
// string literal that the caller must not free.
const char* LyncCodecName(uint32_t codec) {
  switch (codec) {
    case 2: return "PCMA";
    case 1: return "PCMU";
    case 64: return "g726";
    case 1024: return "g729";
    default: return "unknown";
  }
}

void LyncSendVqReport(SipEndpoint& endpoint, const SipCall& call, const MrRtcpStatistics& statistics) {
  // An endpoint without a quality URI, or a call without a dialog, sends nothing and gives the
  // caller no sign of it.
  if (!endpoint.qos_uri || !call.dialog) return;
  const osip_dialog_t& dialog = *call.dialog;
  const std::string& hostname = Config().hostname;
  const std::string endpoint_element =
      hostname.empty() ? "<Endpoint/>" : Format("<Endpoint Name=\"%s\"/>", XmlEscape(hostname).c_str());
  // The joined text is escaped as a whole below, where it becomes an attribute value.
  const std::string session_id = Format("%s;from-tag=%s;to-tag=%s", Text(dialog.call_id),
                                        Text(dialog.local_tag), Text(dialog.remote_tag));
  const std::string report =
      "<?xml version=\"1.0\"?>\r\n<VQReportEvent xmlns=\"ms-rtcp-metrics\" xmlns:v2=\"ms-rtcp-metrics.v2\" "
      "xmlns:v3=\"ms-rtcp-metrics.v3\" xmlns:v4=\"ms-rtcp-metrics.v4\">" +
      Format("<VQSessionReport SessionId=\"%s\">", XmlEscape(session_id).c_str()) + endpoint_element +
      DialogInfo(endpoint, call) + "<MediaLine Label=\"main-audio\">" + Description(call) +
      InboundStream(statistics) + OutboundStream(statistics) +
      "</MediaLine></VQSessionReport></VQReportEvent>";
  // The address is built on a clone, so the endpoint keeps its own URI for later reports.
  const Address to = NewAddress(Clone(endpoint.qos_uri.get()));
  SendService(endpoint, *to, {.content_type = kVqReportType, .content = report});
}

}  // namespace sip
