// The engine that runs the state tables of call control and of the line applications. A table has a row for
// each event, a row has a block for each subevent, and a block has a line for each group of states:
//
//   {APP_CC_PRIMITIVE, {
//       {PBX_CC_SETUP_prim, {
//           On({Idle, WaitPaging}, ccsetup_idle_intf_appcc,            WaitIncoming),
//           On({WaitPpRelease},    ccsetup_wait_pp_release_intf_appcc, kStay),
//       }},
//   }},
//
// The first line that names the state is taken. In a state that no line names the signal does nothing.
#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <type_traits>

#include "server/apps/call/instance.h"

namespace app_cc {

using Handler = void(const Signal& signal, Call& call);

Handler no_action;

// In place of a next state.
enum Next : uint8_t {
  kStay = 0xFE,       // the state in which the signal arrived, whatever the handler did to it
  kByHandler = 0xFF,  // the handler decides, and stores the state itself
};

// A state of any of the machines, or a Next.
struct StateNumber {
  template <typename State>
  requires std::is_enum_v<State>
  constexpr StateNumber(State state)
      : value(static_cast<uint8_t>(state)) {}  // NOLINT: implicit, for the tables

  uint8_t value;
};

struct StateTableEntry {
  uint32_t states;  // one bit for each
  Handler* handler;
  uint8_t next;
};

StateTableEntry On(std::initializer_list<StateNumber> states, Handler* handler, StateNumber next);
StateTableEntry Otherwise(Handler* handler, StateNumber next);  // every state that no earlier line names
inline StateTableEntry Always(Handler* handler, StateNumber next) { return Otherwise(handler, next); }

struct StateTableBlock {
  SubEvent sub_event;
  std::vector<StateTableEntry> entries;
};

struct StateTableRow {
  Event event;
  std::vector<StateTableBlock> blocks;
};

struct StateTable {
  const char* name;  // as the log has it
  StateTableEntry event_not_found;
  StateTableEntry sub_event_not_found;
  std::vector<StateTableRow> rows;
};

const StateTableEntry& FindStateTableEntry(const StateTable& table, const Signal& signal, StateNumber state);

// Runs the handler for the signal in the state that `state_of` gives, then stores the next state in the one
// that it gives after the handler, which may have moved the call on to another of its parts. Handlers must
// leave that record in place.
template <typename StateOf>
requires std::invocable<StateOf&>
void RunStateTable(const StateTable& table, const Signal& signal, Call& call, StateOf state_of) {
  using State = std::remove_cvref_t<std::invoke_result_t<StateOf&>>;
  const State before = state_of();
  const StateTableEntry& entry = FindStateTableEntry(table, signal, before);
  entry.handler(signal, call);
  if (entry.next != kByHandler) state_of() = entry.next == kStay ? before : static_cast<State>(entry.next);
}

// For a machine whose state stays in one record.
template <typename State>
void RunStateTable(const StateTable& table, const Signal& signal, Call& call, State& state) {
  RunStateTable(table, signal, call, [&state]() -> State& { return state; });
}

// What a `log_unexpected` handler writes.
void TraceUnexpectedSignal(const char* unit, const Signal& signal, const Call& call, StateNumber state);

}  // namespace app_cc
