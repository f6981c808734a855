/*
 * Turns the keys after the prefix into a text read from the configuration or the local address.
 * Other keys give nothing, while an unknown code behind the prefix still gets a text, so a caller
 * can tell the two apart.
 */
#include "server/sip/service_codes.h"

#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"

namespace sip {
namespace {

constexpr std::string_view kPrefix = "***417*";

std::string IpInformation() {
  const SockAddr local = q_sockaddr_local();
  std::string address = q_sockaddr_to_str_no_port(local);
  // An IPv6 address goes back bare, without the label and the mode.
  if (local.is_ipv6()) return address;
  if (!local.is_ipv4()) return "unknown";
  return Format("Ip: %s (%s)", address.c_str(), ConfigGetString("network.bootproto") == "static" ? "s" : "d");
}

std::string DisplayTest() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "1234567890";
  return text;
}

}  // namespace

std::optional<std::string> ServiceCodeAnswer(std::string_view keys) {
  if (!keys.starts_with(kPrefix)) return std::nullopt;
  const std::string_view code = keys.substr(kPrefix.size());
  if (code == "00") return IpInformation();
  if (code == "01") return Format("Mac: %s", ConfigGetString("system.mac").c_str());
  // Each value is cut to 31 characters.
  if (code == "02")
    return Format("FW ver: %.31s (%.31s)", ConfigGetString("system.swpcs").c_str(),
                  ConfigGetString("system.build").c_str());
  if (code == "03") return DisplayTest();
  return "Invalid code";
}

}  // namespace sip
