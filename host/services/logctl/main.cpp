// logctl, the command line of the log daemon.
#include <unistd.h>

#include <cstdio>

#include "host/services/logd/control_protocol.h"
#include "lib/qsf/blocking_call.h"
#include "lib/qsf/file.h"
#include "lib/qsockaddr/socket.h"

namespace {

constexpr std::chrono::seconds kTimeout{10};

// takes_address decides both how many words the command line must have and what goes into the
// request body.
struct Verb {
  std::string_view name;
  LogControlMessage request;
  bool takes_address;
};

constexpr Verb kVerbs[] = {
    {"dump", LOG_DUMP_req, false},
    {"dumpmessages", LOG_DUMP_MESSAGES_req, false},
    {"setbind", LOG_SET_BIND_req, true},
};

struct Options {
  bool quiet = false;
  const char* file = nullptr;
};

int Usage() {
  std::fputs("usage: logctl [-q] [-f FILE] dump HOST | dumpmessages HOST | setbind ADDRESS HOST\n", stderr);
  return 2;
}

// With -q only the text is dropped: the exit status stays 1, apart from the 2 of a wrong command
// line.
int Fail(const Options& options, const char* reason) {
  if (!options.quiet) std::fprintf(stderr, "logctl: %s\n", reason);
  return 1;
}

int Run(const Options& options, const Bytes& request, std::string_view host) {
  const std::optional<SockAddr> address =
      host == "localhost" ? SockAddr::FromIpv4(kLoopbackIpv4) : q_sockaddr_from_str(host);
  if (!address) return Fail(options, "the host is neither an address nor localhost");

  const Fd daemon = ConnectTcp(address->WithPort(kLogControlPort));
  std::optional<Bytes> lines;
  // Without a connection lines stays empty, so a failed connect ends in the same message as a
  // refusal or ten seconds without an answer.
  if (daemon) lines = CallAndWait(daemon.get(), request, LOG_CONTROL_cfm, kMaxLogAnswerLength, kTimeout);
  if (!lines) return Fail(options, "the log daemon refused or did not answer");

  const bool written =
      options.file ? WriteFile(options.file, wire::AsText(*lines)) : WriteAll(STDOUT_FILENO, *lines);
  return written ? 0 : Fail(options, "cannot write the lines");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int option = 0; (option = getopt(argc, argv, "qf:")) != -1;) {
    if (option == '?') return Usage();
    if (option == 'q') options.quiet = true;
    if (option == 'f') options.file = optarg;
  }
  const std::vector<std::string_view> words{argv + optind, argv + argc};
  for (const Verb& verb : kVerbs) {
    if (words.size() != (verb.takes_address ? 3 : 2) || words[0] != verb.name) continue;
    // The host comes last for either form, so an address is words[1]; the dump verbs send an empty
    // body.
    return Run(options, MakeFrame(verb.request, wire::AsBytes(verb.takes_address ? words[1] : "")),
               words.back());
  }
  return Usage();
}
