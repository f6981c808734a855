#include "server/admin/options/general_settings.h"

#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"
#include "proto/emd/system_options.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr int kUnusedTexts = 4;
constexpr uint8_t kNoSuchEntry = 1;  // the status of a read

struct Place {
  explicit Place(wire::Reader& in) : shelf(in.u8()), card(in.u8()) {}
  bool exists() const { return shelf <= kMaxShelves && card <= kSlotsPerShelf; }
  GeneralSettingsEntry& entry() const { return general_settings()[shelf][card]; }

  uint8_t shelf;
  uint8_t card;
};

bool HasVlan(const GeneralSettingsEntry& entry) { return entry.vlan >= 1 && entry.vlan <= kLargestVlan; }

bool IsEnable(std::string_view text) { return text == "enable" || text == "ENABLE"; }

// Texts that the request lacks read as empty.
GeneralSettingsEntry ParseEntry(wire::Reader& in) {
  GeneralSettingsEntry entry{};
  entry.ipaddr = in.text();
  entry.gateway = in.text();
  entry.netmask = in.text();
  entry.bootproto = ToLower(in.text());
  const std::string_view dns_mode = in.text();
  entry.domain = in.text();
  entry.dns1 = in.text();
  entry.dns2 = in.text();
  if (dns_mode == "automatic" || dns_mode == "AUTOMATIC") {
    entry.domain = "";
    entry.dns1 = entry.dns2 = "";
  }
  entry.http_port = in.text();
  entry.telnet_port = in.text();
  entry.ipv4enable = IsEnable(in.text());
  entry.ipv6enable = IsEnable(in.text());
  entry.ipv6ctype = ToLower(in.text());
  entry.ipv6addr = in.text();
  entry.ipv6prefix = LeadingNumber(in.text().substr(0, 3));
  if (entry.ipv6prefix > kLongestIpv6Prefix) entry.ipv6prefix = kUsualIpv6Prefix;
  entry.ipv6gateway = in.text();
  for (int i = 0; i < kUnusedTexts; ++i) in.text();
  entry.vlan = LeadingNumber(in.text().substr(0, 4));
  entry.hostname = in.text();

  if (entry.http_port.empty()) entry.http_port = "80";
  if (entry.telnet_port.empty()) entry.telnet_port = "10000";
  return entry;
}

bool IsNumberBetween(std::string_view text, int low, int high) {
  const auto number = LeadingNumber(text);
  return number >= low && number <= high;
}

GeneralSettingsResult Check(const GeneralSettingsEntry& entry) {
  const bool is_static = entry.bootproto.view() == "static";
  const bool has_address = q_sockaddr_from_str(entry.ipaddr.view()).value_or(SockAddr{}).is_ipv4();
  if (entry.ipv4enable && is_static && !has_address) return kBadIpv4Address;
  if (entry.ipv4enable && !is_static && entry.bootproto.view() != "dhcp") return kBadBootProtocol;
  if (entry.vlan > kLargestVlan) return kBadVlan;
  if (!IsNumberBetween(entry.http_port.view(), 1, 56000)) return kBadHttpPort;
  if (!IsNumberBetween(entry.telnet_port.view(), 1025, 65000)) return kBadTelnetPort;
  return kSettingsStored;
}

void Apply(Place place) {
  if (place.card == kCpuCard) return WriteGeneralSettings(place.shelf);
  auto request = ToCard(place.shelf, place.card, NewSignal<CardSettingsApplyReq>());
  request->settings = place.entry();
  SendSignal(std::move(request), QAP_IF_MR_PROCESS_ID);
}

Bytes TextsOf(const GeneralSettingsEntry& entry, std::string_view mac_address) {
  const bool automatic_dns = entry.domain.empty() && entry.dns1.empty() && entry.dns2.empty();
  wire::Writer out;
  out.text(entry.ipaddr.view())
      .text(entry.gateway.view())
      .text(entry.netmask.view())
      .text(entry.bootproto.view());
  out.text(automatic_dns ? "automatic" : "static");
  out.text(entry.domain.view()).text(entry.dns1.view()).text(entry.dns2.view());
  out.text(mac_address.substr(0, kMacTextLength)).text(entry.http_port.view()).text(entry.telnet_port.view());
  out.text("enable").text(entry.ipv6enable ? "enable" : "disable");
  out.text(entry.ipv6ctype.view()).text(entry.ipv6addr.view());
  out.text(std::to_string(entry.ipv6prefix == kNoIpv6Prefix ? 0 : entry.ipv6prefix.value()));
  out.text(entry.ipv6gateway.view()).fill(kUnusedTexts);
  out.text(HasVlan(entry) ? std::to_string(entry.vlan) : "").text(entry.hostname.view());
  return out.ToBytes();
}

}  // namespace

