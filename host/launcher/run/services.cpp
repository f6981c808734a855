#include "host/launcher/run/services.h"

#include <cstdio>
#include <sstream>

#include "host/launcher/files.h"
#include "host/launcher/layout.h"
#include "host/platform/board_link.h"
#include "lib/qsf/config.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/external.h"
#include "lib/qsf/log_protocol.h"
#include "proto/signal/ids.h"
#include "proto/web/http_bridge.h"

namespace launcher {
namespace {

constexpr unsigned kTcpListen = 0x0A;
constexpr unsigned kUdpBound = 0x07;
constexpr char kMediaCardSlot[] = "2";
constexpr char kRfpCardSlot[] = "0";  // the wired base station hangs at its port 1
// Only TFTP, in the foreground, as the user it was started as; what it sends goes to the card's log.
constexpr char kCardTftpServer[] =
    "dnsmasq --no-daemon --conf-file=/dev/null --port=0 --enable-tftp --tftp-root=/tmp --log-facility=-";

using Ready = std::function<bool(const Program&)>;

Ready HasAbstractSocket(std::string_view name) {
  const std::string end_of_row = " @" + std::string{name} + '\n';
  return [=](const Program&) { return ReadFile("/proc/net/unix").find(end_of_row) != std::string::npos; };
}

// A name bound with its whole padded address: /proc/net/unix shows the padding's NULs as '@'.
Ready HasPaddedAbstractSocket(std::string_view name) {
  const std::string row = " @" + std::string{name} + '@';
  return [=](const Program&) { return ReadFile("/proc/net/unix").find(row) != std::string::npos; };
}

// Read from what the service prints, not from the log, whose daemon drops the records it has no room for.
Ready HasPrinted(const char* text) {
  return [=](const Program& started) { return started.Printed(text); };
}

// Rows of /proc/net/tcp and udp begin "slot local:port remote:port state".
bool HasSocket(const char* table, uint32_t address, unsigned port, unsigned state) {
  std::istringstream rows{ReadFile(table)};
  for (std::string row; std::getline(rows, row);) {
    unsigned row_address = 0, row_port = 0, row_state = 0;
    const bool parsed = sscanf(row.c_str(), "%*s %x:%x %*s %x", &row_address, &row_port, &row_state) == 3;
    if (parsed && row_address == address && row_port == port && row_state == state) return true;
  }
  return false;
}

// lighttpd listens on loopback on the web port.
bool WebServerListens(const Program&) {
  const auto port = static_cast<unsigned>(ConfigGetInt("network.http-port", 80));
  return HasSocket("/proc/net/tcp", 0x0100007F, port, kTcpListen);
}

// 192.168.0.1 as /proc/net shows it on a little-endian PC.
constexpr uint32_t kServerAddressInTable = 0x0100A8C0;

bool SipServerListens(const Program&) {
  return HasSocket("/proc/net/udp", kServerAddressInTable, kSipServerPort, kUdpBound);
}

// The phone's sound is a tone in a file, at the rate of G.711, and what it hears goes to a file of the
// sound-file module as well as to a player that is nobody's. It takes commands, such as a call to a handset,
// on baresip's TCP control port.
constexpr char kPhoneConfig[] =
    "sip_listen 192.168.0.1:5070\n"
    "module_path /usr/lib/baresip/modules\n"
    "module g711.so\nmodule srtp.so\nmodule aufile.so\nmodule aubridge.so\nmodule sndfile.so\n"
    "module_tmp account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:4444\n"
    "audio_source aufile,/tmp/phone/tone.wav\naudio_player aubridge,nobody\naudio_alert aubridge,nobody\n"
    "snd_path /tmp/phone\n";

Command PhoneCommand() {
  WriteFile("/tmp/phone/config", kPhoneConfig);
  Program sox{{"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "/tmp/phone/tone.wav", "synth", "600",
               "sine", "425", "vol", "0.25"}};
  sox.Wait();
  WriteFile("/tmp/phone/accounts", std::string{"<sip:"} + kPhoneNumber + "@" + kSipServerAddress + ":" +
                                       std::to_string(kSipServerPort) +
                                       ">;auth_pass=secret;answermode=auto;audio_codecs=PCMA;"
                                       "mediaenc=srtp-mand;regint=3600\n");
  return {"stdbuf", "-oL", "baresip", "-f", "/tmp/phone"};
}

Command RadioCommand() {
  Command command{"handsets", "--bases", "2", "--server", kServerAddress, "--wired", kWiredUser};
  for (const User& user : kUsers) {
    std::string ipei = user.ipei;
    ipei.replace(ipei.find("~20"), 3, " ");
    command.push_back(std::string{user.number} + '=' + ipei + '/' + kAccessCode);
  }
  return command;
}

}  // namespace

std::vector<Service> BoardServices() {
  // clang-format off
  return {
      {"log daemon",           {"logd"},    HasAbstractSocket(kLogSocketName)},
      {"configuration daemon", {"configd"}, HasAbstractSocket(kConfigSocketName)},
      {"EMD service",          {"emdd"},    HasAbstractSocket(ExternalSocketName(APP_EMD_PROCESS_ID))},
      {"simulated board",      {"board", "--card", std::string{kRfpCardSlot} + "=rfp",
                                "--card", std::string{kMediaCardSlot} + "=media"},
                               [](const Program&) { return FileExists(board_link::kSocket); }},
  };
  // clang-format on
}

// The card's own log daemon, which an engineer may open to the network, its TFTP server, from which the
// main board fetches the card's packet traces and engineering data out of its /tmp, and its own board; then
// its media-resource process, which waits for the main board to admit it. The readiness is the card's to
// see, as its sockets are in its own network.
Service MediaCard() {
  // Its board, its log daemon and its TFTP server (UDP port 69 bound) are there.
  const std::string card_ready = std::string{"[ -e "} + board_link::kSocket + " ] && grep -q ' @" +
                                 std::string{kLogSocketName} +
                                 "$' /proc/net/unix && grep -q ':0045 00000000:0000 07 ' /proc/net/udp";
  const std::string script = std::string{"logd & "} + kCardTftpServer + " & board --media-card " +
                             kMediaCardSlot + " & until " + card_ready +
                             "; do sleep 0.05; done; exec mediaresd";
  return {"media card with mediaresd",
          {"sh", "-c", script},
          [](const Program&) { return true; },
          false,
          kMediaCard};
}

Service Server() { return {"server", {"qgap", "--watchdog", "0"}, HasPrinted("Start card detect drivers")}; }

std::vector<Service> WebServices() {
  return {
      {"web management daemon",
       {"webmgrd"},
       [](const Program&) { return !ReadFile("/tmp/vxrdaemon.tmp").empty(); }},
      {"bridge server", {"httpbridged"}, HasPaddedAbstractSocket(kHttpBridgeServerName)},
      {"web server", {"webserver"}, WebServerListens, true},
  };
}

std::vector<Service> SipSide() {
  const std::string config = std::string{kSourceFolder} + "/host/launcher/run/kamailio.cfg";
  const std::string listen = std::string{kSipServerAddress} + ':' + std::to_string(kSipServerPort);
  std::vector<Service> side{
      {"SIP server (Kamailio)",
       {"kamailio", "-DD", "-E", "-f", config, "-Y", "/tmp", "-m", "64", "-l", "udp:" + listen, "-l",
        "tcp:" + listen},
       SipServerListens},
      {"SIP phone (baresip)", PhoneCommand(), HasPrinted("baresip is ready")},
  };
  for (Service& service : side) service.of_the_world = true;
  return side;
}

Service Radio() {
  Service radio{"IP base stations and handsets", RadioCommand(),
                [](const Program& started) {
                  const std::string output = started.Output();
                  size_t registered = 0;
                  for (size_t at = 0; (at = output.find(": registered", at)) != std::string::npos; ++at)
                    ++registered;
                  return registered >= std::size(kUsers);
                },
                false, kRadio};
  radio.of_the_world = true;
  return radio;
}

std::vector<std::pair<std::string, std::string>> Settings(const BootOptions& options) {
  const bool own = !options.lan;
  std::vector<std::pair<std::string, std::string>> settings{
      {"sip.proxy.domain", own ? kSipServerAddress : options.sip_server},
      {"sip.defaultdomain", own ? kSipServerAddress : options.sip_server},
      {"sip.proxy.port", own ? std::to_string(kSipServerPort) : "5060"},
  };
  if (own) {
    settings.emplace_back("sip.media.srtp.required", "true");      // as the phone demands
    settings.emplace_back("system_event.msf_between_pp", "true");  // the handsets text each other
  }
  if (options.lan) settings.emplace_back("network.http-port", std::to_string(options.web_port));
  return settings;
}

}  // namespace launcher
