// The main board's side of the card-management link: signals become frames for the card, and frames signals.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/mr_card.h"
#include "proto/signal/mr_maintenance.h"

namespace qif_mr {

// What the server sends: the card set-up, the card's network settings and its admission. Returns whether the
// signal was one of those.
bool HandleQsfSignal(const Signal& signal);

void OpenCardDevice(const std::string& path);
void CloseCardDevice();

// The card then goes through its start-up handshake again.
void ResetCardCpu();

// In the form that the card used for its last start-up request.
void SendStartupCfm(const MrStartupCfm& cfm);
void SendNetworkSetReq(const GeneralSettingsEntry& settings);
void SendIfConfigReq();
void SendRemoteAccessReq(const CardRemoteAccessReq& request);

// To the master shelf, in the name of this program's forwarder.
void SendToServer(Signal signal, ProcessId to, Event event, SubEvent sub_event);

}  // namespace qif_mr