GeneralSettingsTable& general_settings() {
  static GeneralSettingsTable table;
  return table;
}

uint8_t OwnShelfOrMaster() { return GetMyShelfNo() <= kMaxShelves ? GetMyShelfNo() : kMasterShelf; }

std::string OwnMacAddress() {
  return ConfigGetString("system.mac", "ff:ff:ff:ff:ff:ff").substr(0, kMacTextLength);
}

void ValidateGeneralSettings(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Place place{in};
  const GeneralSettingsEntry entry = ParseEntry(in);
  const GeneralSettingsResult result = place.exists() ? Check(entry) : kNoSuchShelfOrCard;
  LogMessage(result == kSettingsStored ? kLogInfo : kLogError, "ValidateGeneralSettings: %d", result);
  if (result == kSettingsStored) {
    place.entry() = entry;
    Apply(place);
  }
  SendGeneralSettingsResult(request, result);
}

void SendGeneralSettingsResult(const EmdMessage& request, GeneralSettingsResult result) {
  wire::Reader in{request.payload};
  const Place place{in};
  auto cfm = ToShelf(kMasterShelf, NewSignal<GeneralSettingsWriteCfm>());
  SetOrigin(cfm, request.origin);
  cfm->request = {request.event, request.sub_event, static_cast<uint16_t>(request.payload.size())};
  cfm->shelf = place.shelf;
  cfm->card = place.card;
  cfm->result = result;
  SendSignal(std::move(cfm), SYSTEM_OPTION_PROCESS_ID);
}

void ReadGeneralSettings(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Place place{in};
  if (!place.exists()) return SendGeneralSettingsCfm(request, {}, kNoSuchEntry);
  place.entry().ipv4enable = 1;
  SendGeneralSettingsCfm(
      request, TextsOf(place.entry(), place.card == kCpuCard ? ConfigGetString("system.mac") : ""), 0);
}

void SendGeneralSettingsCfm(const EmdMessage& request, ByteView texts, uint8_t status) {
  wire::Reader in{request.payload};
  const Place place{in};
  SendEmdAnswer(request, EMD_FROM_SYSTEM_OPTION, GENERAL_SETTINGS_READ_CFM,
                wire::Writer{}.u8(place.shelf).u8(place.card).u8(status).bytes(texts).view());
}

void WriteGeneralSettings(uint8_t shelf) {
  const GeneralSettingsEntry& entry = general_settings()[shelf][kCpuCard];
  // clang-format off
  ConfigSetString("network.ipaddr",      entry.ipaddr.view());
  ConfigSetString("network.netmask",     entry.netmask.view());
  ConfigSetString("network.bootproto",   entry.bootproto.view());
  ConfigSetString("network.gateway",     entry.gateway.view());
  ConfigSetString("network.hostname",    entry.hostname.view());
  ConfigSetString("network.domain",      entry.domain.view());
  ConfigSetString("network.dns1",        entry.dns1.view());
  ConfigSetString("network.dns2",        entry.dns2.view());
  ConfigSetBool  ("network.ipv4enable",  entry.ipv4enable);
  ConfigSetBool  ("network.ipv6enable",  entry.ipv6enable);
  ConfigSetString("network.ipv6ctype",   entry.ipv6ctype.view());
  ConfigSetString("network.ipv6addr",    entry.ipv6addr.view());
  ConfigSetInt   ("network.ipv6prefix",  entry.ipv6prefix);
  ConfigSetString("network.ipv6gateway", entry.ipv6gateway.view());
  ConfigSetInt   ("network.ipv6mtu",     entry.ipv6mtu);
  ConfigSetString("network.http-port",   entry.http_port.view());
  ConfigSetString("network.telnet-port", entry.telnet_port.view());
  // clang-format on
  if (HasVlan(entry)) {
    ConfigSetInt("network.vlan", entry.vlan);
  } else {
    ConfigUnset("network.vlan");
  }

  // Marks the configuration as this unit's own.
  ConfigSetString("network.mac", OwnMacAddress());
  WriteFile(kGeneralSettingsPath, wire::AsText(wire::BytesOf(general_settings())));
}

void RefreshHostAndDnsSettings() {
  GeneralSettingsEntry& entry = general_settings()[OwnShelfOrMaster()][kCpuCard];
  entry.hostname = ConfigGetString("network.hostname");
  entry.domain = ConfigGetString("network.domain");
  entry.dns1 = ConfigGetString("network.dns1");
  entry.dns2 = ConfigGetString("network.dns2");
}

void RequestGeneralSettingsLoad() {
  SendSignal(ToShelf(kAllShelves, NewSignal()), SYSTEM_OPTION_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE,
             GENERAL_SETTINGS_LOAD_req);
}

}  // namespace admin
