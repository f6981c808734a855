// The primitives that go to a handset, or to the DECT stack on its behalf, and the information elements in
// them. Those that take only the call are for the handset of its current part.
#pragma once

#include "server/apps/call/instance.h"

namespace app_cc {

void SendCcSetupToPp(const Call& call, const AppCCDectInstance& part);
void SendCcSetupAckToPp(const Call& call);
void SendCcCallProcToPp(const Call& call, std::string_view text);
void SendCcAlertingToPp(const Call& call, std::string_view text);
void SendCcConnectToPp(const Call& call);
void SendCcConnectAckToPp(const Call& call);
void SendCcInfoToPp(const Call& call, const PbxCcInfo& info);
void SendCcDisplayToPp(const Call& call, std::string_view text);
void SendCcReleaseToPp(AppCCDectInstance& part);
void SendCcReleaseComToPp(AppCCDectInstance& part);
inline void SendCcReleaseToPp(Call& call) { SendCcReleaseToPp(*call.current_dect); }
inline void SendCcReleaseComToPp(Call& call) { SendCcReleaseComToPp(*call.current_dect); }

// `code` is that of the NG message; its parameters follow.
void SendNgInfoToPp(const Call& call, uint8_t code, ByteView parameters);
void SendNgSetupToPp(const Call& call, const PbxNgSetupReq& setup);
void SendNgStatusToPp(const Call& call, const PbxNgStatusReq& status);

void SendPpConnectReq(const Pmid& from, const Pmid& to);
void SendTsiConnectReq(const Pmid& from, const Pmid& to);
void SendMuteReq(const Call& call, uint8_t mute);
void ForwardToIwu(const Signal& signal, const AppCCDectInstance& part);

// kNumberTypeUri for a number with "@" in it.
uint8_t NumberType(std::string_view number);
Bytes CallingPartyNumber(std::string_view number, uint8_t type);

}  // namespace app_cc
