// Opens the card to an engineer: its SSH daemon, for a minute, or its log daemon's port.
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/spawn.h"
#include "mediares/card/agent.h"
#include "proto/signal/mr_card.h"

namespace mediares {
namespace {

constexpr auto kTimeToLogIn = 60s;

Timer ssh_timer;

bool RunSshScript(const char* verb) { return SpawnCmd("/etc/init.d/dropbear", {verb}, Wait::kYes) == 0; }

void OnSshTimeUp() {
  if (RunSshScript("stop")) return LogMessage(kLogInfo, "Dropbear stopped");
  LogMessage(kLogError, "Failed to stop dropbear");
}

bool SwitchSsh(bool start) {
  const bool running = FileExists("/var/run/dropbear.pid");
  ssh_timer = start ? NewTimeout(OnSshTimeUp, kTimeToLogIn) : Timer{};
  const bool done = start ? RunSshScript(running ? "restart" : "start") : !running || RunSshScript("stop");
  if (!done) LogMessage(kLogError, "Start/stop dropbear failed");
  return done;
}

bool SwitchRemoteLogging(bool start) {
  const bool done =
      SpawnCmd("logctl", {"setbind", start ? "0.0.0.0" : "127.0.0.1", "localhost"}, Wait::kYes) == 0;
  if (!done) LogMessage(kLogError, "Start/stop remote logging fail");
  return done;
}

bool Switch(const MrcMsg__RemoteAccessReq& request) {
  if (!request.has_start || !request.has_type) {
    LogMessage(kLogError, "Start/stop dropbear missing required data");
    return false;
  }
  if (request.type == kRemoteAccessSsh) return SwitchSsh(request.start);
  return request.type == kRemoteAccessLogging && SwitchRemoteLogging(request.start);
}

}  // namespace

void DoMrcRemoteAccessReqPB(const MrcMsg__RemoteAccessReq& request) {
  QSFCPUIntensiveProcess();
  MrcMsg__RemoteAccessCfm cfm = MRC_MSG__REMOTE_ACCESS_CFM__INIT;
  PB_SET(cfm, start, request.start);
  PB_SET(cfm, type, request.type);
  PB_SET(cfm, status, Switch(request) ? 0 : 1);
  serial_line().SendMrcMsgPB(mrc::MRC_REMOTE_ACCESS_CFM, cfm.base);
}

}  // namespace mediares
