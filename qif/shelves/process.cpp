/*
 * Routes signals by shelf number: what is meant for this shelf is handled here, and the rest goes
 * out over the RS485 bus. Signals from the server enter through OnServerSignal, while timers and
 * the start and end of the program enter through multi_if_handler. The role poll fills the shared
 * links record, from which the relay, the voice request and the statistics take the shelf's number
 * and role. The bus is opened before the poll starts, because settling the role sets the bus
 * address.
 */
#include "qif/shelves/process.h"

#include <cstdio>

#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "proto/device/shelf_link.h"
#include "proto/signal/scm.h"
#include "qif/shelves/links.h"

namespace shelves {

Links links;

namespace {

constexpr char kProgramName[] = "qif_link";
constexpr SubEvent kWrapperTestSubEvent = 99;

// The errors of the start-up, while the shelves are still finding each other, are not reported.
constexpr auto kStatisticsInterval = 45s;
constexpr int kTickThatClears = 2;

struct Statistics {
  Timer timer;
  int ticks = 0;
} statistics;

void OnStatisticsTimer() {
  // Rearmed before the early return, so that the silent ticks keep the timer going too.
  StartTimer(statistics.timer);
  // Ticks 1 and 2 send nothing and the second zeroes the counters, so the first report leaves at
  // tick 3 and covers one interval.
  if (statistics.ticks < kTickThatClears) {
    if (++statistics.ticks == kTickThatClears) links.counters = {};
    return;
  }
  auto report = NewSignal<ShelfLinkStatisticsInd>();
  report->header.DstShelfNo = kMasterShelf;
  report->header.OrgSrcShelfNo = links.shelf_no;
  report->counters = links.counters;
  QifClientSend(std::move(report), STATISTICS_PROCESS_ID);
}

// A solo shelf has no bus to hear its own broadcasts on.
void RelaySignal(Signal signal) {
  // A reference into the header, so the assignment below readdresses the signal itself. It must
  // not be used once the signal has been moved.
  uint8_t& destination = signal.header().DstShelfNo;
  if (destination == links.shelf_no) {
    ++links.counters.signals_for_own_shelf;
  } else if (!links.solo()) {
    RS485Write(signal);
  } else if (destination == kAllShelves) {
    // The master is this shelf itself here, so the broadcast goes back to the server under that
    // number. On a solo shelf a signal for another single shelf matches no branch and is dropped.
    destination = kMasterShelf;
    QifClientForward(std::move(signal));
  }
}

void HandleMultiLinkEvents(Signal wrapper) {
  if (wrapper.sub_event() == kWrapperTestSubEvent) {
    LogMessage(kLogInfo, "yes mannn Msg->SignalHeader.SubEvent == 99 \n");
  } else {
    printf("HandleMultiLinkEvents - unknown subevent=%d \n", wrapper.sub_event());
  }
  const auto* carried = wire::View<SignalHeader>(wrapper.payload());
  if (carried && carried->DstShelfNo != links.shelf_no) RelaySignal(std::move(wrapper));
}

void Resynchronise4MhzClock() {
  platform::Device gpio = platform::Device::Open(FPGA_GPIO_NODE, O_WRONLY);
  LogMessage(kLogDebug, "Opening file for write access to GPIO\n");
  if (!gpio) {
    LogMessage(kLogError, "Opening file for GPIO writes failed\n");
    return LogMessage(kLogError, "Failed resync 4 Mhz\n");
  }
  gpio.Ioctl(FPGA_GPIO_RESYNC_4MHZ);
}

// Each shelf takes its clock from the one before it, so the request walks down the chain.
void ActivateLinkVoice() {
  Resynchronise4MhzClock();
  LogMessage(kLogDebug, "ACTIVATE_LINK_VOICE_req: last=%d shelf_no=%d", links.last, links.shelf_no);
  // Shelf 2 passes the request to 3, and if that is the last, the walk ends there.
  if (links.last) return;
  Signal request = NewSignal();
  request.header().DstShelfNo = links.shelf_no + 1;
  QifClientSend(std::move(request), IF_MULTILINK_PROCESS_ID, SCM_PRIMITIVE, ACTIVATE_LINK_VOICE_req);
}

bool OnServerSignal(Signal& signal) {
  // A wrapper is recognised before the destination is looked at, whatever shelf its own header
  // names.
  if (signal.event() == LINK_WRAPPER_EVENT) {
    HandleMultiLinkEvents(std::move(signal));
  } else if (signal.header().DstShelfNo != links.shelf_no) {
    RelaySignal(std::move(signal));
  } else if (signal.event() == QSF_PRIMITIVE) {
    QifClientServeRequest(signal);
  } else if (signal.event() == SCM_PRIMITIVE && signal.sub_event() == ACTIVATE_LINK_VOICE_req) {
    ActivateLinkVoice();
  }
  return true;
}

void Start() {
  links.nolink = platform::AttributeExists(NOLINK_ATTRIBUTE);
  // The client has to run first, because StartWithoutLinkBoard settles the role at once and sends
  // the position through it.
  QifClientStart();
  if (links.nolink) return StartWithoutLinkBoard();
  OpenBus();
  StartRolePoll();
  statistics.timer = NewTimer(MULTI_LINK_PROCESS_ID, kStatisticsTimer);
  StartTimer(statistics.timer, kStatisticsInterval);
}

void HandleClientTimers(const Signal& signal) {
  switch (signal.sub_event()) {
    case kReconnectTimer: return QifClientHandleOther(signal);
    case kRolePollTimer: return OnRolePoll();
    case kTokenWatchTimer: return OnTokenWatch();
    case kStatisticsTimer: return OnStatisticsTimer();
    default:
      LogMessage(kLogError, "TIME_OUT unknown event: 0x%02x. rec. in %s (%s)", signal.sub_event(), __func__,
                 kProgramName);
  }
}

}  // namespace

QifProgram Program() {
  return {.name = kProgramName,
          .process = MULTI_LINK_PROCESS_ID,
          .interface = MULTILINK_INTERFACE,
          .reach = Reach::kExternal,
          .on_signal = OnServerSignal,
          .on_shutdown_frame = [](uint32_t) { StopToken(); }};
}

void multi_if_handler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Start();
    case TIMEOUT_EVENT: return HandleClientTimers(signal);
    case TERMINATE_EVENT:
      // The client is shut down before the devices that its signals are written to.
      QifClientShutdown();
      CloseBus();
      return CloseSerdes();
    default:
      LogMessage(kLogError, "Unknown event: 0x%02x. rec. in %s (%s)", signal.event(), __func__, kProgramName);
  }
}

}  // namespace shelves
