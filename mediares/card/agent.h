// The card's side of the card-management link: it has the card admitted, and then serves the main board.
#pragma once

#include "proto/link/mrc.h"

namespace mediares {

// Opens the transports and asks to be admitted until that has happened; then the server is connected to.
void MrStart();
void CloseMrcTransports();
void StopStartupRequests();

// The MAC address that the start-up request gives, from the card's factory data; empty when unreadable.
mrc::RawStartupReq ReadMacAddress();

// One whole frame from the main board, as either transport has gathered it.
void ParserMsgFromHard(uint32_t type, ByteView body);

enum LedOperation {
  kLedNoServer = 0,
  kLedServing = 1,
  kLedCallsActive = 2,
  kLedAllChannelsTaken = 3,
  kLedNoCalls = 5,
  kLedChannelsFree = 6,
  kLedUpdating = 7,
};
void SetLedOperation(LedOperation operation);

// For the files beside this one.
mrc::Transport& serial_line();

// network.cpp
void SendMrcNetworkInd(bool raw);
void DoMrcNetworkSetReq(const mrc::RawNetwork& request);
void DoMrcNetworkSetReqPB(const MrcMsg__NetworkSetReq& request);
void AnswerIfConfig(std::string_view interface, bool raw);

// remote_access.cpp
void DoMrcRemoteAccessReqPB(const MrcMsg__RemoteAccessReq& request);

}  // namespace mediares
