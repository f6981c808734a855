/*
 * Receives the signals of the statistics process and sends each to its handler. EMD requests are
 * looked up in a table by sub-event; most rows wrap a writer in Answer(), which checks the payload
 * and sends what was written. Reports from the interface processes are stored by shelf and read
 * back when a client asks for them, while confirmations about media resources go on to the query
 * that awaits them. A reset clears the counters here and passes the order on to the manager and
 * the shelves.
 */
#include "server/core/statistics/process.h"

#include "lib/qsf/qsf.h"
#include "proto/signal/mr_statistics.h"
#include "proto/signal/statistics.h"
#include "server/core/qif/forwarders.h"
#include "server/core/statistics/answers.h"
#include "server/core/statistics/counters.h"
#include "server/core/statistics/media_resources.h"

namespace core {
namespace {

// The latest report of each shelf. The interface processes count for themselves, so a reset leaves these.
std::map<uint8_t, ShelfLinkCounters> shelf_link_reports;
std::map<uint8_t, TapCounters> tap_reports;

// Each report replaces the previous one of its shelf, so the counters are not added up here. A
// signal that does not have the layout of the report is ignored.
template <SignalLayout Report, typename Counters>
void KeepReport(const Signal& signal, std::map<uint8_t, Counters>& reports) {
  if (const auto* report = signal.As<Report>()) reports[report->header.OrgSrcShelfNo] = report->counters;
}

template <auto& reports>
void WriteReport(wire::Reader& in, wire::Writer& out) {
  const uint8_t shelf = in.u8();
  // The shelf number is repeated in front of the counters. A shelf that has not reported yet gets
  // a value-initialised entry through [].
  out.u8(shelf).record(reports[shelf]);
}

// Adapts a writer to the handler type of the request table.
template <void (*Write)(wire::Reader&, wire::Writer&)>
void Answer(const EmdMessage& request) {
  wire::Reader in{request.payload};
  wire::Writer out;
  Write(in, out);
  // Checked after the writer has run, so writers can read without checks of their own: if the
  // payload was too short, their output is dropped and the request logged.
  if (!in.ok()) return LogMalformedEmd(request);
  SendEmdAnswer(request, EMD_FROM_STATISTICS, out.view());
}

// The client is answered at once, without waiting for the manager or the shelves. Until a shelf
// reports again, its stored report still shows the old counts.
void OnReset(const EmdMessage& request) {
  constexpr uint8_t kDone = 0;
  ResetStatistics();
  SendSignal(NewSignal(), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_STAT_RESET_req);
  SendToEveryShelf(NewEmdSignal(StatisticEvent, STAT_RESET_req), QIF_TAP_PROCESS_ID, APP_EMD_PRIMITIVE,
                   EMD_TO_INTERFACE);
  SendEmdAnswer(request, EMD_FROM_STATISTICS, wire::BytesOf(kDone));
}

// A row of the request table. The handler sends the answer itself, which lets
// AskMediaResourceStatistics() do so later, when the manager has replied.
struct Request {
  EmdSubEvent sub_event;
  void (*serve)(const EmdMessage&);
};

// clang-format off
constexpr Request kRequests[] = {
    {STAT_SYSTEM_req,            Answer<WriteSystemStatistics>},
    {STAT_PERIOD_req,            Answer<WritePeriod>},
    {STAT_RELEASE_REASONS_req,   Answer<WriteReleaseReasons>},
    {STAT_MSF_req,               Answer<WriteMsfStatistics>},
    {STAT_PAGE_TIMES_req,        Answer<WritePageTimes>},
    {STAT_TRAFFIC_req,           Answer<WriteTraffic>},
    {STAT_PP_req,                Answer<WriteHandset>},
    {STAT_PP_BLOCK_req,          Answer<WriteHandsetBlock>},
    {STAT_FROM_PP_req,           Answer<WriteReportedByHandset>},
    {STAT_FROM_PP_BLOCK_req,     Answer<WriteReportedByHandsetBlock>},
    {STAT_RFP_req,               Answer<WriteRfp>},
    {STAT_RFP_EXTENDED_req,      Answer<WriteRfpExtended>},
    {STAT_RFP_EXTRA_req,         Answer<WriteRfpExtra>},
    {STAT_SHELF_LINK_req,        Answer<WriteReport<shelf_link_reports>>},
    {STAT_TAP_req,               Answer<WriteReport<tap_reports>>},
    {STAT_ERLANG_req,            AnswerErlang},
    {STAT_ACTIVE_CALLS_req,      AnswerActiveCalls},
    {STAT_ABNORMAL_RELEASES_req, AnswerAbnormalReleases},
    {STAT_MEDIA_RESOURCES_req,   AskMediaResourceStatistics},
    {STAT_RESET_req,             OnReset},
    {STAT_CALL_ISSUES_req,       [](const EmdMessage&) { TraceCallIssues(); }},
};
// clang-format on

void OnEmd(const Signal& signal) {
  const auto request = ReadEmdSignal(signal);
  if (!request) return;
  for (const Request& row : kRequests) {
    // Other events never match, whatever their sub-event, and end in the log below like an unknown
    // request.
    if (request->event == StatisticEvent && request->sub_event == row.sub_event) return row.serve(*request);
  }
  LogUnknownEmd(*request);
}

}  // namespace
}  // namespace core

// Handled signals return from within the switch; whatever breaks out of it, such as a known event
// with an unknown sub-event, is logged as unexpected.
void StatisticsSignalHandler(Signal signal) {
  const SubEvent sub_event = signal.sub_event();
  switch (signal.event()) {
    case INITIALIZE_EVENT: core::statistics(); return;  // its clocks start with its first use
    case TERMINATE_EVENT: return;
    // The same primitive carries every EMD request; OnEmd() tells them apart.
    case APP_EMD_PRIMITIVE: return core::OnEmd(signal);
    case STATISTICS_PRIM:
      // The sub-event decides both the layout to read and the map that keeps the report.
      if (sub_event == ShelfLinkStatisticsInd::kSubEvent) {
        return core::KeepReport<ShelfLinkStatisticsInd>(signal, core::shelf_link_reports);
      }
      if (sub_event == TapStatisticsInd::kSubEvent)
        return core::KeepReport<TapStatisticsInd>(signal, core::tap_reports);
      break;
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE:
      // The context inside the signal, not the sender, links it to its request.
      if (sub_event == MR_STAT_FOR_STATISTICS_cfm) return core::OnMediaResourceStatistics(signal);
      break;
    default: break;
  }
  LogSignalError(signal, "Unexpected signal in %s", __func__);
}
