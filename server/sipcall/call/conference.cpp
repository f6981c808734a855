/*
 * Names the states of the Lync and CUCM conferences for the log and changes them through one
 * setter each, which traces the old and the new state before it stores the new one.
 */
#include "server/sipcall/call/conference.h"

namespace sip {

const char* LyncConfStateName(LyncConfState state) {
  switch (state) {
    case LyncConfState::LyncConfSetupPending: return "LyncConfSetupPending";
    case LyncConfState::LyncConfInviteCCCPPending: return "LyncConfInviteCCCPPending";
    case LyncConfState::LyncConfNotifyWait: return "LyncConfNotifyWait";
    case LyncConfState::LyncConfInviteMediaPending: return "LyncConfInviteMediaPending";
    case LyncConfState::LyncConfActive: return "LyncConfActive";
  }
  // Reached only by a value that is no enumerator, since each case above returns.
  return "Invalid";
}

const char* CUCMConfStateName(CUCMConfState state) {
  switch (state) {
    case CUCMConfState::CUCMConfSelectPending: return "CUCMConfSelectPending";
    case CUCMConfState::CUCMConfJoinPending: return "CUCMConfJoinPending";
    case CUCMConfState::CUCMConfByeWait: return "CUCMConfByeWait";
  }
  return "Invalid";
}

void LyncConfSetState(LyncConf& conference, LyncConfState state, TracePoint where) {
  LogTrace(where, "LyncConf state: %s->%s", LyncConfStateName(conference.state), LyncConfStateName(state));
  conference.state = state;
}

// Any change is accepted here; the order of the states is kept by CUCMConfReferAccepted. `where`
// is the caller's position, so the trace points to the transition itself.
void CUCMConfSetState(CUCMConf& conference, CUCMConfState state, TracePoint where) {
  LogTrace(where, "CUCMConf state: %s->%s", CUCMConfStateName(conference.state), CUCMConfStateName(state));
  conference.state = state;
}

}  // namespace sip
