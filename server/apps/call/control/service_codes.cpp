// What an installer can ask the server from a handset, by dialling "***417*" and two digits.
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"
#include "server/apps/call/control/control.h"
#include "server/core/text.h"

namespace app_cc {
namespace {

constexpr std::string_view kServiceCodePrefix = "***417*";
constexpr size_t kCodeLength = 2;
constexpr int kDefaultHttpPort = 80;

std::string IpAddress() {
  const std::string protocol = ConfigGetString("network.bootproto");
  return Format("Ip: %s (%s)", q_sockaddr_to_str_no_port(q_sockaddr_local()).c_str(),
                protocol == "static" || protocol == "STATIC" ? "s" : "d");
}

std::string MacAddress() { return Format("Mac:%s", ConfigGetString("system.mac").c_str()); }

// Each value is cut at 31 characters, so the answer has at most 4 + 31 + 2 + 31 + 1 = 69.
std::string Firmware() {
  return Format("FW: %.31s (%.31s)", ConfigGetString("system.swpcs").c_str(),
                ConfigGetString("system.build").c_str());
}

std::string DisplayTest() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "1234567890";
  return text;
}

std::string Vlan() {
  bool is_set = false;
  // A configured 0 has to read differently from no setting at all, and only is_set tells them
  // apart: a set 0 gives "VLAN ID: 0".
  const int vlan = ConfigGetInt("network.vlan", 0, &is_set);
  return is_set ? Format("VLAN ID: %d", vlan) : "VLAN ID: None";
}

std::string HttpPort() { return Format("HTTPport %d", ConfigGetInt("network.http-port", kDefaultHttpPort)); }

struct ServiceCode {
  std::string_view code;
  std::string (*answer)();
};

constexpr ServiceCode kServiceCodes[] = {
    {"00", IpAddress},   {"01", MacAddress}, {"02", Firmware},
    {"03", DisplayTest}, {"04", Vlan},       {"05", HttpPort},
};

std::string AnswerTo(std::string_view code) {
  for (const ServiceCode& known : kServiceCodes) {
    if (known.code == code) return known.answer();
  }
  return Translate("Invalid code");
}

}  // namespace

// False leaves the digits to the caller and shows nothing. With the prefix present the result is
// true even for an unknown code, whose answer is the translated "Invalid code".
bool AnswerServiceCode(const Call& call, std::string_view digits) {
  if (!digits.starts_with(kServiceCodePrefix)) return false;
  // The prefix has 7 characters, so "***417*04" gives "04" and runs Vlan. Digits after those two
  // are ignored, and the bare prefix gives an empty code, which matches no entry.
  ShowOnHandset(call, kSignalBusyTone, AnswerTo(digits.substr(kServiceCodePrefix.size(), kCodeLength)));
  return true;
}

}  // namespace app_cc
