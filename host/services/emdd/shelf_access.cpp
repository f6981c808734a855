// Remote access to the CPU of a shelf: its SSH daemon, which is stopped again a minute after it was started,
// and remote logging, which is the log daemon's bind address. The web switches them on its own shelf itself;
// a request for another shelf's CPU is passed on to that shelf's service, which answers the client.
#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/spawn.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/mr_card.h"

namespace emdd {
namespace {

constexpr char kDropbear[] = "/etc/init.d/dropbear";
constexpr char kDropbearPid[] = "/var/run/dropbear.pid";
constexpr auto kSshTime = 60s;

constexpr uint8_t kDone = 0;
constexpr uint8_t kFailed = 1;

struct Access {
  ChildProcess command;  // of a request, one at a time
  ChildProcess stopper;
  Timer ssh_stop;
} access;

void AnswerAccess(const EmdMessage& request, uint8_t status) {
  Answer(request, REMOTE_ACCESS_CFM, wire::Writer{}.u8(status).view());
}

void StopSsh() {
  access.stopper = ChildProcess::Start(kDropbear, {"stop"}, [](int status) {
    if (status == 0) return LogMessage(kLogNotice, "The SSH daemon was stopped after its minute");
    LogMessage(kLogCritical, "The SSH daemon could not be stopped");
  });
}

void Run(const EmdMessage& request, const std::string& path, const Arguments& arguments) {
  if (access.command.running()) return AnswerAccess(request, kFailed);
  const EmdMessage kept{request.event, request.sub_event, {}, request.origin};
  access.command = ChildProcess::Start(
      path, arguments, [kept](int status) { AnswerAccess(kept, status == 0 ? kDone : kFailed); });
  if (!access.command.running()) AnswerAccess(request, kFailed);
}

void SwitchSsh(const EmdMessage& request, bool enable) {
  const bool runs = FileExists(kDropbearPid);
  if (!enable) {
    // A start still under way would leave the daemon running without its stop.
    if (access.command.running()) return AnswerAccess(request, kFailed);
    DeleteTimer(access.ssh_stop);
    if (!runs) return AnswerAccess(request, kDone);
    return Run(request, kDropbear, {"stop"});
  }
  access.ssh_stop = NewTimeout(StopSsh, kSshTime);
  Run(request, kDropbear, {runs ? "restart" : "start"});
}

}  // namespace

// {method, enable, shelf, card 0}
void AccessShelfCpu(const EmdMessage& request, bool passed_on) {
  wire::Reader in{request.payload};
  const uint8_t method = in.u8();
  const bool enable = in.u8() != 0;
  const uint8_t shelf = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if (shelf != OwnShelf() && !passed_on) return PassOn(request, shelf);
  if (method == kRemoteAccessSsh) return SwitchSsh(request, enable);
  Run(request, "logctl", {"setbind", enable ? "0.0.0.0" : "127.0.0.1", "localhost"});
}

}  // namespace emdd
