// The handlers of the server's messages.
#pragma once

#include "mediares/server/connection.h"

namespace mediares {

// dispatch.cpp
void QgapMsgHandler(const Frame& frame);

// settings.cpp
void OnStartupAck(ByteView body);
void OnShutdown(ByteView body);
void OnServerList(ByteView body);
void OnSetTime(ByteView body);
void OnMohLoadReq(ByteView body);
void StopMediaEngine();

// channels.cpp
void OnAllocateReq(ByteView body);
void OnFreeReq(ByteView body);
void OnDtmfReq(ByteView body);
void OnSuotaConfigReq(ByteView body);
void OnStatReq(ByteView body);
void OnStatResetReq(ByteView body);
void QmediaStatusHandler(int socket);
void FreeAllChannels();

// Whether the channel is allocated. When not, the attempt to `what` is logged.
bool CheckOwner(uint32_t channel, const char* what);

// sessions.cpp
void HandleSessionNewReq(ByteView body);
void HandleConfigReq(ByteView body);
void OnCompleteReq(ByteView body);
void OnSessionFreeReq(ByteView body);

// capture.cpp
void HandlePcapTraceReq(ByteView body);

// firmware.cpp
void HandleCardUpdateFirmwareReq(const Frame& frame);
void HandleCardUpdateRes(const Frame& frame);
void AbandonCardUpdate();

}  // namespace mediares
