// The ICE attributes. Lync has its own words for TCP transports and its own attribute for IPv6 candidates.
#include <algorithm>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sipcall/call/sdp_syntax.h"

namespace sip {
namespace {

using Fields = std::span<const std::string_view>;
using Fault = const char*;  // what is wrong, or null

constexpr Fault kMalformed = "Malformed ICE candidate";

// By MrIceCandidate::Type and ::TcpType.
constexpr const char* kTypeNames[] = {"host", "srflx", "prflx", "relay"};
// The position in these arrays is the number stored in a candidate, both when parsing and when
// writing, so their order must stay that of the enumerators.
constexpr const char* kTcpTypeNames[] = {"passive", "active", "so"};

std::optional<uint32_t> IndexOf(std::span<const char* const> names, std::string_view name) {
  for (uint32_t index = 0; index < names.size(); ++index)
    if (EqualsIgnoreCase(names[index], name)) return index;
  return std::nullopt;
}

// Relies on a candidate that starts zeroed: UDP leaves it as it is, and plain "TCP" or "TCP-PASS"
// leave tcptype at 0, which is "passive". A tcptype extension may still change that later.
bool ParseTransport(MrIceCandidate& candidate, std::string_view text) {
  if (EqualsIgnoreCase(text, "UDP")) return true;
  candidate.transport = MrIceCandidate::kTcp;
  if (!EqualsIgnoreCase(text, "TCP-ACT")) return IndexOf({{"TCP", "TCP-PASS"}}, text).has_value();
  candidate.tcptype = MrIceCandidate::kActive;
  return true;
}

// "raddr <address> rport <port>".
Fault ParseRelatedAddress(MrIceCandidate& candidate, Fields fields) {
  // On success there are at least four fields, which ParseCandidate relies on when it skips them.
  if (fields.size() < 4 || fields[0] != "raddr" || fields[2] != "rport") return kMalformed;
  const std::optional<SockAddr> address = q_sockaddr_from_str(fields[1]);
  if (!address) return "Malformed ICE related address";
  const auto port = ParseNumber<uint16_t>(fields[3]);
  if (!port) return "Malformed ICE related port";
  candidate.related_address = address->WithPort(*port);
  return nullptr;
}

// Extensions come as pairs of name and value. An unknown name rejects the whole candidate, except
// for "mturnid", which is skipped with its value; a single field left at the end is not read.
Fault ParseExtensions(MrIceCandidate& candidate, Fields fields) {
  for (; fields.size() >= 2; fields = fields.subspan(2)) {
    if (fields[0] == "mturnid") continue;
    if (fields[0] != "tcptype") return "Unsupported ICE extension";
    const std::optional<uint32_t> tcptype = IndexOf(kTcpTypeNames, fields[1]);
    if (!tcptype) return "Unsupported ICE tcptype value";
    candidate.tcptype = *tcptype;
  }
  return nullptr;
}

Fault ParseCandidate(MrIceCandidate& candidate, Fields fields) {
  // Positions of the fields that every candidate has. The last enumerator is their number, 8, and
  // so also the position where the optional ones begin.
  enum { kFoundation, kComponent, kTransport, kPriority, kAddress, kPort, kTyp, kType, kFixedFields };
  if (fields.size() < kFixedFields || fields[kTyp] != "typ") return kMalformed;
  const auto component = ParseNumber<uint32_t>(fields[kComponent]);
  if (!component) return "Malformed ICE component";
  if (!ParseTransport(candidate, fields[kTransport])) return "Unsupported ICE transport";
  const auto priority = ParseNumber<uint32_t>(fields[kPriority]);
  if (!priority) return "Malformed ICE priority";
  const std::optional<SockAddr> address = q_sockaddr_from_str(fields[kAddress]);
  if (!address) return "Unable to parse ICE connection address";
  const auto port = ParseNumber<uint16_t>(fields[kPort]);
  if (!port) return "Malformed ICE port";
  const std::optional<uint32_t> type = IndexOf(kTypeNames, fields[kType]);
  if (!type) return "Invalid ICE candidate type";

  candidate.foundation = fields[kFoundation];
  candidate.component = *component;
  candidate.priority = *priority;
  candidate.address = address->WithPort(*port);
  candidate.type = *type;

  const Fields rest = fields.subspan(kFixedFields);
  // A host candidate is its own base and has no related address; for the other types one is
  // required before the extensions.
  if (*type == MrIceCandidate::kHost) return ParseExtensions(candidate, rest);
  if (const Fault fault = ParseRelatedAddress(candidate, rest)) return fault;
  return ParseExtensions(candidate, rest.subspan(4));
}

// Needs at least three fields, which the caller checks. The fault is only the name of the bad
// part, to complete the caller's message.
Fault ParseRemoteCandidate(MrIceCandidate& candidate, Fields fields) {
  const auto component = ParseNumber<uint32_t>(fields[0]);
  if (!component) return "component";
  const std::optional<SockAddr> address = q_sockaddr_from_str(fields[1]);
  if (!address) return "address";
  const auto port = ParseNumber<uint16_t>(fields[2]);
  if (!port) return "port";
  candidate.component = *component;
  candidate.address = address->WithPort(*port);
  return nullptr;
}

void AddCandidate(std::string& sdp, const MrIceCandidate& candidate, bool peer_has_ipv6) {
  // Both values serve as indexes into the name tables below, so a candidate with an unknown one is
  // left out.
  if (candidate.type >= std::size(kTypeNames) || candidate.tcptype >= std::size(kTcpTypeNames)) return;
  const bool lync = Config().lync_mode;
  const bool tcp = candidate.transport == MrIceCandidate::kTcp;
  const char* transport = tcp ? "TCP" : "UDP";
  if (tcp && lync) {
    // Lync's transport words cover active and passive only, so there is no way to write this
    // candidate.
    if (candidate.tcptype == MrIceCandidate::kSimultaneousOpen) return;
    transport = candidate.tcptype == MrIceCandidate::kActive ? "TCP-ACT" : "TCP-PASS";
  }

  std::string value =
      Format("%s %u %s %u %s %u typ %s", candidate.foundation.str().c_str(), candidate.component.value(),
             transport, candidate.priority.value(), q_sockaddr_to_str_no_port(candidate.address).c_str(),
             candidate.address.port(), kTypeNames[candidate.type]);
  if (candidate.type != MrIceCandidate::kHost)
    value += Format(" raddr %s rport %u", q_sockaddr_to_str_no_port(candidate.related_address).c_str(),
                    candidate.related_address.port());
  // Lync has the role in the transport word already; in the standard form it follows as an
  // extension, after the related address.
  if (tcp && !lync) value += Format(" tcptype %s", kTcpTypeNames[candidate.tcptype]);

  // A Lync peer sees IPv6 candidates under the ordinary name only after it has sent one itself.
  const bool hidden = lync && candidate.address.is_ipv6() && !peer_has_ipv6;
  SdpAddAttribute(sdp, hidden ? "x-candidate-ipv6" : "candidate", value);
}

}  // namespace

std::span<const MrIceCandidate> CandidatesOf(const MrIceInfo& ice) {
  // The count is limited to the size of the array, since a longer span would reach past its end.
  return std::span{ice.candidates}.first(std::min<size_t>(ice.candidate_count, ice.candidates.size()));
}

void SdpParseCandidate(SipMediaDescription& remote, const char* value) {
  MrIceInfo& ice = remote.ice;
  // Further candidates are dropped with a log entry; those already stored stay in use.
  if (ice.candidate_count == ice.candidates.size())
    return LogMessage(kLogNotice, "Skipped ICE candidate - no more than %zu is allowed: %s",
                      ice.candidates.size(), value);
  // Parsed into a zeroed candidate of its own, so a fault halfway leaves neither a partial entry
  // nor a changed count.
  MrIceCandidate candidate{};
  if (const Fault fault = ParseCandidate(candidate, SdpFields(value)))
    return LogMessage(kLogNotice, "%s: %s", fault, value);
  ice.candidates[ice.candidate_count++] = candidate;
  ice.enabled = 1;
  // Once set it stays set, whatever candidates follow. AddCandidate goes by it when it names our
  // IPv6 candidates.
  remote.ipv6_candidates |= candidate.address.is_ipv6();
}

void SdpParseRemoteCandidates(SipMediaDescription& remote, const char* value) {
  // The vector has to outlive the loop, as `fields` is only a view of it.
  const std::vector<std::string_view> all = SdpFields(value);
  Fields fields = all;
  // Takes three fields for each slot, so two components use six. The loop ends when the slots or
  // the fields run out, and a fault keeps the entries read before it.
  for (MrIceCandidate& candidate : remote.remote_candidates) {
    if (fields.size() < 3) return;
    if (const Fault fault = ParseRemoteCandidate(candidate, fields))
      return LogMessage(kLogNotice, "Malformed ICE remote-candidates %s: %s", fault, value);
    fields = fields.subspan(3);
  }
}

void SdpAddIceAttributes(std::string& sdp, const SipMediaDescription& local,
                         const SipMediaDescription& remote) {
  SdpAddAttribute(sdp, "ice-ufrag", local.ice.ufrag.view());
  SdpAddAttribute(sdp, "ice-pwd", local.ice.pwd.view());

  // Component 0 marks an empty slot. Once ICE has selected a pair, only the selected candidates
  // are written; until then all gathered ones are.
  const bool completed = local.selected_candidates[0].component != 0;
  for (const MrIceCandidate& candidate : completed ? local.selected_candidates : CandidatesOf(local.ice))
    if (candidate.component != 0) AddCandidate(sdp, candidate, remote.ipv6_candidates);

  std::string selected;
  // Names the far ends that our ICE has chosen, in the order that SdpParseRemoteCandidates reads:
  // component, address, port. Without a selection the attribute is left out.
  for (const MrIceCandidate& candidate : local.remote_candidates)
    if (candidate.component != 0)
      selected += Format("%u %s %u ", candidate.component.value(),
                         q_sockaddr_to_str_no_port(candidate.address).c_str(), candidate.address.port());
  if (!selected.empty()) SdpAddAttribute(sdp, "remote-candidates", selected);
}

}  // namespace sip
