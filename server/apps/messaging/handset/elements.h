// The elements that the messaging service shows a handset, one in each SS_FACILITY_prim, and the primitive
// that opens a dialogue.
#pragma once

#include <string_view>

#include "proto/msf_elements.h"
#include "server/apps/messaging/instance.h"

namespace app_ss {

void SendSsSetupPrim(const Pmid& address, uint8_t flag);
// Sends nothing and returns false when the data would not fit the element.
bool SendMsfElement(const Pmid& address, MsfElement code, ByteView data);

// A message: the setup octets, the text and sender and the alert options of the instance.
void SendMsfFacility(SsInstance& instance);
void SendMsfDispFacility(SsInstance& instance);
void SendSsStandByTxtFacility(const SsInstance& instance, std::string_view text);
void SendAsciiStrSetupFacility(const SsInstance& instance, ByteView data);
void SendMenuSelectSetupFacility(const SsInstance& instance, ByteView data);
void SendPaddedStandByTxtFacility(const SsInstance& instance, std::string_view text);
void SendPartialClearFacility(const SsInstance& instance, ByteView data);
void SendPpStatusFacility(const SsInstance& instance, uint8_t sub_code, ByteView data);
void SendPpStatusResFacility(const SsInstance& instance);
void SendLoneWorkerFacility(const SsInstance& instance, uint8_t sub_code, ByteView data);
// False, and nothing sent, for fewer than four octets or more than the element holds.
bool SendNvmEditDataFacility(const SsInstance& instance, ByteView data);
void SendNgPresenceFacility(const SsInstance& instance, uint8_t first, uint8_t second);
void SendNgPresenceAckFacility(const SsInstance& instance);
void SendSmsFacility(SsInstance& instance);
void SendExtenHwFacility(const SsInstance& instance);
// `message` is what follows the local number in the application's request. Sets CssMode.
void SendMesFacilityReq(SsInstance& instance, ByteView message);

// The count of waiting messages, as an ETSI MWIIndicate in a FACILITY element.
void SendMwiFacility(const SsInstance& instance, uint8_t count);

}  // namespace app_ss
