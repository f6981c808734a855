// What the system control manager hears of the RFPs: port events and debug texts of the wired ones, the
// information of IP RFPs, and the monitor's questions. All of it ends in the RFP table.
#include <string>
#include <string_view>

#include "lib/qsf/log.h"
#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/ip_rfp.h"
#include "proto/signal/statistics.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/debug_texts.h"
#include "server/rfp/wired/management.h"
#include "server/rfp/wired/pairs.h"

namespace wired {
namespace {

// Runs one handler per signal, found by subevent in a constant table; the handlers shown here
// return at once when the signal does not carry the type they expect. Ups, downs, data errors and
// second halves go through HandleLineRfpStateChange, while IP RFP information and the antenna flag
// are written straight into the RFP's record. Configuration reads take two steps: a handler sends
// the request with a type, and the later confirmation brings that type back to choose the
// monitor's notice.
constexpr RfpNo kHighestWiredRfp = kWiredRfpCount - 1;

// A wired port event names an RFP that must be wired; `what` names the event in the trace.
const BifPortEvent* WiredPortEvent(const Signal& signal, const char* what) {
  const auto* event = signal.As<BifPortEvent>();
  if (!event) return nullptr;
  // The callers index the RFP table with this number and have no check of their own, so a number
  // past the last wired RFP must end here as null.
  if (event->rfp > kHighestWiredRfp) {
    const RfpNo rfp = event->rfp;
    TracePrint(2, "r", rfp, "%s received from RFP %03d (%03Xh), but RFP number must not higher than %d \n",
               what, rfp, rfp, kHighestWiredRfp);
    return nullptr;
  }
  return event;
}

void OnUp(const Signal& signal) {
  const auto* up = WiredPortEvent(signal, "RFP_UP_ind");
  if (!up) return;
  // Shelf 0 means that the number already counts across all shelves. The state change may leave a
  // port disabled by the user as it was, yet RfpReadCfgSM is told kCfgUp in that case too.
  HandleLineRfpStateChange(0, up->rfp, kRfpUp, up->value);
  RfpReadCfgSM(kCfgUp, up->rfp);
}

void OnDown(const Signal& signal) {
  const auto* down = WiredPortEvent(signal, "RFP_DOWN_ind");
  if (!down) return;
  HandleLineRfpStateChange(0, down->rfp, kRfpDown);
  RfpReadCfgSM(kCfgDown, down->rfp);
}

void OnSyncError(const Signal& signal) {
  const auto* error = WiredPortEvent(signal, "RFP_SYNC_ERROR_ind");
  if (!error) return;
  const RfpNo rfp = error->rfp;
  const LineRfpState state = GetLineRfpTable()[rfp].state;
  // A port that is down, disabled or dark for bad data is not counted. A second half is, although
  // it has no channels of its own.
  if (state != kRfpUp && state != kRfpSecondHalf) return;
  AddRfpSyncErrorToStatistics(rfp, error->value);
  TracePrint(2, "r", rfp, "RFP %03d (%03Xh) %d sync error\n", rfp, rfp, error->value.value());
  // The confirmation returns to OnConfigRead with this type, and only then does the monitor hear
  // that sync was lost.
  SendReadWiredRfpConfigReq(rfp, kConfigReadSyncError);
}

void OnDataErrors(const Signal& signal) {
  const auto* errors = signal.As<BifPortEvent>();
  if (!errors || errors->rfp >= kRfpCount) return;
  const RfpNo rfp = errors->rfp;
  HandleLineRfpStateChange(0, rfp, kRfpPoweredDownForBadData);
  // Only the text depends on the value; the state change above has been made for every value.
  if (errors->value == 1)
    TracePrint(2, "r", rfp,
               "RFP %03d (%03Xh) powered off. Too many data errors from base station received by server \n",
               rfp, rfp);
}

// Counted only for an RFP that is up; the RFP that is about to be reset, when it is.
const BifPortEvent* CountedReset(const Signal& signal, const char* what) {
  const auto* reset = WiredPortEvent(signal, what);
  // The null test has to come first, as the number is used as an index right after it. A second
  // half has a state of its own and is therefore not counted. Null also keeps the callers from
  // writing their trace.
  if (!reset || GetLineRfpTable()[reset->rfp].state != kRfpUp) return nullptr;
  AddRfpResetToStatistics(reset->rfp);
  return reset;
}

void OnSyncReset(const Signal& signal) {
  if (const auto* reset = CountedReset(signal, "RFP_RESET_SYNC_ERR_ind"))
    TracePrint(5, "r", reset->rfp, "RFP %03d (%03Xh) will be reset - sync errors \n", reset->rfp.value(),
               reset->rfp.value());
}

void OnFrameReset(const Signal& signal) {
  if (const auto* reset = CountedReset(signal, "RFP_RESET_FARME_ERR_ind"))
    TracePrint(5, "r", reset->rfp, "RFP %03d (%03Xh) has send reset frame\n", reset->rfp.value(),
               reset->rfp.value());
}

void OnRetransmitReset(const Signal& signal) {
  if (const auto* reset = CountedReset(signal, "RFP_RESET_RETRANS_ERR_ind"))
    TracePrint(5, "r", reset->rfp, "RFP %03d (%03Xh) will be reset - to many retransmissions \n",
               reset->rfp.value(), reset->rfp.value());
}

void OnIpRfpInfo(const Signal& signal) {
  const auto* info = signal.As<RfpInfoDataInd>();
  // Wired numbers are refused, so this signal cannot overwrite the record of a wired port.
  if (!info || info->rfp < kWiredRfpCount || info->rfp >= kRfpCount) return;
  const RfpNo rfp = info->rfp;
  LineRfpRecord& record = GetLineRfpTable()[rfp];
  record.rpn = info->rpn;
  record.serial_number = info->serial;
  record.primary_sync_rpn = info->primary_sync_rpn;
  record.secondary_sync_rpn = info->secondary_sync_rpn;
  // An empty text keeps the part number known so far; a longer one is cut to 19 characters.
  if (!info->hw_pcs.view().empty()) record.hardware_pcs = info->hw_pcs.view().substr(0, 19);
  if (!info->sw_pcs.view().empty()) record.software_pcs = info->sw_pcs.view().substr(0, 19);
  // Set directly, because the usual way up through HandleLineRfpStateChange would clear the record
  // and lose the fields just stored.
  record.state = kRfpUp;
  TracePrint(2, " ", "RFP %03d (%03Xh) rec. RFP_INFO_DATA_ind \n", rfp, rfp);
}

// The pair is a card's ports 0/1, 2/3, 4/5 or 6/7.
void OnSecondHalfReport(const Signal& signal) {
  const auto* report = signal.As<BifSecondHalfInd>();
  if (!report) return;
  const RfpNo rfp = report->rfp;
  const RfpNo first = report->first_half;
  if (rfp >= kWiredRfpCount || first >= kWiredRfpCount) {
    TracePrint(2, "r", rfp, "ERROR: unknown RFP %d\n", rfp);
    return;
  }
  // Flipping the lowest bit gives the other port of a pair. RFP 5 with first half 4 passes, since
  // 5 ^ 1 is 4; RFP 6 with first half 5 is refused, since 6 ^ 1 is 7.
  if (first != (rfp ^ 1)) {
    TracePrint(2, "r", rfp, "ERR: 2nd pair of RFP %d MUST be in RFP %d (currently in RFP %d)\n", first,
               first ^ 1, rfp);
    return;
  }
  // The pair must be stored before the state change, which looks up the first half by the second
  // one's number and changes nothing when it finds none.
  SetPair(first, rfp);
  HandleLineRfpStateChange(0, rfp, kRfpSecondHalf);
  // Only an accepted report is answered; the refusals above return without a response.
  auto answer = NewSignal<RfpNumbered>(2);
  answer->rfp = rfp;
  SendSignal(std::move(answer), RFP_MANAGE_PROCESS_ID, RFP_MANAGE_PRIMITIVE, RFP_SECOND_HALF_res);
}

void OnMeInfo(const Signal& signal) {
  const auto* info = signal.As<BifInfoInd>();
  if (!info) return;
  const RfpNo rfp = info->rfp;
  // The first octet tells the kind and the second, when not 0, that the antenna is connected. The
  // flag is cleared with the rest of the record when the port next comes up, so it has to be
  // reported again after that.
  if (info->info[0] == BifInfoInd::kExternalAntenna && rfp < kWiredRfpCount) {
    const bool connected = info->info[1] != 0;
    GetLineRfpTable()[rfp].external_antenna = connected;
    TracePrint(2, "r", rfp, "RfpNo:%u External antenna has been %s\n", rfp,
               connected ? "CONNECTED" : "DISCONNECTED");
    return;
  }
  TracePrint(2, "r", rfp,
             "RfpNo:%u Received an CCF_ME_INFO_ind with the following content : %02X %02X %02X %02X\n", rfp,
             info->info[0], info->info[1], info->info[2], info->info[3]);
}

void OnCountRequest(const Signal& signal) {
  const auto* request = signal.As<LineRfpCount>();
  if (!request) return;
  auto answer = NewSignal<LineRfpCount>();
  answer->context = request->context;
  // Counting goes on from the request's own numbers: with 3 up in the request and 10 wired RFPs
  // up, the answer says 13. Second halves and ports that are merely down raise neither count.
  uint32_t up = request->up;
  uint32_t powered_down = request->powered_down;
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    const LineRfpState state = GetLineRfpTable()[rfp].state;
    if (state == kRfpUp) ++up;
    if (state == kRfpPoweredDownForBadData || state == kRfpDisabledByUser) ++powered_down;
  }
  answer->up = up;
  answer->powered_down = powered_down;
  SendSignal(std::move(answer), MONITOR_PROCESS_ID);
}

void OnBusy(const Signal& signal) {
  // A busy RFP is reported to the monitor as a lost sync, because OnConfigRead maps both read
  // types to the same notice.
  if (const auto* busy = signal.As<RfpBusyInd>()) SendReadWiredRfpConfigReq(busy->rfp, kConfigReadRfpBusy);
}

// The monitor hears of the RFP under the subevent that the read was made for.
void OnConfigRead(const Signal& signal) {
  const auto* cfm = signal.As<ReadWiredRfpConfigCfm>();
  if (!cfm) return;
  SubEvent notice = 0;
  switch (cfm->type) {
    case kConfigReadRfpDown: notice = MONITOR_RFP_DOWN_ind; break;
    case kConfigReadSyncError:
    case kConfigReadRfpBusy: notice = MONITOR_RFP_SYNC_LOST_ind; break;
    case kConfigReadRfpUp: notice = MONITOR_RFP_UP_ind; break;
    // Without a known type there is no subevent to send, so the monitor gets nothing.
    default: return LogMessage(10, "Wrong type in RFP_READ_CONFIG_cfm");
  }
  auto ind = NewSignal<MonitorRfpInd>();
  ind->rfp = cfm->config.rfp.value();
  // Cut one short of the field's size to leave room for the terminator.
  ind->description = cfm->config.description.view().substr(0, sizeof(ind->description) - 1);
  ind->peer = q_sockaddr_local();
  SendSignal(std::move(ind), MONITOR_PROCESS_ID, MONITOR_PRIMITIVE, notice);
}

using Handler = void (*)(const Signal&);

// clang-format off
constexpr std::pair<SubEvent, Handler> kHandlers[] = {
    {RFP_READ_CONFIG_cfm,      OnConfigRead},
    {DBG_TXT,                  OnDebugText},
    {RFP_UP_ind,               OnUp},
    {RFP_DOWN_ind,             OnDown},
    {RFP_SYNC_ERROR_ind,       OnSyncError},
    {RFP_DATA_ERRORS_ind,      OnDataErrors},
    {RFP_SYNC_RESET_ind,       OnSyncReset},
    {RFP_FRAME_RESET_ind,      OnFrameReset},
    {RFP_RETRANSMIT_RESET_ind, OnRetransmitReset},
    {RFP_INFO_DATA_ind,        OnIpRfpInfo},
    {RFP_SECOND_HALF_ind,      OnSecondHalfReport},
    {CCF_ME_INFO_ind,          OnMeInfo},
    {LINE_RFP_COUNT,           OnCountRequest},
    {RfpBusyInd::kSubEvent,    OnBusy},
};
// clang-format on

}  // namespace
}  // namespace wired

void HandleRfpLineEvents(const Signal& signal) {
  // The first match ends the search, so a second entry for the same subevent would never run. A
  // signal without an entry is dropped silently.
  for (const auto& [sub_event, handler] : wired::kHandlers)
    if (signal.sub_event() == sub_event) return handler(signal);
}
