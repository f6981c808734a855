// What the rest of the server calls in base-station management.
#pragma once

#include "proto/signal/identities.h"

bool IsIpRfpConnected(RfpNo rfp);

// Whether wired RFPs are being flashed.
bool IsRfpUpdateInProgress();

// The RFP carries a call or a dialogue of that handset.
void NoteRfpCallActive(RfpNo rfp, const Pmid& pmid);

// The RFP's last connection has ended.
void NoteRfpIdle(RfpNo rfp);

void ClearRfpL2Statistics();
