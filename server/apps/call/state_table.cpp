#include "server/apps/call/state_table.h"

#include <algorithm>

#include "lib/qsf/log.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

constexpr uint32_t kAllStates = UINT32_MAX;
constexpr StateTableEntry kNothingToDo{kAllStates, no_action, kStay};

}  // namespace

void no_action(const Signal&, Call&) {}

StateTableEntry On(std::initializer_list<StateNumber> states, Handler* handler, StateNumber next) {
  uint32_t bits = 0;
  for (const StateNumber state : states) bits |= 1U << state.value;
  return {bits, handler, next.value};
}

StateTableEntry Otherwise(Handler* handler, StateNumber next) { return {kAllStates, handler, next.value}; }

const StateTableEntry& FindStateTableEntry(const StateTable& table, const Signal& signal, StateNumber state) {
  const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                [&](const StateTableRow& each) { return each.event == signal.event(); });
  if (row == table.rows.end()) {
    LogMessage(kLogWarning, "%s - Event not found: %d", table.name, signal.event());
    return table.event_not_found;
  }
  for (const StateTableBlock& block : row->blocks) {
    if (block.sub_event != signal.sub_event()) continue;
    for (const StateTableEntry& entry : block.entries) {
      if (entry.states & 1U << state.value) return entry;
    }
    return kNothingToDo;
  }
  if (signal.sub_event() == DUMMY_SIGNAL) return kNothingToDo;
  LogMessage(kLogWarning, "%s - Subevent not found: %d", table.name, signal.sub_event());
  return table.sub_event_not_found;
}

void TraceUnexpectedSignal(const char* unit, const Signal& signal, const Call& call, StateNumber state) {
  TracePrint(2, "p", call.ppid, "Unexpected signal rec. in %s event 0x%02X sub-event 0x%02X in state %d \n",
             unit, signal.event(), signal.sub_event(), state.value);
}

}  // namespace app_cc
