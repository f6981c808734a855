// The EMD requests to the server, and the dispatch of every answer to the section that writes it.
#include <deque>

#include "filegen/filegen.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

// Both numbers count only under SystemOptionsEvent, and HandleEmdSignal tests for them before it
// looks at kAnswers. A table row with either number under that event would therefore not be
// reached.
constexpr EmdSubEvent GET_SYSTEM_LOGS_REQ = 0xA0;
constexpr EmdSubEvent LOG_TRANSFER_ACK = 0xA5;

// The IP address settings reads, of which one is outstanding at a time.
struct IpReads {
  // Requests here are complete and wait only for their turn. They leave from the front, in the
  // order they were queued, and one is added only while completed is false.
  std::deque<Signal> queue;
  bool completed = true;  // no read is outstanding
} ip_reads;

// Both the direct and the queued way build their request here, so a read that waits goes out with
// the same destination shelf and sender id as one sent at once.
Signal BuildRequest(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  Signal request = NewEmdSignal(event, sub_event, payload);
  request.header().DstShelfNo = kMasterShelf;
  request.header().OrgSrcProcessId = FILE_GEN_PROCESS_ID;
  return request;
}

void SendRequest(Signal&& request) {
  SendToServer(std::move(request), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
}

// A row with this handler marks its answer as expected: nothing is written, but the dispatch
// counts it as handled and gives no warning.
void Ignore(const EmdMessage&) {}

// The key is the pair of event and sub-event, because sub-event numbers repeat between events:
// 0x33 stands under SystemOptionsEvent, StatisticEvent and RfpManagementEvent with a different
// handler for each.
struct AnswerRow {
  EmdEvent event;
  EmdSubEvent sub_event;
  AnswerHandler handler;
};

// Every row that fits is run, in order.
// clang-format off
constexpr AnswerRow kAnswers[] = {
    {MsfEvent,               0x26, Ignore},
    {MsfEvent,               0xA1, HandleBroadcastGroupAnswer},
    {UserDataEvent,          0x2F, HandleUserDataAnswer},
    {SystemOptionsEvent,     0x22, OnLinePrefix},
    {SystemOptionsEvent,     0x22, OnAutomaticRfpReset},
    {SystemOptionsEvent,     0x26, OnRingingCadence},
    {SystemOptionsEvent,     0x2B, OnNtp},
    {SystemOptionsEvent,     0x33, HandleSystemInfo},
    {SystemOptionsEvent,     0x37, OnRfpConfiguration},
    {SystemOptionsEvent,     0x3F, OnSubscription},
    {SystemOptionsEvent,     0x49, OnRfpConfiguration},
    {SystemOptionsEvent,     0x54, OnFeatureCodes},
    {SystemOptionsEvent,     0x57, OnPhonebook},
    {SystemOptionsEvent,     0x5A, OnRpcCredentials},
    {SystemOptionsEvent,     0x5D, OnRpcStatus},
    {SystemOptionsEvent,     0x7F, HandleProductionTimes},
    {SystemOptionsEvent,     0x83, HandleHwConfiguration},
    {SystemOptionsEvent,     0x85, HandleEnvironmentInfo},
    {SystemOptionsEvent,     0x89, HandleIpConfigReadCfm},
    {SystemOptionsEvent,     0x8D, OnUpnp},
    {SystemOptionsEvent,     0x91, OnSystemSize},
    {SystemOptionsEvent,     0x93, OnVoiceEncryption},
    {SystemOptionsEvent,     0x97, OnMessagingBetweenHandsets},
    {SystemOptionsEvent,     0x99, OnInternalSwitching},
    {SystemOptionsEvent,     0x9D, HandleIpStatusCfm},
    {SystemOptionsEvent,     0xB1, OnRs232Settings},
    {SystemOptionsEvent,     0xB3, OnTapSettings},
    {SystemOptionsEvent,     0xBD, OnHandsetSharing},
    {SystemOptionsEvent,     0xCB, OnLync},
    {SystemOptionsEvent,     0xD2, OnLanguage},
    {SystemOptionsEvent,     0xFB, HandlePidInfo},
    {StatisticEvent,         0x21, OnRfpStatistics},
    {StatisticEvent,         0x23, OnHandsetStatistics},
    {StatisticEvent,         0x25, OnSystemStatistics},
    {StatisticEvent,         0x27, OnAbnormalReleases},
    {StatisticEvent,         0x29, OnActiveCalls},
    {StatisticEvent,         0x31, OnRfpExtendedStatistics},
    {StatisticEvent,         0x33, OnMediaResourceStatistics},
    {StatisticEvent,         0x35, OnReleaseReasonCounts},
    {StatisticEvent,         0x37, OnMsfStatistics},
    {StatisticEvent,         0x39, OnPageTime},
    {StatisticEvent,         0x3B, OnRfpStatistics3B},
    {StatisticEvent,         0x3D, OnTrafficDistribution},
    {StatisticEvent,         0x3F, OnErlangDay},
    {StatisticEvent,         0x41, OnRfpExtraStatistics},
    {StatisticEvent,         0x43, OnStatisticsFromHandset},
    {StatisticEvent,         0xF1, OnShelfLinkStatistics},
    {StatisticEvent,         0xF3, OnTapStatistics},
    {RfpManagementEvent,     0x33, OnRfpConfiguration},
    {RfpManagementEvent,     0x39, OnRfpConfiguration},
    {RfpManagementEvent,     0x3B, OnRfpConfiguration},
    {RfpManagementEvent,     0x3D, OnRfpConfiguration},
    {RfpManagementEvent,     0x3F, OnRfpConfiguration},
    {RfpManagementEvent,     0x49, OnRfpConfiguration},
    {RfpManagementEvent,     0x4D, OnRfpConfiguration},
    {RfpManagementEvent,     0x51, OnRfpConfiguration},
    {RfpManagementEvent,     0x55, OnRfpConfiguration},
    {RfpManagementEvent,     0x61, OnRfpConfiguration},
    {TraceEvent,             0x26, OnTraceLevel},
    {TraceEvent,             0xF1, HandleTraceLines},
    {InstallationInfoEvent,  0x22, OnCompanyInformation},
    {InstallationInfoEvent,  0x25, OnEmailSettings},
    {CardConfigurationEvent, 0x22, OnAnalogCardConfiguration},
    {GainSettingEvent,       0x22, OnSystemGain},
    {GainSettingEvent,       0x26, OnCardGain},
    {GainSettingEvent,       0x2A, OnHandsetGain},
    {GainSettingEvent,       0x2D, Ignore},
    {SIP_EVENT,              0x23, OnSipValue},
    {AdminOptionsEvent,      0x21, OnLanRfps},
    {AdminOptionsEvent,      0x27, OnLanRfps},
    {AdminOptionsEvent,      0x31, OnLanRfps},
    {AdminOptionsEvent,      0x6F, OnLanRfps},
    {AdminOptionsEvent,      0x71, OnLanRfps},
};
// clang-format on

struct EventName {
  // The names serve only the warning text. ControlEvent, StatusEvent and CommandmodeEvent have a
  // name here but no row in kAnswers, so naming an event does not make its answers handled.
  EmdEvent event;
  const char* name;
};

// clang-format off
constexpr EventName kEventNames[] = {
    {ControlEvent,           "ControlEvent"},
    {MsfEvent,               "MsfEvent"},
    {UserDataEvent,          "UserDataEvent"},
    {SystemOptionsEvent,     "SystemOptionsEvent"},
    {StatusEvent,            "StatusEvent"},
    {StatisticEvent,         "StatisticEvent"},
    {RfpManagementEvent,     "RfpManagementEvent"},
    {CommandmodeEvent,       "CommandmodeEvent"},
    {TraceEvent,             "TraceEvent"},
    {InstallationInfoEvent,  "InstallationInfoEvent"},
    {CardConfigurationEvent, "CardConfigurationEvent"},
    {GainSettingEvent,       "GainSettingEvent"},
    {SIP_EVENT,              "SIP_EVENT"},
    {AdminOptionsEvent,      "AdminOptionsEvent"},
};
// clang-format on

void WarnUnexpected(const Signal& signal, const EmdMessage& answer) {
  // The warning gives two pairs of numbers: Event and SubEvent from the outer signal's header, and
  // the EMD event and sub-event decoded from its content.
  const SignalHeader& header = signal.header();
  for (const EventName& row : kEventNames) {
    if (row.event != answer.event) continue;
    // Returning on the first match keeps the "Unknown" text below for events that have no name in
    // the table.
    return AddWarning(Format("%s, %s, Unexpected Signal Event %x Sub %x, EMD %s sub %x from process %x\n",
                             "file_gen", "HandleEmdSignal", header.Event, header.SubEvent, row.name,
                             answer.sub_event, header.OrgSrcProcessId));
  }
  AddWarning(Format("%s, %s, Unknown Signal Event %x Sub %x, EMD event %x sub %x from process %x\n",
                    "file_gen", "HandleEmdSignal", header.Event, header.SubEvent, answer.event,
                    answer.sub_event, header.OrgSrcProcessId));
}

}  // namespace

