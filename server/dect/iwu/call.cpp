// Calls. The primitives pass between call control and the handset as they are; the IWU follows a call far
// enough to give it a voice path and to see that every release is completed.
#include <algorithm>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "proto/info_elements.h"
#include "server/admin/admin.h"
#include "server/core/trace.h"
#include "server/db/db.h"
#include "server/dect/hl_me/hl_me.h"
#include "server/dect/iwu/iwu.h"
#include "server/dect/iwu/services.h"

namespace dect {
namespace {

using enum CallPhase;

constexpr std::chrono::milliseconds kReleaseTime = 10s;
constexpr uint8_t kReleaseOverload = 0x31;
constexpr uint8_t kReleaseInsufficientResources = 0x32;
constexpr size_t kEscapeHeadSize = 3;  // identifier, length and type

bool calls_blocked = false;

Octets<2> Reason(uint8_t reason) { return {RELEASE_REASON, reason}; }

void TellCallControl(const Link& link, SubEvent primitive, ByteView elements = {}) {
  SendToApplication(APP_CC_PROCESS_ID, link.ppid, IWU_PRIMITIVE, primitive, elements);
}

void TellHandset(const Link& link, SubEvent primitive, ByteView elements) {
  if (link.mac) SendMessage(*link.mac, primitive, elements);
}

void EndCall(Link& link) {
  link.call = kNone;
  link.ciphering_rejected = false;
  DeleteTimer(link.release_timer);
  std::erase_if(link.waiting, [](const auto& message) { return message.code < SS_SETUP_prim; });
  CloseVoice(link.ppid);
}

void AwaitReleaseCom(Link& link, CallPhase phase) {
  link.call = phase;
  CloseVoice(link.ppid);
  link.release_timer = NewTimeout(
      [&link] {
        if (link.call == kReleasedByServer)
          TellCallControl(link, CC_RELEASE_COM_prim, Reason(kReleaseTimerExpiry));
        TellHandset(link, CC_RELEASE_COM_prim, Reason(kReleaseTimerExpiry));
        EndCall(link);
        TendLink(link);
      },
      kReleaseTime);
}

// A set-up that meets a call which is up is the other half of a collision; call control sorts that out.
bool IsBlocked(const Link& link) {
  if (!calls_blocked || link.call == kUp) return false;
  const std::string dlei = PmidToString(PpidToPmid(link.ppid));
  const RfpNo rfp = link.mac ? link.mac->rfp : kUnknownRfp;
  LogMessage(kLogNotice, "Call blocked for MCEI (%s) and DLEI (%s).",
             link.mac ? Format("%u/%u", rfp, link.mac->mcei).c_str() : "none", dlei.c_str());
  TracePrint(2, "p", link.ppid, "Call blocked (RFP = %d) %s\n", rfp, dlei.c_str());
  return true;
}

void BeginCall(Link& link) {
  if (link.call == kUp) return;
  if (link.call != kNone) EndCall(link);
  link.call = kUp;
  if (link.mac) OnCallHasConnection(link);
}

// Call control leaves the cipher procedure out of some lists although the setting asks for it.
void RejectCiphering(Link& link, ByteView elements) {
  const ByteView security = FindInfoElement(kEscapeSecurity, elements);
  if (security.empty() || link.ciphering_rejected) return;
  wire::Reader in{security};
  in.skip(kEscapeHeadSize);
  const ByteView procedures = in.bytes(in.u8());
  const auto is_cipher = [](uint8_t code) {
    return code == kProcedureCipher || code == kProcedureCipherMandatory;
  };
  if (GetEncryptVoiceData() == 0 && std::none_of(procedures.begin(), procedures.end(), is_cipher)) return;
  link.ciphering_rejected = true;
  TellCallControl(link, CC_CHIPERING_STATUS_prim);
}

uint32_t CallIdentifier(ByteView elements) {
  wire::Reader in{FindInfoElement(kEscapeCallIdentifier, elements)};
  in.skip(kEscapeHeadSize);
  const uint32_t identifier = in.be32();
  return in.ok() ? identifier : kNoCallIdentifier;
}

void OnSetupFromServer(Link& link, ByteView elements) {
  link.reserved = false;  // the call takes the reservation over
  if (IsBlocked(link)) return TellCallControl(link, CC_RELEASE_COM_prim, Reason(kReleaseOverload));
  if (link.call != kNone && link.call != kUp) TellHandset(link, CC_RELEASE_COM_prim, {});
  BeginCall(link);
  SendToHandset(link, CC_SETUP_prim, elements);
  RejectCiphering(link, elements);
}

void OnReleaseFromServer(Link& link, ByteView elements) {
  if (link.call == kNone || !link.mac) {
    EndCall(link);
    return TellCallControl(link, CC_RELEASE_COM_prim, Reason(kReleaseNormal));
  }
  TellHandset(link, CC_RELEASE_prim, elements);
  AwaitReleaseCom(link, kReleasedByServer);
}

void OnSetupFromHandset(Link& link, ByteView elements) {
  if (IsBlocked(link)) return TellHandset(link, CC_RELEASE_COM_prim, Reason(kReleaseOverload));
  TellCallControl(link, CC_SETUP_prim, elements);
  BeginCall(link);
}

}  // namespace

void SetCallsBlocked(bool blocked) { calls_blocked = blocked; }

void OnCallHasConnection(const Link& link) {
  db_set_device_activity(link.ppid, PpActivity::kCall, link.mac->rfp);
  ReportBaseStation(link, APP_CC_PROCESS_ID);
}

void OnCallPrimitive(Link& link, SubEvent primitive, ByteView elements) {
  if (primitive == CC_SETUP_prim) return OnSetupFromServer(link, elements);
  if (primitive == CC_RELEASE_prim) return OnReleaseFromServer(link, elements);
  if (link.call == kNone) return;
  SendToHandset(link, primitive, elements);
  if (primitive == CC_RELEASE_COM_prim) return EndCall(link);
  if (link.call != kUp) return;
  RejectCiphering(link, elements);
  // Any of the others says that the line has taken the handset's call, or its answer.
  if (primitive != CC_INFO_prim && link.mac) OpenVoice(link.ppid, *link.mac, CallIdentifier(elements));
}

void OnCallMessage(Link& link, uint8_t code, ByteView elements) {
  if (code == CC_SETUP_prim) return OnSetupFromHandset(link, elements);
  // A handset that releases a call which has already ended here would otherwise wait for ever.
  if (link.call == kNone && code == CC_RELEASE_prim)
    return TellHandset(link, CC_RELEASE_COM_prim, Reason(kReleaseNormal));
  if (link.call == kNone) return;
  TellCallControl(link, code, elements);
  if (code == CC_RELEASE_COM_prim) return EndCall(link);
  if (code == CC_RELEASE_prim && link.call == kUp) AwaitReleaseCom(link, kReleasedByHandset);
}

void FailCall(Link& link, uint8_t reason) {
  if (link.call == kNone) return;
  TellCallControl(link, CC_RELEASE_COM_prim, Reason(reason));
  TellHandset(link, CC_RELEASE_COM_prim, Reason(reason));
  EndCall(link);
}

bool HasCall(Ppid ppid) { return FindLink(ppid) && FindLink(ppid)->call == kUp; }

void OnVoiceLost(Ppid ppid) {
  Link* link = FindLink(ppid);
  if (!link) return;
  LoseReservation(*link);
  FailCall(*link, kReleaseInsufficientResources);
  TendLink(*link);
}

}  // namespace dect
