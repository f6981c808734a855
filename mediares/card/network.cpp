// The card's network settings: reporting them, taking new ones, and showing the interface's state.
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "mediares/card/agent.h"
#include "mediares/server/connection.h"

namespace mediares {
namespace {

using namespace mrc;

constexpr char kIpv4EnableKey[] = "network.ipv4enable";
constexpr char kIpv6EnableKey[] = "network.ipv6enable";
constexpr char kIfconfigOutput[] = "/tmp/ifcfgout";

constexpr uint32_t kSmallestMtu = 576;
constexpr uint32_t kEthernetMtu = 1500;
constexpr uint32_t kLargestVlan = 4094;
constexpr auto kRebootDelay = 5s;

// Its field head takes the rest of a frame.
constexpr size_t kLongestPackedText = 1015;

Timer reboot_timer;
ChildProcess ifconfig;

// NetworkInd and NetworkSetReq have the same fields.
template <typename Message, typename Visit>
void ForEachText(Message& message, Visit visit) {
  // clang-format off
  visit("network.ipaddr",      message.addr);
  visit("network.netmask",     message.mask);
  visit("network.gateway",     message.gateway);
  visit("network.bootproto",   message.boot_protocol);
  visit("network.domain",      message.domain);
  visit("network.dns1",        message.dns1);
  visit("network.dns2",        message.dns2);
  visit("network.ipv6ctype",   message.ipv6ctype);
  visit("network.ipv6addr",    message.ipv6addr);
  visit("network.ipv6gateway", message.ipv6gateway);
  visit("network.hostname",    message.hostname);
  // clang-format on
}

template <typename Message, typename Visit>
void ForEachNumber(Message& message, Visit visit) {
  // clang-format off
  visit("network.mtu",        message.has_mtu,        message.mtu,        kSmallestMtu, kEthernetMtu);
  visit("network.ipv6mtu",    message.has_ipv6mtu,    message.ipv6mtu,    kSmallestMtu, kEthernetMtu);
  visit("network.vlan",       message.has_vlan,       message.vlan,       1U,           kLargestVlan);
  visit("network.ipv6prefix", message.has_ipv6prefix, message.ipv6prefix, 1U,           UINT32_MAX);
  // clang-format on
}

template <typename Raw, typename Visit>
void ForEachRawText(Raw& raw, Visit visit) {
  // clang-format off
  visit("network.ipaddr",    raw.addr);
  visit("network.netmask",   raw.mask);
  visit("network.gateway",   raw.gateway);
  visit("network.bootproto", raw.boot_protocol);
  visit("network.domain",    raw.domain);
  visit("network.dns1",      raw.dns1);
  visit("network.dns2",      raw.dns2);
  // clang-format on
}

template <typename Message>
void LogSettings(const char* function, const Message& message) {
  std::string line;
  ForEachText(message,
              [&](const char* key, const char* text) { line += Format(" %s=%s", key, text ? text : ""); });
  ForEachNumber(message, [&](const char* key, bool present, uint32_t number, auto...) {
    line += Format(" %s=%d", key, present ? static_cast<int>(number) : -1);
  });
  LogMessage(kLogDebug, "%s -%s", function, line.c_str());
}

// A card that has never been given keys runs on its interface file.
RawNetwork RawSettings() {
  RawNetwork raw{};
  const std::string protocol = ConfigGetString("network.bootproto");
  if (protocol == "static" || protocol == "dhcp") {
    ForEachRawText(raw, [](const char* key, auto& field) { field = ConfigGetString(key); });
    raw.mtu = ConfigGetInt("network.mtu", 0);
    return raw;
  }
  raw.boot_protocol = ReadIfcfgValue(kInterfaceFilePath, "BOOTPROTO").value_or("");
  raw.addr = ReadIfcfgValue(kInterfaceFilePath, "IPADDR").value_or("");
  raw.mask = ReadIfcfgValue(kInterfaceFilePath, "NETMASK").value_or("");
  raw.gateway = ReadIfcfgValue(kInterfaceFilePath, "GATEWAY").value_or("");
  raw.mtu = kEthernetMtu;
  return raw;
}

void RebootIntoNewSettings() {
  CloseQgapConnection();
  SetLedOperation(kLedNoServer);
  reboot_timer = NewTimeout([] { SpawnCmd("reboot"); }, kRebootDelay);
}

void SendIfConfigCfm(bool raw) {
  const std::string text = ReadFile(kIfconfigOutput).value_or("");
  RemoveFile(kIfconfigOutput);
  if (raw) {
    RawIfConfigCfm cfm;
    cfm = text;
    return serial_line().SendMsgToHard(MRC_IFCONFIG_CFM, wire::BytesOf(cfm));
  }
  pb::Arena arena;
  auto& cfm = arena.New(mrc_msg__if_config_cfm__init);
  cfm.status = arena.Text(text.substr(0, kLongestPackedText));
  serial_line().SendMrcMsgPB(MRC_IFCONFIG_CFM, cfm.base);
}

}  // namespace

void SendMrcNetworkInd(bool raw) {
  if (raw) return serial_line().SendMsgToHard(MRC_NETWORK_IND, wire::BytesOf(RawSettings()));
  pb::Arena arena;
  auto& ind = arena.New(mrc_msg__network_ind__init);
  const auto ipv4 = ConfigGet(kIpv4EnableKey);
  const auto ipv6 = ConfigGet(kIpv6EnableKey);
  if (ipv4 || !ipv6) PB_SET(ind, enable4, ipv4.value_or("true") == "true");
  if (ipv6) PB_SET(ind, enable6, ipv6 == "true");
  ForEachText(ind, [&](const char* key, char*& text) { text = arena.Text(ConfigGetString(key)); });
  ForEachNumber(ind, [](const char* key, protobuf_c_boolean& present, uint32_t& number, auto...) {
    present = ConfigGet(key).has_value();
    number = ConfigGetInt(key, 0);
  });
  LogSettings(__func__, ind);
  serial_line().SendMrcMsgPB(MRC_NETWORK_IND, ind.base);
}

void DoMrcNetworkSetReq(const RawNetwork& request) {
  ForEachRawText(request, [](const char* key, const auto& field) { ConfigSetString(key, field.view()); });
  ConfigSetInt("network.mtu", request.mtu);
  RebootIntoNewSettings();
}

void DoMrcNetworkSetReqPB(const MrcMsg__NetworkSetReq& request) {
  LogSettings(__func__, request);
  ForEachText(request, [](const char* key, const char* text) {
    if (pb::TextOf(text).empty()) return ConfigUnset(key);
    ConfigSetString(key, text);
  });
  ForEachNumber(request, [](const char* key, bool present, uint32_t number, uint32_t low, uint32_t high) {
    if (!present || number < low || number > high) return ConfigUnset(key);
    ConfigSetInt(key, number);
  });
  if (request.has_enable4 || !request.has_enable6)
    ConfigSetBool(kIpv4EnableKey, !request.has_enable4 || request.enable4);
  if (request.has_enable6) ConfigSetBool(kIpv6EnableKey, request.enable6);
  RebootIntoNewSettings();
}

void AnswerIfConfig(std::string_view interface, bool raw) {
  std::string name{interface};
  const uint32_t vlan = ConfigGetInt("network.vlan", 0);
  if (vlan >= 1 && vlan <= kLargestVlan) name += Format(".%u", vlan);
  ifconfig = ChildProcess::Start("/sbin/ifconfig", {name}, [raw](int) { SendIfConfigCfm(raw); },
                                 {.output_path = kIfconfigOutput});
  if (!ifconfig.running()) SendIfConfigCfm(raw);
}

}  // namespace mediares