// Sends at once and leaves ip_reads alone, so such a request neither waits for an outstanding IP
// read nor holds one back.
void SendEmdRequest(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  SendRequest(BuildRequest(event, sub_event, payload));
}

// With three calls in a row, the first request is sent and the other two are queued. The first two
// 0x9D answers each release one of them, and the third finds the queue empty and opens it again.
void QueueEmdRequest(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  Signal request = BuildRequest(event, sub_event, payload);
  if (!ip_reads.completed) return ip_reads.queue.push_back(std::move(request));
  ip_reads.completed = false;
  SendRequest(std::move(request));
}

void CheckIpReadQue() {
  if (ip_reads.queue.empty()) {
    // The last read has been answered, so the next QueueEmdRequest may send directly.
    ip_reads.completed = true;
  } else if (!ip_reads.completed) {
    // completed stays false, since the read sent here takes the place of the one just answered.
    // The signal is moved out before pop_front destroys its element.
    Signal next = std::move(ip_reads.queue.front());
    ip_reads.queue.pop_front();
    SendRequest(std::move(next));
  } else {
    // Requests are queued only while completed is false, and completed turns true only with an
    // empty queue. If the two still disagree, the waiting reads are dropped and not sent out of
    // step.
    FileGenTrace(5, " ", "Error in func. %s, IpReadsCompleted == true & IpReadQue != NULL \n",
                 "CheckIpReadQue");
    ip_reads.queue.clear();
  }
}

