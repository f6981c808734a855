#include "qif/timeslot/process.h"

#include <cstdio>

#include "lib/wire/writer.h"
#include "proto/signal/scm.h"
#include "proto/signal/trace.h"
#include "qif/timeslot/handsets.h"
#include "qif/timeslot/switch.h"

namespace timeslot {
namespace {

constexpr int kMaxTraceLevel = 6;

int trace_level = 5;

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() != SHELF_COUNT_ind) {
    printf("HandleMediaEvents - unknown SCM_PRIMITIVE subevent=%x \n", signal.sub_event());
  } else if (const auto* ind = signal.As<ShelfCountInd>()) {
    SetNumberOfShelves(ind->shelves);
  }
}

void OnTraceLevel(const Signal& signal) {
  const auto* ind = signal.As<TraceLevelInd>();
  if (!ind) return;
  if (ind->level > kMaxTraceLevel) return LogMessage(kLogError, "out of range trace level %d\n", ind->level);
  trace_level = ind->level;
}

bool OnServerSignal(const Signal& signal) {
  switch (signal.event()) {
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: HandleMediaEvents(signal); return true;
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case TRACE_PRIMITIVE: OnTraceLevel(signal); return true;
    default: return false;
  }
}

void OnShelfKnown() {
  ForgetHandsets();
  InitTsi(GetMyShelfNo(), QifLastInLink());
}

}  // namespace

QifProgram Program() {
  return {.name = "qif_tsi",
          .process = QIF_TSI_PROCESS_ID,
          .interface = TSI_INTERFACE,
          .forwarder = QAP_IF_TSI_PROCESS_ID,
          .on_signal = OnServerSignal,
          .on_shelf_known = OnShelfKnown};
}

void QifTsiIfHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return QifClientStart();
    case TERMINATE_EVENT:
      LogMessage(kLogNotice, "Received shutdown event.");
      CloseTsiDevices();
      return QifClientShutdown();
    default: return QifClientHandleOther(signal);
  }
}

void SendTsiTrace(int level, Ppid ppid, std::string_view text) {
  if (level <= trace_level) {
    auto ind = NewSignal<InterfaceTraceInd>(wire::Writer{}.text(text).view());
    ind->header.DstShelfNo = kMasterShelf;
    ind->ppid = ppid;
    QifClientSend(std::move(ind), TRACE_PROCESS_ID, QIF_TSI_PRIMITIVE, InterfaceTraceInd::kSubEvent);
  }
  LogMessage(kLogDebug, "TSI debug: %s", std::string{text}.c_str());
}

}  // namespace timeslot
