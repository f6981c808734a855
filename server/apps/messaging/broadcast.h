// Connectionless broadcasts to all handsets or to a broadcast group, cut into segments that go out one after
// another, and the periodic broadcast that has every handset report its status.
#pragma once

#include <optional>
#include <string>

#include "lib/wire/bytes.h"
#include "proto/emd/message.h"
#include "proto/signal/identities.h"
#include "server/apps/messaging/instance.h"

namespace app_ss {

// A broadcast request of an application, as it is to go on the air.
struct ClmsRequest {
  uint8_t receiver_type = 0;
  std::string receiver_id;
  uint8_t repeat = 0;
  Bytes data;  // behind the repeat count
};

// Nothing when the request is refused; traced.
std::optional<ClmsRequest> ParseSmsSetupReq(const EmdMessage& request);
std::optional<ClmsRequest> ParseExtenHwReq(const EmdMessage& request);

void StartSmsClms(const EmdMessage& request, ClmsRequest clms);
void StartExtenHwClms(const EmdMessage& request, ClmsRequest clms);
// False while another broadcast is under way.
bool StartPpStatusClms(uint8_t code, uint16_t mask, uint16_t window, ByteView data);
// The confirmation of the segment that was sent last.
void OnClmsSegmentSent();

// A short text or a few octets for all handsets, one or a group, without a dialogue.
void HandleMsfClmsFixedReq(const EmdMessage& request);
void SendMsfClmsFixedCfm(const EmdOrigin& requester, uint8_t code, std::string_view receiver_id);

void StartPpStatusBroadcast(bool enhanced);
void PpStatusBroadcastStep();
void StartPpStatusBroadcastDelayed();

// The broadcast groups that each handset holds, collected in the background one handset at a time.
// Asks at most one handset from `ppid` on for its broadcast groups; the PPID to go on from.
Ppid BroadcastNoPollStep(Ppid ppid);
// True when the handset was asked; `instance` is its dialogue, or null to open one.
bool AskPpForBroadcastNo(SsInstance* instance, Ppid ppid);
// `answer` is the handset's NV data {9, 6, x, x, groups...}.
void StoreBroadcastNo(Ppid ppid, ByteView answer);
// Answers INTERN_NV_PP_DATA_req from what was collected.
void send_saved_broadcast_no(const EmdMessage& request);

}  // namespace app_ss
