// Where a request for network settings is served, and where a shelf gets its own from at start.
#include <utility>

#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/signal/mr_card.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/requests.h"

namespace admin {
namespace {

// Older software kept the settings in the interface file only.
constexpr char kKeysAreInUseMarker[] = "/bp_data/config/using_new_ip_format";

// The marker waits until the keys are on disk, as on a full flash. A later load of the same run (another
// shelf completing the chain) must not let the interface file take back what was set meanwhile.
bool migrated_in_this_run = false;

GeneralSettingsEntry& OwnEntry() { return general_settings()[OwnShelfOrMaster()][kCpuCard]; }

std::optional<std::string> FromInterfaceFile(std::string_view key) {
  return ReadIfcfgValue(kInterfaceFilePath, key);
}

void TakePortsFromKeys(GeneralSettingsEntry& entry) {
  entry.http_port = ConfigGetString("network.http-port", "80");
  entry.telnet_port = ConfigGetString("network.telnet-port", "10000");
}

void TakeFromKeys(GeneralSettingsEntry& entry) {
  entry.ipaddr = ConfigGetString("network.ipaddr");
  entry.bootproto = ConfigGetString("network.bootproto");
  entry.gateway = ConfigGetString("network.gateway");
  entry.netmask = ConfigGetString("network.netmask");
  entry.mtu = ConfigGetInt("network.mtu", 0);
  entry.vlan = ConfigGetInt("network.vlan", 0);
  entry.ipv4enable = ConfigGetString("network.ipv4enable", "true") == "true";
  entry.ipv6enable = ConfigGetString("network.ipv6enable", "false") == "true";
  if (!entry.ipv4enable && !entry.ipv6enable) entry.ipv4enable = ConfigSetBool("network.ipv4enable", true);
  entry.ipv6ctype = ConfigGetString("network.ipv6ctype", "slaac");
  entry.ipv6addr = ConfigGetString("network.ipv6addr");
  entry.ipv6prefix = ConfigGetInt("network.ipv6prefix", kUsualIpv6Prefix);
  entry.ipv6gateway = ConfigGetString("network.ipv6gateway");
  entry.ipv6mtu = ConfigGetInt("network.ipv6mtu", 0);
  TakePortsFromKeys(entry);
}

void TakeIpv4FromFile(GeneralSettingsEntry& entry) {
  const std::pair<const char*, FixedText<32>*> fields[] = {{"IPADDR=", &entry.ipaddr},
                                                           {"GATEWAY=", &entry.gateway},
                                                           {"NETMASK=", &entry.netmask},
                                                           {"BOOTPROTO=", &entry.bootproto}};
  for (const auto& [key, field] : fields) {
    if (const auto value = FromInterfaceFile(key)) *field = *value;
  }
}

void TakeIpv6FromFile(GeneralSettingsEntry& entry) {
  entry.ipv6enable = 1;
  const std::optional<std::string> address = FromInterfaceFile("IPV6ADDR=");
  if (FromInterfaceFile("IPV6_AUTOCONF=") == "yes") {
    entry.ipv6ctype = "slaac";
  } else if (address) {
    const size_t slash = address->find('/');
    const uint32_t prefix =
        slash == std::string::npos ? kUsualIpv6Prefix : LeadingNumber(address->substr(slash + 1));
    entry.ipv6ctype = "static";
    entry.ipv6addr = address->substr(0, slash);
    entry.ipv6prefix = prefix > kLongestIpv6Prefix ? kUsualIpv6Prefix : prefix;
  } else {
    entry.ipv6ctype = FromInterfaceFile("DHCPV6C=") == "yes" ? "dhcp" : "llo";
  }
}

void TakeAllFromFile(GeneralSettingsEntry& entry) {
  TakeIpv4FromFile(entry);
  entry.ipv4enable = 1;
  const uint32_t vlan = LeadingNumber(FromInterfaceFile("VLAN=").value_or(""));
  entry.vlan = vlan <= kLargestVlan ? vlan : 0;
  if (FromInterfaceFile("IPV6INIT=") == "yes") TakeIpv6FromFile(entry);
}

// The keys are on the backplane and the interface file on the CPU card, which may have been exchanged.
bool KeysBelongToAnotherUnit() {
  const std::optional<std::string> owner = ConfigGet("network.mac");
  return owner && owner->substr(0, kMacTextLength) != OwnMacAddress();
}

}  // namespace

void GeneralSettingsWriteReq(Request request) {
  wire::Reader in{request.payload};
  const uint8_t shelf = in.u8();
  const uint8_t card = in.u8();
  if (!in.ok() || shelf < 1 || shelf > kMaxShelves || card > kSlotsPerShelf)
    return SendGeneralSettingsResult(request, kNoSuchShelfOrCard);
  ForwardToSystemOptions(request, GENERAL_SETTINGS_WRITE_req, card == kCpuCard ? shelf : kMasterShelf);
}

// The master shelf's table holds the media-resource cards of all shelves.
void GeneralSettingsReadReq(Request request) {
  wire::Reader in{request.payload};
  const uint8_t shelf = in.u8();
  if (in.u8() != kCpuCard || shelf > kMaxShelves) return ReadGeneralSettings(request);
  ForwardToSystemOptions(request, GENERAL_SETTINGS_READ_req, shelf);
}

void AnswerGeneralSettingsWrite(const Signal& signal) {
  const auto* cfm = signal.As<GeneralSettingsWriteCfm>();
  if (cfm)
    Tell(GetOrigin(signal), GENERAL_SETTINGS_WRITE_CFM,
         wire::Writer{}.u8(cfm->shelf).u8(cfm->card).u8(cfm->result));
}

void OnCardNetworkInd(const Signal& signal) {
  const auto* ind = signal.As<MrCardNetworkInd>();
  if (ind && ind->shelf <= kMaxShelves && ind->card <= kSlotsPerShelf)
    general_settings()[ind->shelf][ind->card] = ind->settings;
}

void SetFactoryAddress() {
  ConfigSetString("network.bootproto", "static");
  ConfigSetString("network.ipaddr", "192.168.0.1");
  ConfigSetString("network.netmask", "255.255.255.0");
}

// Without the file the reboot would come at every start.
void EnsureInterfaceFile() {
  if (FileExists(kInterfaceFilePath)) return;
  SetFactoryAddress();
  if (!WriteFile(kInterfaceFilePath, ""))
    return LogMessage(kLogCritical, "Cannot create %s: %m", kInterfaceFilePath);
  SpawnCmd("reboot");
}

void LoadGeneralSettings() {
  if (const auto table = ReadFile(kGeneralSettingsPath))
    wire::CopyBytes(wire::AsBytes(*table), wire::MutableBytesOf(general_settings()));
  RefreshHostAndDnsSettings();
  GeneralSettingsEntry& entry = OwnEntry();
  const bool have_file = FileExists(kInterfaceFilePath);
  if (!FileExists(kKeysAreInUseMarker) && !std::exchange(migrated_in_this_run, true)) {
    if (have_file) {
      TakeFromKeys(entry);
      TakeIpv4FromFile(entry);
      WriteGeneralSettings(OwnShelfOrMaster());
    }
    // Once the keys are on disk: a start before then, as on a full flash, takes them from the file again.
    ConfigWhenStored([] { WriteFile(kKeysAreInUseMarker, ""); });
  }
  if (!KeysBelongToAnotherUnit()) return TakeFromKeys(entry);
  if (have_file) TakeAllFromFile(entry);
  TakePortsFromKeys(entry);
  WriteGeneralSettings(OwnShelfOrMaster());
}

}  // namespace admin
