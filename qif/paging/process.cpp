// The process of qif_tap: its place on the QIF link, the start of the TAP side once the shelf is known, the
// server's signals, the timers and the statistics report.
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/emd/statistics.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/statistics.h"
#include "proto/signal/trace.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr auto    kStatisticsInterval = 30000ms;
constexpr char    kStartFile[]        = "/tmp/tap_test";
constexpr uint8_t kNoTraceLevel       = 7;
// clang-format on

Statistics statistics;

struct Process {
  bool started = false;
  uint8_t shelf_before = kUnknownShelf;
  Timer statistics = NewTimer(QIF_TAP_PROCESS_ID, kStatisticsTimer);
} process;

void SendStatistics() {
  const Statistics& s = statistics;
  auto report = NewSignal<TapStatisticsInd>();
  report->header.DstShelfNo = kMasterShelf;
  report->counters = {.received = s.pages_received,
                      .acknowledged = s.pages_acknowledged,
                      .not_acknowledged = s.blocks_refused,
                      .sent_to_dect = s.pages_sent,
                      .sent_as_clms = s.broadcasts_sent,
                      .normal_releases = s.release_codes[0],
                      .timeout_releases = s.release_codes[2],
                      .busy_releases = s.release_codes[4],
                      .unknown_reason_releases = s.release_codes[6],
                      .out_of_range_releases = s.release_codes[3],
                      .detached_releases = s.release_codes[16],
                      .unknown_user_releases = s.release_codes[5],
                      .no_reason_releases = s.release_codes[85],
                      .no_handset_releases = s.release_codes[17],
                      .removed_from_queue = s.completed_by_rules};
  QifClientSend(std::move(report), STATISTICS_PROCESS_ID);
}

void CheckAndInitialiseTapHandler() {
  if (ReadTapConfig(GetMyShelfNo()) != 0)
    TapTrace(2, "%s : ReadTapConfig returned error,  shelf %d\n", "CheckAndInitialiseTapHandler",
             GetMyShelfNo());
  ClearPageChannels(0);
  if (!Config().tap) {
    LogMessage(kLogInfo, "**** TAP **** RS232_config_data.messagingprotocol != TAP18  \n");
    TapTrace(2, "**** TAP **** shelf %d: RS232_config_data.messagingprotocol != TAP18  \n", GetMyShelfNo());
    return;
  }
  StartTimer(process.statistics, kStatisticsInterval);
  if (!OpenPort()) return LogMessage(kLogInfo, "ERROR opening TAP_fd \n");
  InitTapPort();
  StartPortTimers();
}

void OnShelfKnown() {
  // Again after every reconnection: what waited for the link goes now.
  if (process.started) return check_queue_and_send();
  process.started = true;
  CheckAndInitialiseTapHandler();
  ClearPageChannels(Config().simultaneous_pages);
}

// The line that each report of the shelf's position leaves for the engineer.
void NotePosition(const Signal& signal) {
  const auto* position = signal.As<LinkPosition>();
  if (!position) return;
  AppendToFile(kStartFile, Format("%-10s %-10s Sh:%d: OSh:%d, Sh:%d, Last:%d \n", "qif_tap",
                                  "ReceivedQSFData", GetMyShelfNo(), signal.header().OrgSrcShelfNo,
                                  position->shelf, position->last_in_link));
}

void OnEmd(const Signal& signal) {
  if (signal.sub_event() != EMD_TO_INTERFACE)
    return TapTrace(5, "APP_EMD_PRIMITIVE rec in %s \n", "ReceivedQSFData");
  const auto message = ReadEmdSignal(signal);
  if (!message) return;
  switch (message->event) {
    case UserDataEvent: return;
    case StatisticEvent:
      if (message->sub_event == STAT_RESET_req) statistics = Statistics{};
      return;
    case MsfEvent: return OnMsfAnswer(message->sub_event, message->payload);
    default:
      return TapTrace(2, "has rec. unexpected event %02X, sub event %02X \n", message->event,
                      message->sub_event);
  }
}

bool OnServerSignal(Signal& signal) {
  switch (signal.event()) {
    case MULTI_LINK_PRIMITIVE:
      if (signal.sub_event() == LINK_POS_ind || signal.sub_event() == LINK_POS_cfm) NotePosition(signal);
      return false;  // the link keeps the shelf
    case SIO_PRIMITIVE:
      if (signal.sub_event() == LOG_CONTROL_req) {
        if (const auto* req = signal.As<LogControlReq>()) OnLogControl(static_cast<char>(req->action));
      } else if (Recording()) {
        TapTrace(5, "%s SIO_PRIMITIVE subevent %x \n", "ReceivedQSFData", signal.sub_event());
      }
      return true;
    case APP_EMD_PRIMITIVE: OnEmd(signal); return true;
    case SCM_PRIMITIVE:
      LogMessage(kLogInfo, " unknown SCM_PRIMITIVE subevent=%x \n", signal.sub_event());
      return true;
    case SYSTEM_OPTION_PRIMITIVE:
      if (Recording())
        TapTrace(2, "SYSTEM_OPTION_PRIMITIVE Unknown subevent %x received from QAP\n", signal.sub_event());
      return true;
    case TRACE_PRIMITIVE:
      if (const auto* ind = signal.As<TraceLevelInd>()) {
        if (ind->level >= kNoTraceLevel) {
          LogMessage(kLogError, "out of range trace level %d\n", ind->level);
        } else {
          SetTraceLevel(ind->level);
        }
      }
      return true;
    default: return false;
  }
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kInactivityTimer: return OnInactivity();
    case kReconnectTimer: return QifClientHandleOther(signal);
    case kModemTimer: return SuperviseModem();
    case kLinePollTimer: return PollLines();
    case kLogWriterTimer: return TapLogWriteChunk();
    case kDelayedSendTimer: return OnDelayedSend();
    case kStatisticsTimer:
      SendStatistics();
      StartTimer(process.statistics, kStatisticsInterval);
      return TapQueueSupervision();
    default: return LogMessage(kLogError, "Client: Unknown timer");
  }
}

}  // namespace

Statistics& Stats() { return statistics; }

QifProgram Program() {
  return {.name = "qif_tap",
          .process = QIF_TAP_PROCESS_ID,
          .interface = TAP_INTERFACE,
          .forwarder = QIF_TAP_PROCESS_ID,
          .on_signal = OnServerSignal,
          .on_shelf_known = OnShelfKnown};
}

void TapSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return QifClientStart();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case TERMINATE_EVENT: LogMessage(kLogNotice, "Received shutdown event."); return QifClientShutdown();
    default: return QifClientHandleOther(signal);
  }
}

bool SendTapEmd(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  RestartInactivityTimer();
  Signal signal = NewEmdSignal(event, sub_event, payload);
  signal.header().DstShelfNo = kMasterShelf;
  signal.header().OrgSrcPortNumber = 1;
  return QifClientSend(std::move(signal), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
}

}  // namespace paging