// A read whose answer was lost must not keep the queue closed for the runs that follow.
void OpenIpReadQue() {
  // Reads left unsent by an earlier run are dropped too, so they do not go out in the middle of
  // the next one.
  ip_reads.queue.clear();
  ip_reads.completed = true;
}

void HandleEmdSignal(const Signal& signal) {
  const auto answer = ReadEmdSignal(signal);
  // A signal that yields no EMD message ends here, without a warning from this function.
  if (!answer) return;
  // Starting a system logs run takes the whole signal, while the table's handlers get only the
  // decoded message. This branch and the next return early, so neither reaches NoteAnswerCame or
  // the warning.
  if (answer->event == SystemOptionsEvent && answer->sub_event == GET_SYSTEM_LOGS_REQ)
    return StartSystemLogsRun(signal);
  if (answer->event == SystemOptionsEvent && answer->sub_event == LOG_TRANSFER_ACK)
    return HandleLogTransferAck(*answer);
  bool handled = false;
  // Taken before the handlers run, so that the comparison below shows whether one of them moved
  // the run on.
  const uint32_t sequencer_calls = State().sequencer_calls;
  for (const AnswerRow& row : kAnswers) {
    if (row.event != answer->event || row.sub_event != answer->sub_event) continue;
    // The loop goes on after a match: SystemOptionsEvent 0x22 runs OnLinePrefix first and then
    // OnAutomaticRfpReset.
    row.handler(*answer);
    handled = true;
  }
  if (!handled) return WarnUnexpected(signal, *answer);
  // An answer that comes in pieces, or from each shelf, is whole when its handler moves the run on.
  if (State().sequencer_calls != sequencer_calls) NoteAnswerCame(answer->event, answer->sub_event);
  // This comes after the row's handler. A read queued by that handler still finds completed false,
  // joins the queue and is sent in its turn from here.
  if (answer->event == SystemOptionsEvent && answer->sub_event == 0x9D) CheckIpReadQue();
}

}  // namespace filegen
