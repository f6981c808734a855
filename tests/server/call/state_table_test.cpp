// The engine that runs the state tables of call control.
#include "server/apps/call/state_table.h"

#include <gtest/gtest.h>

#include "proto/signal/app_cc.h"

namespace app_cc {
namespace {

using enum CallState;

void TurnToTheSecondPart(const Signal&, Call& call) { call.current_dect = call.dect_parts[1].get(); }

// A handler that turns the call to another of its parts leaves the next state with that part, and the one
// that it turned from as it was.
TEST(StateTable, TheNextStateGoesToThePartThatIsCurrentAfterTheHandler) {
  const StateTable table{
      .name = "test",
      .event_not_found = Always(no_action, kStay),
      .sub_event_not_found = Always(no_action, kStay),
      .rows = {{APP_CC_PRIMITIVE,
                {{PBX_CC_CONNECT_prim, {On({WaitOutgoing}, TurnToTheSecondPart, Connected)}}}}},
  };
  Call call;
  for (const Ppid ppid : {1, 2}) call.dect_parts.push_back(std::make_unique<AppCCDectInstance>(ppid));
  call.dect_parts[0]->state = WaitOutgoing;
  call.dect_parts[1]->state = WaitIncoming;
  call.current_dect = call.dect_parts[0].get();
  Signal signal = NewSignal();
  signal.header().Event = APP_CC_PRIMITIVE;
  signal.header().SubEvent = PBX_CC_CONNECT_prim;
  RunStateTable(table, signal, call, [&call]() -> CallState& { return call.current_dect->state; });
  EXPECT_EQ(call.dect_parts[0]->state, WaitOutgoing);
  EXPECT_EQ(call.dect_parts[1]->state, Connected);
}

}  // namespace
}  // namespace app_cc
