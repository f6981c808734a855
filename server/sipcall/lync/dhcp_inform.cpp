// A Lync pool publishes the address of its certificate-provisioning service through DHCP: a DHCPINFORM with
// the vendor class "MS-UC-Client" is answered with the URL's parts in sub-options of option 43.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/qsf/config.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/dhcp.h"
#include "server/sip/basics.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

constexpr char kSource[] = "dhcp";
constexpr uint16_t kUnprivilegedPort = 6868;
constexpr auto kAnswerTimeout = 5000ms;
constexpr auto kCycle = 3600000ms;  // the published URL is asked for again every hour
constexpr int kMaxRetries = 9;      // ten sends in a cycle
constexpr size_t kMaxDatagram = 540;
constexpr size_t kMinAck = 243;  // up to the value of the first option
constexpr size_t kMaxUrl = 255;

struct DhcpClient {
  Fd socket;
  IoHandler handler;
  uint32_t transaction_id = 0;
  Octets<6> mac{};
  int retry_count = 0;
  Timer answer_timer;
  Timer cycle_timer;
  std::string url;
  std::function<void()> callback;
};

DhcpClient client;

Octets<6> ConfiguredMac() {
  Octets<6> mac{};
  const std::string text = ConfigGetString("system.mac");
  if (std::sscanf(text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4],
                  &mac[5]) != 6)
    return {};
  return mac;
}

// Without a route the local address may be IPv6; the last IPv4 address of the interfaces stands in.
SockAddr OwnIpv4Address() {
  const SockAddr local = q_sockaddr_local();
  if (local.is_ipv4()) return local;
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list{first, freeifaddrs};
  SockAddr found;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    const SockAddr address = SockAddr::FromNative(entry->ifa_addr);
    if (address.is_ipv4() && !address.is_loopback()) found = address;
  }
  return found;
}

Bytes InformPacket(uint32_t transaction_id, const SockAddr& own) {
  DhcpHeader header{};
  header.op = kBootRequest;
  header.htype = kHardwareEthernet;
  header.hlen = static_cast<uint8_t>(client.mac.size());
  header.xid = transaction_id;
  wire::CopyBytes(own.ip(), header.ciaddr);
  wire::CopyBytes(client.mac, header.chaddr);
  header.magic_cookie = kDhcpMagicCookie;

  DhcpInformOptions options{};
  options.message_type = {kDhcpOptionMessageType, 1, kDhcpInform};
  options.parameters = {kDhcpOptionParameterList, 2, kDhcpOptionVendorSpecific, kDhcpOptionSipServers};
  options.vendor_class_code = kDhcpOptionVendorClass;
  options.vendor_class_length = sizeof(options.vendor_class);
  wire::CopyBytes(wire::AsBytes(kLyncVendorClass), options.vendor_class);
  options.end = kDhcpOptionEnd;
  return wire::Writer{}.record(header).record(options).ToBytes();
}

void dhcp_send_inform() {
  client.transaction_id = static_cast<uint32_t>(random());
  const Bytes packet = InformPacket(client.transaction_id, OwnIpv4Address());
  const SockAddr to = SockAddr::FromIpv4(INADDR_BROADCAST, kDhcpServerPort);
  if (sendto(client.socket.get(), packet.data(), packet.size(), 0, to.native(), q_sockaddr_len(to)) < 0)
    std::perror("sendto");
}

void dhcp_send_timeout() {
  client.retry_count = 0;
  dhcp_send_inform();
  StartTimer(client.answer_timer, kAnswerTimeout);
  StartTimer(client.cycle_timer, kCycle);
}

void dhcp_recv_timeout() {
  if (++client.retry_count <= kMaxRetries) {
    dhcp_send_inform();
    return StartTimer(client.answer_timer, kAnswerTimeout);
  }
  LogMessage(kLogNotice, "No reply to DHCP-INFORM received");
  client.url.clear();
  client.callback();
}

