#include "qif/mr/network.h"

#include "lib/wire/writer.h"

namespace qif_mr {
namespace {

constexpr size_t kRoomForFirstReservedText = 128;

// The texts that both forms have.
template <typename Entry, typename Message, typename Visit>
void ForEachIpv4Text(Entry& entry, Message& message, Visit visit) {
  visit(entry.ipaddr, message.addr);
  visit(entry.netmask, message.mask);
  visit(entry.gateway, message.gateway);
  visit(entry.bootproto, message.boot_protocol);
  visit(entry.domain, message.domain);
  visit(entry.dns1, message.dns1);
  visit(entry.dns2, message.dns2);
}

template <typename Entry, typename Message, typename Visit>
void ForEachText(Entry& entry, Message& message, Visit visit) {
  ForEachIpv4Text(entry, message, visit);
  visit(entry.ipv6ctype, message.ipv6ctype);
  visit(entry.ipv6addr, message.ipv6addr);
  visit(entry.ipv6gateway, message.ipv6gateway);
  visit(entry.hostname, message.hostname);
}

template <typename Entry, typename Message, typename Visit>
void ForEachNumber(Entry& entry, Message& message, Visit visit) {
  visit(entry.mtu, message.has_mtu, message.mtu);
  visit(entry.vlan, message.has_vlan, message.vlan);
  visit(entry.ipv6prefix, message.has_ipv6prefix, message.ipv6prefix);
  visit(entry.ipv6mtu, message.has_ipv6mtu, message.ipv6mtu);
}

}  // namespace

GeneralSettingsEntry EntryOf(const mrc::RawNetwork& raw) {
  // The raw form knows nothing of IPv6.
  GeneralSettingsEntry entry{.mtu = raw.mtu,
                             .ipv6prefix = MrCardNetworkInd::kNotReported,
                             .ipv6mtu = MrCardNetworkInd::kNotReported};
  ForEachIpv4Text(entry, raw, [](auto& to, const auto& from) { to = from.view(); });
  wire::Writer{entry.reserved.bytes}
      .fixed_text(raw.reserved_text1.view(), kRoomForFirstReservedText)
      .bytes(raw.reserved_words)
      .record(raw.reserved_text2);
  return entry;
}

GeneralSettingsEntry EntryOf(const MrcMsg__NetworkInd& ind) {
  GeneralSettingsEntry entry{.ipv4enable = ind.enable4 != 0, .ipv6enable = ind.enable6 != 0};
  ForEachText(entry, ind, [](auto& to, const char* from) { to = pb::TextOf(from); });
  ForEachNumber(entry, ind, [](be32& to, bool present, uint32_t from) {
    to = present ? from : MrCardNetworkInd::kNotReported;
  });
  return entry;
}

mrc::RawNetwork RawRequestOf(const GeneralSettingsEntry& entry) {
  mrc::RawNetwork raw{.mtu = entry.mtu};
  ForEachIpv4Text(entry, raw, [](const auto& from, auto& to) { to = from.view(); });
  return raw;
}

MrcMsg__NetworkSetReq& RequestOf(pb::Arena& arena, const GeneralSettingsEntry& entry) {
  auto& request = arena.New(mrc_msg__network_set_req__init);
  PB_SET(request, enable4, entry.ipv4enable);
  PB_SET(request, enable6, entry.ipv6enable);
  ForEachText(entry, request, [&](const auto& from, char*& to) { to = arena.Text(from.view()); });
  ForEachNumber(entry, request, [](uint32_t from, protobuf_c_boolean& present, uint32_t& to) {
    present = from != 0 && from != MrCardNetworkInd::kNotReported;
    to = from;
  });
  return request;
}

}  // namespace qif_mr
