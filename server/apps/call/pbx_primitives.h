// The primitives that call control and a line application send each other about a call.
#pragma once

#include "server/apps/call/instance.h"

namespace app_cc {

// From call control, to the application of the call's kind or to `process`.

void SendToIntf(Signal primitive, SubEvent sub_event, const Call& call);
void SendToIntf(Signal primitive, SubEvent sub_event, const Call& call, ProcessId process);

void SendPbxSetupToIntf(Call& call);
void SendPbxAlertingToIntf(const Call& call);
void SendPbxConnectToIntf(const Call& call);
void SendPbxReleaseToIntf(Call& call);
void SendPbxReleaseComToIntf(Call& call, uint8_t reason = kReleaseNormal);

// To call control. A handset of another make shows only the display text, so it gets the number there in
// place of a text that is given but empty.

using OptionalText = std::optional<std::string_view>;
inline constexpr uint8_t kNoSignal = 0xFF;

void SendToAppCC(Signal primitive, SubEvent sub_event, const Call& call);

void SendPbxSetupToAppCC(const Call& call, uint8_t alert, std::string_view calling_number,
                         OptionalText calling_name);
void SendPbxSetupAckToAppCC(const Call& call);
void SendPbxInfoToAppCC(const Call& call, uint8_t signal, OptionalText text = {},
                        std::string_view number = {});
void SendPbxConnectToAppCC(const Call& call);
void SendPbxConnectAckToAppCC(const Call& call);
void SendPbxReleaseToAppCC(const Call& call);
void SendPbxReleaseComToAppCC(const Call& call);

// SendPbxInfoToAppCC for a text in UTF-8.
void ShowOnHandset(const Call& call, uint8_t signal, std::string_view utf8);

}  // namespace app_cc
