// UPnP discovery for a client: an SSDP search on the local network, whose answers are passed on as device
// records once the search time is over.
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/timer.h"
#include "lib/qsockaddr/socket.h"
#include "proto/emd/admin_options.h"

namespace emdd {
namespace {

constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kSsdpPort = 1900;
constexpr unsigned kDefaultSearchTime = 3;  // seconds, when the client gives none
constexpr unsigned kLongestSearchTime = 5;  // the most a device may wait before it answers
constexpr size_t kUrlBaseSize = 128;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kRecordSize = 4 + kUrlBaseSize + kDescriptionSize;
constexpr size_t kRecordsPerAnswer = (kMaxEmdPayload - 3) / kRecordSize;
constexpr size_t kMostDevices = 64;

struct Device {
  std::string url_base;
  std::string description;
};

struct Search {
  EmdOrigin client;
  Fd socket;
  IoHandler readable;
  Timer over;
  std::map<std::string, Device> devices;  // by their unique service names, in the order found
  std::vector<std::string> found;
};

std::map<uint32_t, Search> searches;
uint32_t next_search = 0;

// The value of a header line of an HTTP-like message, its name compared without regard to case.
std::string_view HeaderOf(std::string_view message, std::string_view name) {
  for (size_t start = 0; start < message.size();) {
    const size_t end = std::min(message.find("\r\n", start), message.size());
    const std::string_view line = message.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon != name.size() || !std::ranges::equal(line.substr(0, colon), name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
  }
  return {};
}

// "http://192.0.2.7:49152/description.xml" has the base "http://192.0.2.7:49152".
std::string_view UrlBaseOf(std::string_view location) {
  const size_t host = location.find("://");
  if (host == std::string_view::npos) return location;
  return location.substr(0, location.find('/', host + 3));
}

void TakeAnswer(Search& search) {
  char buffer[2048];
  for (;;) {
    const ssize_t received = recv(search.socket.get(), buffer, sizeof(buffer), 0);
    if (received <= 0) return;
    const std::string_view answer{buffer, static_cast<size_t>(received)};
    if (!answer.starts_with("HTTP/1.1 200")) continue;
    const std::string_view location = HeaderOf(answer, "LOCATION");
    if (location.empty()) continue;
    std::string usn{HeaderOf(answer, "USN")};
    usn = usn.substr(0, usn.find("::"));  // one device answers for each of its services
    if (usn.empty()) usn = location;
    if (search.devices.contains(usn) || search.devices.size() == kMostDevices) continue;
    search.devices[usn] = {std::string{UrlBaseOf(location)}, std::string{HeaderOf(answer, "SERVER")}};
    search.found.push_back(usn);
  }
}

void Report(uint32_t number) {
  const auto found = searches.find(number);
  if (found == searches.end()) return;
  const Search& search = found->second;
  size_t next = 0;
  do {
    const size_t count = std::min(kRecordsPerAnswer, search.found.size() - next);
    wire::Writer answer;
    answer.u8(next + count == search.found.size()).le16(count);
    for (size_t i = next; i < next + count; ++i) {
      const Device& device = search.devices.at(search.found[i]);
      answer.le32(i + 1)
          .fixed_text(std::string_view{device.url_base}.substr(0, kUrlBaseSize - 1), kUrlBaseSize)
          .fixed_text(std::string_view{device.description}.substr(0, kDescriptionSize - 1), kDescriptionSize);
    }
    Deliver({AdminOptionsEvent, UPNP_DISCOVER_CFM, answer.view(), search.client});
    next += count;
  } while (next < search.found.size());
  searches.erase(found);
}

void Discover(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t wanted = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  const unsigned seconds = wanted == 0 ? kDefaultSearchTime : std::min<unsigned>(wanted, kLongestSearchTime);
  const uint32_t number = next_search++;
  Search& search = searches[number];
  search.client = request.origin;
  search.socket = BindUdp(SockAddr::Any(AF_INET));
  const std::string query =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
      std::to_string(seconds) + "\r\nST: upnp:rootdevice\r\n\r\n";
  const SockAddr group = SockAddr::FromIpv4(kSsdpGroup, kSsdpPort);
  if (!search.socket || sendto(search.socket.get(), query.data(), query.size(), 0, group.native(),
                               q_sockaddr_len(group)) != std::ssize(query)) {
    LogMessage(kLogWarning, "UPnP search failed: %m");
    return Report(number);
  }
  search.readable = RegisterIOHandler(
      search.socket.get(), EPOLLIN, [number](uint32_t) { TakeAnswer(searches.at(number)); }, "UPnP search");
  search.over = NewTimeout([number] { Report(number); }, std::chrono::seconds{seconds + 1});
}

}  // namespace

bool ServeUpnpDiscovery(const EmdMessage& request) {
  if (request.event != AdminOptionsEvent || request.sub_event != UPNP_DISCOVER_REQ) return false;
  Discover(request);
  return true;
}

}  // namespace emdd
