#include "lib/qsf/system.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <array>
#include <cstdlib>

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"

namespace {

constexpr size_t kMaxRestartReasonsSize = 32768;
constexpr int kRestartReasonsDropped = 36;
constexpr size_t kMaxReasonLength = 750;
constexpr size_t kCutReasonLength = 255;

const char* Label(RestartKind kind) {
  switch (kind) {
    case RestartKind::kShuttingDown: return "shutting down";
    case RestartKind::kRebooted: return "rebooted";
    case RestartKind::kNote: return "Note";
    case RestartKind::kRestarted: return "restarted";
  }
  return "(?)";
}

void DropOldestRestartReasons() {
  const std::string all = ReadFile(kRestartReasonsPath).value_or("");
  std::string_view kept = all;
  for (int line = 0; line < kRestartReasonsDropped; ++line) {
    const size_t end = kept.find('\n');
    kept.remove_prefix(end == std::string_view::npos ? kept.size() : end + 1);
  }
  if (!ReplaceFile(kRestartReasonsBackupPath, all) || !ReplaceFile(kRestartReasonsPath, kept)) {
    LogMessage(kLogError, "Cannot shorten %s: %m", kRestartReasonsPath);
  }
}

in_addr_t Ipv4Of(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

std::optional<in_addr> NetworkOf(std::string_view interface) {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list{first, freeifaddrs};
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    if (entry->ifa_name == interface && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      return in_addr{Ipv4Of(entry->ifa_addr) & Ipv4Of(entry->ifa_netmask)};
    }
  }
  return std::nullopt;
}

}  // namespace

void WriteRestartReasonToFile(std::string_view text, RestartKind kind) {
  if (FileSize(kRestartReasonsPath).value_or(0) > kMaxRestartReasonsSize) DropOldestRestartReasons();
  if (text.size() > kMaxReasonLength) text = text.substr(0, kCutReasonLength);
  std::string line = FormatLocalTime("%Y-%m-%dT%H:%M:%S ", GetTime());
  line.append(Label(kind)).append(":'").append(text).append("'\n");
  if (!AppendToFile(kRestartReasonsPath, line))
    LogMessage(kLogError, "Can't append to file %s: %m", kRestartReasonsPath);
}

std::string GetSoftwarePcs() { return std::string{Trim(ReadFile("/etc/swpcs").value_or(""))}; }

bool is_sw_pcs_version() { return GetSoftwarePcs().starts_with("PCS"); }

std::string GetLocalSubnet() {
  if (const char* subnet = getenv("QSF_LOCAL_SUBNET")) return subnet;
  const std::optional<in_addr> network = NetworkOf("eth0");
  std::array<char, INET_ADDRSTRLEN> text{};
  return network && inet_ntop(AF_INET, &*network, text.data(), text.size()) ? text.data() : "127.0.0.0";
}

std::optional<std::string> ReadIfcfgValue(const std::string& path, std::string_view key) {
  const std::string text = ReadFile(path).value_or("");
  for (const std::string_view line : Split(text, '\n')) {
    const size_t separator = Contains(line, "=") ? line.find('=') : line.find(' ');
    if (Contains(line, key) && separator != std::string_view::npos)
      return std::string{line.substr(separator + 1)};
  }
  return std::nullopt;
}
