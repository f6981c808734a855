// handsets: IP base stations with handsets in their range, on one event loop, worked from standard input.
//
//   handsets --bases 2 --server 192.168.0.1 101=00077200000101/1234 102=00077200000102/1234
//
// With --wired, that user's handset is at a wired base station instead, at port 1 of the simulated RFP line
// card in slot 0.
//
// Each handset subscribes with its access code, then each line of input is a command (see "help"). It tells
// what its handsets do on standard output, one line each, starting with the handset's number.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>

#include "host/radio/program/handsets.h"
#include "lib/qsf/io.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"

namespace {

constexpr char kUsage[] =
    "usage: handsets [--bases N] [--server ADDRESS] [--wired NUMBER]... NUMBER=IPEI/ACCESS_CODE...\n";

std::optional<radio::HandsetsOptions> Parse(int argc, char** argv) {
  static constexpr option kOptions[] = {{"bases", required_argument, nullptr, 'b'},
                                        {"server", required_argument, nullptr, 's'},
                                        {"wired", required_argument, nullptr, 'w'},
                                        {}};
  radio::HandsetsOptions options;
  for (int letter; (letter = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    if (letter == 'w') {
      options.wired.emplace_back(optarg);
      continue;
    }
    if (letter == 's') {
      in_addr address{};
      if (inet_pton(AF_INET, optarg, &address) != 1) return std::nullopt;
      options.server = SockAddr::FromIpv4(ntohl(address.s_addr), rfp_link::kPort);
      continue;
    }
    const auto bases = ParseNumber<unsigned>(letter == 'b' ? optarg : "");
    if (!bases || *bases == 0 || *bases > radio::kMostBases) return std::nullopt;
    options.bases = *bases;
  }
  for (int i = optind; i < argc; ++i) {
    const std::string_view word = argv[i];
    const size_t equals = word.find('=');
    const size_t slash = word.find('/');
    if (equals == std::string_view::npos || slash < equals) return std::nullopt;
    const auto ipei = StringToIpei(word.substr(equals + 1, slash - equals - 1));
    if (!ipei) return std::nullopt;
    options.handsets.push_back({std::string{word.substr(0, equals)}, *ipei,
                                slash == std::string_view::npos ? "" : std::string{word.substr(slash + 1)}});
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<radio::HandsetsOptions> options = Parse(argc, argv);
  if (!options) {
    fputs(kUsage, stderr);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  QSFInit("handsets");
  radio::Handsets handsets{*options};
  std::string pending;
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  const IoHandler input = RegisterIOHandler(
      STDIN_FILENO, EPOLLIN,
      [&](uint32_t) {
        char bytes[512];
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) return QSFShutdown(0);  // the end of the input
        pending.append(bytes, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          if (!handsets.Obey(pending.substr(0, end))) QSFShutdown(0);
        }
      },
      "commands");
  return QSFMain();
}
