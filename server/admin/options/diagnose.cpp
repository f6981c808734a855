// Runs a network tool for the operations side and passes its output on as it comes.
#include <sys/socket.h>

#include <algorithm>
#include <list>

#include "lib/qsf/spawn.h"
#include "lib/qsf/stream.h"
#include "server/admin/options/requests.h"

namespace admin {
namespace {

constexpr size_t kLongestArgument = 127;
constexpr size_t kLongestLineShown = 197;
constexpr size_t kLongestText = 100;

struct Tool {
  const char* path;
  Arguments options;
  bool takes_argument = true;
};

// By number, from 1.
const Tool kTools[] = {
    {"/bin/ping", {"-c", "5"}},
    {"/usr/bin/traceroute", {"-n", "-m", "20"}},
    {"/usr/bin/nslookup"},
    {"/sbin/ifconfig", {"eth0"}, false},  // a word behind the interface would change it
};

struct Diagnoses {
  EmdOrigin client;  // of the latest request: it gets the output of all
  std::list<Stream> outputs;
} diagnoses;

bool IsHostName(std::string_view text) {
  const auto allowed = [](unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || c == '.' || c == ':' || c == '-' || c == '_';
  };
  return !text.empty() && text.size() <= kLongestArgument && text.front() != '-' &&
         std::all_of(text.begin(), text.end(), allowed);
}

// Takes the first line, or the start of one.
size_t SendDiagnoseLine(ByteView received, uint8_t tool) {
  const std::string_view output = wire::AsText(received);
  const size_t length = std::min(output.find('\n'), output.size());
  const std::string_view line = output.substr(0, length + 1);
  if (length <= kLongestLineShown)
    Tell(diagnoses.client, IP_STATUS_CFM,
         wire::Writer{}.u8(kMasterShelf).u8(0).u8(tool).text(line.substr(0, kLongestText)));
  return line.size();
}

void StartDiagnose(uint8_t number, std::string_view argument) {
  if (number < 1 || number > std::size(kTools) || !IsHostName(argument)) return;
  const Tool& tool = kTools[number - 1];
  Arguments arguments = tool.options;
  if (tool.takes_argument) arguments.emplace_back(argument);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return LogMessage(kLogError, "fork: %m");
  Fd ours{ends[0]};
  const Fd theirs{ends[1]};
  if (SpawnCmd(tool.path, arguments, Wait::kNo, {.output_fd = theirs.get()}) != 0) return;
  const auto output = diagnoses.outputs.emplace(diagnoses.outputs.end());
  *output = Stream{std::move(ours),
                   {.name = "Diagnose IOHandler",
                    .on_data = [number](ByteView received) { return SendDiagnoseLine(received, number); },
                    .on_end =
                        [output](StreamEnd end) {
                          if (end.cause == StreamEnd::kFailed)
                            LogMessage(kLogError, "Failed to read stdout from child: %s", end.text());
                          diagnoses.outputs.erase(output);
                        }}};
}

}  // namespace

void HandleDiagnoseReq(Request request) {
  wire::Reader in{request.payload};
  const uint8_t tool = in.u8();
  diagnoses.client = request.origin;
  AnswerByte(request, 0);
  StartDiagnose(tool, in.text());
}

}  // namespace admin