// Each occurrence of option 43 is read on its own; the URL needs all four parts.
void ReadVendorOptions(ByteView data, std::string& url) {
  std::string parts[kCertProvPath + 1];
  bool present[kCertProvPath + 1] = {};
  wire::Reader in{data};
  while (!in.empty()) {
    const uint8_t code = in.u8();
    if (code == kDhcpOptionPad) continue;
    if (code == kDhcpOptionEnd) break;
    const ByteView value = in.bytes(in.u8());
    if (!in.ok()) break;  // runs past its option
    if (code >= kCertProvScheme && code <= kCertProvPath) {
      parts[code] = wire::AsText(value);
      present[code] = true;
    }
  }
  if (!present[kCertProvScheme] || !present[kCertProvHost] || !present[kCertProvPort] ||
      !present[kCertProvPath])
    return;
  url = Format("%s://%s:%s%s", parts[kCertProvScheme].c_str(), parts[kCertProvHost].c_str(),
               parts[kCertProvPort].c_str(), parts[kCertProvPath].c_str())
            .substr(0, kMaxUrl);
}

void dhcp_io_handler(uint32_t) {
  Octets<kMaxDatagram> buffer{};
  const ssize_t length = recv(client.socket.get(), buffer.data(), buffer.size(), 0);
  LogTrace(kSource, "rc=%d", static_cast<int>(length));
  if (length < 0) return;
  const ByteView datagram = ByteView{buffer}.first(static_cast<size_t>(length));
  const auto* header = wire::View<DhcpHeader>(datagram);
  if (datagram.size() < kMinAck || header->op != kBootReply || header->magic_cookie != kDhcpMagicCookie ||
      datagram[sizeof(DhcpHeader)] != kDhcpOptionMessageType || datagram[kMinAck - 1] != kDhcpAck)
    return LogMessage(kLogDebug, "Not a DHCP ACK packet");
  if (header->xid != client.transaction_id) return LogMessage(kLogDebug, "Wrong transaction id");

  SuspendTimer(client.answer_timer);
  client.url = dhcp_options_cert_prov_url(datagram.subspan(sizeof(DhcpHeader)));
  client.callback();
}

bool SetOption(int option) {
  const int on = 1;
  return setsockopt(client.socket.get(), SOL_SOCKET, option, &on, sizeof(on)) == 0;
}

bool OpenSocket() {
  client.socket.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!client.socket) return false;
  if (!SetOption(SO_REUSEADDR)) {
    LogMessage(kLogError, "Error setting SO_REUSEADDR: %s", std::strerror(errno));
    return false;
  }
  if (!SetOption(SO_BROADCAST)) {
    LogMessage(kLogError, "Error setting SO_BROADCAST: %s", std::strerror(errno));
    return false;
  }
  const uint16_t port = geteuid() == 0 ? kDhcpClientPort : kUnprivilegedPort;
  const SockAddr own = OwnIpv4Address().WithPort(port);
  if (bind(client.socket.get(), own.native(), q_sockaddr_len(own)) != 0) {
    LogMessage(kLogError, "Error bind DHCP client port: %s", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

void dhcp_init(std::function<void()> callback) {
  const std::string configured = ConfigGetString("sip.cert_prov_url");
  if (!configured.empty()) {
    client.url = configured.substr(0, kMaxUrl);
    return callback();
  }
  client.callback = std::move(callback);
  client.mac = ConfiguredMac();
  if (!OpenSocket()) {
    client.socket.reset();
    return;
  }
  client.handler = RegisterIOHandler(client.socket.get(), EPOLLIN, dhcp_io_handler, "DHCP");
  client.answer_timer = NewTimeout(dhcp_recv_timeout);
  client.cycle_timer = NewTimeout(dhcp_send_timeout);
  dhcp_send_timeout();
}

void dhcp_shutdown() {
  if (!client.socket) return;
  DeleteTimer(client.answer_timer);
  DeleteTimer(client.cycle_timer);
  RemoveIOHandler(client.handler);
  client.socket.reset();
  client = {};
}

std::string dhcp_cert_prov_url() {
  LogTrace(kSource, "cert_prov_url=%s", client.url.c_str());
  return client.url;
}

std::string dhcp_options_cert_prov_url(ByteView options) {
  std::string url;
  wire::Reader in{options};
  while (!in.empty()) {
    const uint8_t code = in.u8();
    if (code == kDhcpOptionPad) continue;
    if (code == kDhcpOptionEnd) break;
    const ByteView value = in.bytes(in.u8());
    if (!in.ok()) break;
    if (code == kDhcpOptionVendorSpecific) ReadVendorOptions(value, url);
  }
  return url;
}

}  // namespace sip
