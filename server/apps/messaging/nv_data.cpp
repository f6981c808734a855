// The handset's NV data: items read or written inside an ordinary dialogue, and the dialogue of its own in
// which an application edits the handset's non-volatile memory while the handset shows that it waits.
#include "server/apps/messaging/nv_data.h"

#include <algorithm>
#include <string>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"

namespace app_ss {
namespace {

using enum SsState;

// Carries an application's reads and writes of handset memory to the handset, and the handset's
// answers back. The request handlers decide by the state of the dialogue whether to open it, send
// the item or turn the request away, and leave the outcome's wording in request.name. An accepted
// edit set-up moves the instance from Null to IncNVMpending, whereas a plain data request moves it
// to IncPending. The answers start with the handset's local number and go to the process that owns
// the dialogue, except for a refusal that is addressed from the request alone.
constexpr size_t kMaxNvmText = 179;
constexpr char kNvmWaitText[] = "Please wait updating EEPROM data";
constexpr Octets<8> kNvmSetupOptions{kMsfTextCall, 0, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kRefusedStatus = 20;
constexpr uint8_t kNvDataErrorReason = 35;
constexpr uint8_t kGroupsAction = 9;  // the answer to a read of all broadcast groups
constexpr uint8_t kGroupsType = 6;
constexpr size_t kItemHead = 4;  // action, type, element, number of optional octets

// An element's data, behind its 0x7F, its length and its code.
ByteView DataOf(ByteView entry) {
  // An entry without its full head, or with a length of zero, has no data. The test also keeps the
  // subtraction below from wrapping around.
  if (entry.size() < 3 || entry[1] == 0) return {};
  // The length counts the code as well, hence the minus one. A length of 5 gives four octets, or
  // two when the entry holds only five in all.
  return entry.subspan(3, std::min<size_t>(entry[1] - 1u, entry.size() - 3));
}

// Behind the local number, as long as the request's length says in eight bits.
ByteView ItemOf(const EmdRequest& request) {
  // The cast keeps the low eight bits: a payload of 300 octets with a local number of 4 leaves
  // 295, which becomes 39. The next line caps the result at what the fields hold.
  const auto length = static_cast<uint8_t>(request.message.payload.size() - (request.local_no.size() + 1));
  return request.fields.first(std::min<size_t>(length, request.fields.size()));
}

// " %d" for the item's four octets, " data: " and " %d" for each further one.
std::string ItemText(ByteView data) {
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i == kItemHead) text += " data: ";
    text += " " + std::to_string(data[i]);
  }
  // An item without further octets still gets the label, so 1 2 3 4 reads " 1 2 3 4 data: ".
  if (data.size() <= kItemHead) text += " data: ";
  return text;
}

void CountNvmEdit(Ppid ppid) { AddMsfEventToStatistics(ppid, MsfEventType::kNvmEdit); }

void SendAnswer(SsInstance& instance, EmdSubEvent code, ByteView data) {
  wire::Writer payload;
  payload.text(instance.line_local_no).bytes(data);
  SendToApplication(instance, instance.owner.process, code, payload.view());
}

}  // namespace

void PpNvmEditSetupReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  // The instance is serving another dialogue, so it stays as it is and the refusal is addressed
  // from the request.
  if (instance.state != Null) {
    request.name = Format("PPNVMEditSetupReq, but PP is busy (state %d)", static_cast<int>(instance.state));
    return SendPpNvmEditSetupCfm(request, kRefusedStatus);
  }
  if (is_phone_in_call(instance.pmid)) {
    SendPpNvmEditSetupCfm(request, kRefusedStatus);
    request.name = "PPNVMEditSetupReq, but PP is in voice call";
    // The instance was idle and nothing was opened for it, so it is given up once the refusal is
    // out.
    return ReleaseFAppSsInstance(request.instance);
  }
  SendSsSetupPrim(instance.pmid, 0);
  wire::Reader in{request.fields};
  const std::string_view text = in.text();
  // The test is on the fields and not on the text read from them: only a request with no fields at
  // all gets the standard text.
  instance.text = request.fields.empty() ? kNvmWaitText : std::string{text.substr(0, kMaxNvmText)};
  instance.setup_options = kNvmSetupOptions;
  // Takes nothing but the instance, so the text and the options have to be stored in it first.
  SendMsfFacility(instance);
  StartSsTimer(instance, kMsgTimer, kMsgTime);
  // From here on the edit's data and release requests act on this dialogue, and PpNvDataReq turns
  // requests away.
  instance.state = IncNVMpending;
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kNvmEditSetupReq);
  request.name = "PPNVMEditSetupReq";
}

void PpNvmEditDataReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  switch (instance.state) {
    // Each case does what its state still lacks and falls into the next: set-up, then the timer,
    // then the item.
    case Null: SendSsSetupPrim(instance.pmid, 0); [[fallthrough]];
    case IncNVMpending:
      // A running timer is left alone, so further items do not start it anew.
      if (!IsTimerRunning(instance.msg_timer)) StartSsTimer(instance, kMsgTimer, kMsgTime);
      [[fallthrough]];
    case IncNVMconnected:
      // A failed item is not counted and leaves the dialogue open, whereas PpNvDataReq ends it on
      // the same failure.
      if (!SendNvmEditDataFacility(instance, ItemOf(request))) {
        request.name = "PPNVMEditDataReq data error";
        return;
      }
      CountNvmEdit(instance.ppid);
      request.name = "PPNVMEditDataReq";
      return;
    default: request.name = "PPNVMEditDataReq, but PP is busy"; return;
  }
}

void PpNvmEditRelReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  switch (instance.state) {
    case Null:
      ReleaseToOwner(instance, kSsNotConnectedReason);
      request.name = "PPNVMEditRelReq, but PP is idle";
      break;
    case IncNVMpending:
    case IncNVMconnected:
      SendSsReleasePrim(instance, kSsNormalReason, false);
      request.name = "PPNVMEditRelReq";
      break;
    // Returns past the common ending below, because the instance belongs to a dialogue that has to
    // go on.
    default: request.name = "PPNVMEditRelReq, but PP is busy with other activities"; return;
  }
  // Reads the handset from the instance, so it comes before the release.
  CountNvmEdit(instance.ppid);
  ReleaseFAppSsInstance(request.instance);
}

void PpNvDataReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  // Depends on the order of SsState, as does the test for OutgSsPresent below: a state added to
  // the enum is treated here according to its place.
  if (instance.state >= IncNVMpending) {
    request.name = "PpNvDataReq, but PP is busy";
    return;
  }
  if (instance.state == Null) SendSsSetupPrim(instance.pmid, 0);
  if (instance.state <= OutgSsPresent) {
    if (!IsTimerRunning(instance.msg_timer)) StartSsTimer(instance, kMsgTimer, kMsgTime);
    if (!IsTimerRunning(instance.response_timer)) StartSsTimer(instance, kResponseTimer, kResponseTime);
  }
  if (!SendNvmEditDataFacility(instance, ItemOf(request))) {
    request.name = "PpNvDataReq data error";
    // The handset is released and the owner told while the instance still exists; giving it up
    // comes last.
    SendSsReleasePrim(instance, kSsNormalReason, false);
    ReleaseToOwner(instance, kNvDataErrorReason);
    return ReleaseFAppSsInstance(request.instance);
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kNvData);
  request.name = "PpNvDataReq";
  instance.state = IncPending;
}

void SendPpNvmEditSetupCfm(SsInstance& instance, uint8_t status) {
  wire::Writer payload;
  payload.text(instance.line_local_no).u8(status);
  SendToApplication(instance, instance.owner.process, PPNVMEditSetupCfm, payload.view());
  CountNvmEdit(instance.ppid);
}

void SendPpNvmEditSetupCfm(const EmdRequest& request, uint8_t status) {
  wire::Writer payload;
  payload.text(request.local_no).u8(status);
  Signal answer = NewEmdSignal(MsfEvent, PPNVMEditSetupCfm, payload.view());
  // The request's header is copied into the answer, which is how it finds its way without an owner
  // in an instance.
  CopyEmdHeader(answer, request.signal);
  SendSignal(std::move(answer), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  CountNvmEdit(kNoPpid);
}

void SendNVMEditReleaseInd(SsInstance& instance, uint8_t reason) {
  SendAnswer(instance, PPNVMEditRelInd, Octets<1>{Dect2MsfReleaseReason(reason)});
  // A normal end is just reported and counted. Another reason also enters the call statistics, but
  // only for an incoming call, and there a reason that is neither busy nor detached counts as no
  // receipt.
  if (reason != kSsNormalReason) {
    TracePrint(5, "p", instance.ppid, "%s calling AddCallReleaseToStatistics \n", __func__);
    if (instance.incoming_call) {
      const CallType type = reason == kSsBusyReason       ? CallType::kMessagingRefused
                            : reason == kSsDetachedReason ? CallType::kMessagingDetached
                                                          : CallType::kMessagingNoReceipt;
      AddCallReleaseToStatistics(instance.ppid, type);
    }
  }
  CountNvmEdit(instance.ppid);
}

void SendPpNvmEditReadCfm(SsInstance& instance, ByteView entry) {
  const ByteView data = DataOf(entry);
  SendAnswer(instance, PPNVMEditReadCfm, data);
  // The switch for this trace goes before the general one, so an answer is traced once even when
  // both are on.
  if (Switches().nvm_trace) {
    TracePrint(2, "p", instance.ppid, "PP NVM Edit Read Cfm: %s\n", ItemText(data).c_str());
  } else if (IsMsfTraceEnabled()) {
    TracePrint(5, "", "PP NVM Edit Read Cfm: %s\n", ItemText(data).c_str());
  }
  CountNvmEdit(instance.ppid);
}

void SendPpNvDataCfm(SsInstance& instance, ByteView entry) {
  const ByteView data = DataOf(entry);
  // The size is tested first, since an answer may be too short to have an action and a type.
  const bool groups = data.size() >= 2 && data[0] == kGroupsAction && data[1] == kGroupsType;
  // An answer of just the four head octets holds no groups to store, yet it still ends a pending
  // read below.
  if (groups && data.size() > kItemHead) StoreBroadcastNo(instance.ppid, data);
  if (IsMsfTraceEnabled()) TracePrint(3, "p", instance.ppid, "PP NV DATA Cfm: %s\n", ItemText(data).c_str());
  // The service's own read is answered to nobody.
  if (groups && instance.nv_data_pending) {
    // Cleared by the first groups answer, so the next one goes to the application again. Answers
    // for other items leave the flag set.
    instance.nv_data_pending = false;
    return;
  }
  SendAnswer(instance, MSF_NV_DATA_cfm, data);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kNvData);
}

}  // namespace app_ss
