// Process 77: start, stop, timers and the shelf position.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "proto/signal/ids.h"
#include "proto/signal/multi_link.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

using namespace std::chrono_literals;

constexpr auto kReconnectPeriod = 10000ms;
constexpr auto kHousekeepingPeriod = 900000ms;
constexpr auto kLinkPositionPeriod = 2000ms;

constexpr const char* kFilesEmptiedAtStart[] = {kExchangeFile,       "/tmp/vxrmsf.tmp",
                                                "/tmp/vxrcc.tmp",    "/tmp/vxrtrace.tmp",
                                                "/tmp/vxremail.tmp", "/tmp/vxrhandsetupdate.tmp"};

void WritePidFile() { WriteFile(kDaemonPidFile, std::to_string(getpid())); }

void Initialise() {
  if (chdir("/tmp") != 0) LogMessage(kLogError, "WEB: cannot enter /tmp");
  ArmCgiSignal();
  for (const char* path : kFilesEmptiedAtStart) WriteFile(path, "");
  RemoveFile(kUserBackupFile);  // a backup left by an earlier run is never served
  EmptyDownloadFolder();
  WritePidFile();
  Daemon& daemon = State();
  daemon.housekeeping_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kHousekeepingTimer);
  StartTimer(daemon.housekeeping_timer, kHousekeepingPeriod);
  daemon.reconnect_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kReconnectTimer);
  if (TelnetConnect()) {
    ResetEmdReceiver();
    SendLinkPosReq();
  }
  daemon.link_position_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kLinkPositionTimer);
  StartTimer(daemon.link_position_timer, kLinkPositionPeriod);
}

void Stop() {
  Daemon& daemon = State();
  unlink(kDaemonPidFile);
  DeleteTimer(daemon.cgi.answer_timer);
  DeleteTimer(daemon.housekeeping_timer);
  DeleteTimer(daemon.link_position_timer);
  CloseTelnetLink();
  DeleteTimer(daemon.reconnect_timer);
  daemon.cgi.output.clear();
  daemon.cgi.output.shrink_to_fit();
}

void Reconnect() {
  LogMessage(kLogInfo, "Webmgrd Reconnecting\n");
  if (TelnetConnect()) {
    ResetEmdReceiver();
    SendLinkPosReq();
    StartTimer(State().link_position_timer, kLinkPositionPeriod);  // until the position is heard again
  }
}

void OnTimer(SubEvent id) {
  Daemon& daemon = State();
  switch (id) {
    case kReconnectTimer: return Reconnect();
    case kAnswerTimer: return CgiResponsTimeoutHandler();
    case kPartialReceiveTimer: return TelnetCEMDTimeoutHandler();
    case kHousekeepingTimer: return Housekeeping();
    case kTraceStatusTimer: DeleteTimer(daemon.trace_status_timer); return;
    case kLinkPositionTimer:
      SendLinkPosReq();
      StartTimer(daemon.link_position_timer, kLinkPositionPeriod);
      return;
    default: LogMessage(kLogCritical, "WEB: Unknown timer: %02x", id);
  }
}

void OnLinkPosition(const Signal& signal) {
  if (signal.sub_event() != LINK_POS_cfm && signal.sub_event() != LINK_POS_ind) return;
  const auto* position = signal.As<LinkPosition>();
  if (!position) return;
  Daemon& daemon = State();
  if (position->shelf < 1 || position->shelf > 8) {
    daemon.shelf_valid = false;
    return;
  }
  SuspendTimer(daemon.link_position_timer);
  daemon.own_shelf = position->shelf;
  daemon.single_shelf = position->last_in_link != 0 && position->shelf == 1;
  daemon.shelf_valid = true;
  LogMessage(kLogDebug, "LINK_POS_cfm - shelf_no: %d  last_in_link:%d.", position->shelf,
             position->last_in_link);
}

}  // namespace

Daemon& State() {
  static Daemon daemon;
  return daemon;
}

void StartReconnectTimer() { StartTimer(State().reconnect_timer, kReconnectPeriod); }

void SendLinkPosReq() {
  Signal request = NewSignal();
  request.header().DstShelfNo = kUnknownShelf;
  request.header().OrgSrcShelfNo = kUnknownShelf;
  request.header().OrgSrcPortNumber = 0;
  SendSignal(std::move(request), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
}

void WebMgmtSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Initialise();
    case TERMINATE_EVENT: return Stop();
    case TIMEOUT_EVENT: return OnTimer(signal.sub_event());
    case MULTI_LINK_PRIMITIVE: return OnLinkPosition(signal);
    default: LogMessage(kLogCritical, "Unknown event: 0x%02x\n", signal.event());
  }
}

void PrintTimeStamp() {
  const auto now = GetTime();
  std::printf("\n%s.%03ld  ", FormatLocalTime("%H:%M:%S", now).c_str(),
              static_cast<long>(now.count() % 1000));
}

}  // namespace webmgr
