// The conference that an endpoint takes part in.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "server/sip/basics.h"

namespace sip {

enum class LyncConfState : uint8_t {
  LyncConfSetupPending,
  LyncConfInviteCCCPPending,
  LyncConfNotifyWait,
  LyncConfInviteMediaPending,
  LyncConfActive,
};

struct LyncConf {
  LyncConfState state = LyncConfState::LyncConfSetupPending;
  std::string focus;
};

// Passed through in this order: each of the first two states waits for a REFER to be accepted, the
// last for the BYE of the call left over.
enum class CUCMConfState : uint8_t { CUCMConfSelectPending, CUCMConfJoinPending, CUCMConfByeWait };

// A newly assigned one starts with the selection, and assigning {} to the slot ends the
// conference.
struct CUCMConf {
  CUCMConfState state = CUCMConfState::CUCMConfSelectPending;
};

using ConferenceSlot = std::variant<std::monostate, LyncConf, CUCMConf>;

const char* LyncConfStateName(LyncConfState state);
const char* CUCMConfStateName(CUCMConfState state);
void LyncConfSetState(LyncConf& conference, LyncConfState state, TracePoint where);
void CUCMConfSetState(CUCMConf& conference, CUCMConfState state, TracePoint where);

}  // namespace sip
