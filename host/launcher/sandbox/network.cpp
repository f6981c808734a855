// The sandbox's LAN: a bridge in a network namespace of its own, and a veth pair from it to each machine's
// eth0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cstdio>
#include <thread>

#include "host/launcher/files.h"
#include "host/launcher/sandbox/sandbox.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The product's fixed ports and media ranges, which an outgoing connection must not be given.
constexpr char kReservedPorts[] = "56000-59999";
constexpr char kOwnNamespace[] = "/proc/self/ns/net";

void RunIp(const std::string& commands) {
  FILE* ip = popen("exec ip -batch -", "w");
  Check(ip != nullptr, "ip");
  fputs(commands.c_str(), ip);
  if (pclose(ip) != 0) throw std::runtime_error{"cannot set up the network:\n" + commands};
}

// Moves the caller into the switch's namespace, and gives the commands that a new switch needs.
std::string VisitSwitch() {
  if (const Fd existing{open(kSwitchNamespace, O_RDONLY | O_CLOEXEC)}) {
    Check(setns(existing.get(), CLONE_NEWNET) == 0, "entering the switch");
    return "";
  }
  Check(unshare(CLONE_NEWNET) == 0 && WriteFile(kSwitchNamespace, ""), "making the switch");
  Check(mount(kOwnNamespace, kSwitchNamespace, nullptr, MS_BIND, nullptr) == 0, "keeping the switch");
  WriteFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");  // or it would chatter
  return "link add name lan up type bridge mcast_snooping 0\n";
}

// A locally administered address that ends in the IPv4 address.
std::string HardwareAddress(const std::string& address) {
  uint8_t octets[4];
  if (inet_pton(AF_INET, address.c_str(), octets) != 1) throw std::runtime_error{"bad address " + address};
  char text[sizeof "02:00:00:00:00:00"];
  snprintf(text, sizeof text, "02:00:%02x:%02x:%02x:%02x", octets[0], octets[1], octets[2], octets[3]);
  return text;
}

void PlugIntoSwitch(const std::string& address) {
  const Fd home{open(kOwnNamespace, O_RDONLY)};  // ip inherits it
  const std::string peer =
      "eth0 address " + HardwareAddress(address) + " netns /proc/self/fd/" + std::to_string(home.get());
  RunIp(VisitSwitch() + "link add up master lan type veth peer name " + peer + '\n');
  Check(setns(home.get(), CLONE_NEWNET) == 0, "leaving the switch");
}

// The kernel notes the carrier a moment after the link is set up, and drops packets until then.
void WaitForCarrier() {
  const Fd any_socket{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  ifreq request{};
  std::string_view{"eth0"}.copy(request.ifr_name, IFNAMSIZ - 1);
  for (;; std::this_thread::sleep_for(1ms)) {
    Check(ioctl(any_socket.get(), SIOCGIFFLAGS, &request) == 0, "eth0");
    if (request.ifr_flags & IFF_RUNNING) return;
  }
}

}  // namespace

void ConnectToLan(const SandboxOptions& options) {
  Check(WriteFile("/proc/sys/net/ipv4/ip_local_reserved_ports", kReservedPorts), "reserving ports");
  // eth0 has only the IPv6 addresses that it is given, and has them at once.
  WriteFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
  WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");

  PlugIntoSwitch(options.address);
  const std::string gateway = kGatewayAddress;
  RunIp("address add " + options.address + "/24 broadcast + dev eth0\n" + "link set eth0 up\n" +
        "neighbour add " + gateway + " lladdr " + HardwareAddress(gateway) + " dev eth0\n" +
        "route add default via " + gateway + '\n');
  WaitForCarrier();
}

}  // namespace launcher
