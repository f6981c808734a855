// The handset's side of a dialogue. Each state looks for the elements it takes in a fixed order and handles
// the first that the facility holds. A handler may end the dialogue: it then nulls the instance.
#include "server/apps/messaging/handset/dialogue.h"

#include <algorithm>
#include <span>

#include "lib/wire/reader.h"
#include "proto/info_elements.h"
#include "proto/msf_elements.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/iwu.h"
#include "proto/signal/msf_requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/handset/owner_reports.h"
#include "server/apps/messaging/release.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;
using enum MsfElement;

constexpr uint8_t kSetupNoReleaseReport = 0x02;  // in set-up octet 1

constexpr uint8_t kKeyR = 'R';
constexpr uint8_t kKeyO = 'O';
constexpr uint8_t kKeyH = 'H';
constexpr uint8_t kKeyX = 'X';

// The element's data, from the octet behind its code.
ByteView DataOf(ByteView entry) { return entry.size() > 3 ? entry.subspan(3) : ByteView{}; }

uint8_t GetSsReleaseReason(const Signal& signal) {
  if (signal.size() <= sizeof(SsReleasePrim)) return kSsShortReleaseReason;
  const ByteView reason = FindInfoElement(RELEASE_REASON, signal.Tail<SsReleasePrim>());
  return reason.size() >= 2 ? reason[1] : kSsNoReasonElement;
}

void End(SsInstance*& instance, uint8_t reason) {
  SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
  ReleaseFAppSsInstance(instance);
}

void OnKeypad(SsInstance*& instance, ByteView data) {
  wire::Reader in{data};
  const uint8_t key = in.u8();
  switch (instance->state) {
    case IncPending:
    case OutgSsPresent:
      if (key == kMsfKeyOk) {
        instance->state = Connected;
      } else if (key == kKeyR || key == kKeyO || key == kKeyH || key == kKeyX) {
        SendMsfKeypadInd(*instance, key);
      }
      break;
    case Connected: SendMsfKeypadInd(*instance, key); break;
    default: break;
  }
}

void OnTextEntered(SsInstance*& instance, ByteView data) {
  wire::Reader in{data};
  const uint8_t status = in.u8();
  const ByteView text = in.rest();
  SendMsfAsciiStrCfm(*instance, status, {reinterpret_cast<const char*>(text.data()), text.size()});
  if (instance->state == IncPending) {
    SuspendTimer(instance->response_timer);
    instance->state = Connected;
  }
}

void OnMenuChoice(SsInstance*& instance, ByteView data) {
  wire::Reader in{data};
  const uint8_t first = in.u8();
  const uint8_t second = in.u8();
  if (instance->state == IncPending) {
    SuspendTimer(instance->response_timer);
    instance->state = Connected;
  }
  SendMsfMenuSelectCfm(*instance, first, second);
}

void OnStandbyTextCfm(SsInstance*& instance, ByteView) {
  if (instance->state != IncPending) return;
  SendSsReleasePrim(*instance, kSsNormalReason, false);
  End(instance, kSsNormalReason);
}

// The handset's presence: shown, or one chosen by the user, which goes to the SIP process.
void OnPresence(SsInstance*& instance, ByteView data) {
  wire::Reader in{data};
  const uint8_t length = in.u8();
  const uint8_t kind = in.u8();
  const uint8_t first = in.u8();
  const uint8_t second = in.u8();
  if (in.ok() && kind == kPresenceShown) {
    SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNormalReason);
    if (instance->state != IncPending) return;
    SendSsReleasePrim(*instance, kSsPresenceReason, true);
    return ReleaseFAppSsInstance(instance);
  }
  if (in.ok() && kind == kPresenceChosen && length >= 3) {
    SendNgPresenceInd(*instance, first, second, PROTOCOL_HANDLER_PROCESS_ID);
    return SendNgPresenceAckFacility(*instance);
  }
  SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsPresenceReason);
  SendSsReleasePrim(*instance, kSsPresenceReason, true);
  ReleaseFAppSsInstance(instance);
}

struct ElementRow {
  MsfElement code;
  void (*handler)(SsInstance*& instance, ByteView data);
};

// clang-format off
constexpr ElementRow kElements[] = {
    {kKeypad,         OnKeypad},
    {kTextEntered,    OnTextEntered},
    {kMenuChoice,     OnMenuChoice},
    {kStandbyTextCfm, OnStandbyTextCfm},
    {kPresence,       OnPresence},
};
// clang-format on

// The order in which each state looks for elements.
constexpr MsfElement kIncPendingOrder[] = {kKeypad, kTextEntered, kMenuChoice, kStandbyTextCfm, kPresence};
constexpr MsfElement kOutgSsPresentOrder[] = {kKeypad, kTextEntered, kStandbyTextCfm, kPresence};
constexpr MsfElement kConnectedOrder[] = {kKeypad, kTextEntered, kMenuChoice, kPresence};

std::span<const MsfElement> SearchOrder(SsState state) {
  switch (state) {
    case IncPending: return kIncPendingOrder;
    case OutgSsPresent: return kOutgSsPresentOrder;
    case Connected: return kConnectedOrder;
    default: return {};
  }
}

// Nothing in the facility that this state takes.
void OnNoElement(SsInstance*& instance, bool has_iwu_element) {
  switch (instance->state) {
    case IncPending:
      SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsUnknownElementReason);
      SendSsReleasePrim(*instance, has_iwu_element ? kSsUnknownElementReason : kSsBusyReason, true);
      return ReleaseFAppSsInstance(instance);
    case OutgSsPresent:
      SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsInVoiceCallReason);
      SendSsReleasePrim(*instance, kSsUnknownElementReason, true);
      return ReleaseFAppSsInstance(instance);
    case Connected:
    case PhoneBook:
      if (!has_iwu_element) return;
      SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsUnknownElementReason);
      SendSsReleasePrim(*instance, kSsUnknownElementReason, true);
      return ReleaseFAppSsInstance(instance);
    default: return;
  }
}

void OnFacility(const Signal& signal, SsInstance*& instance) {
  instance->pp_facility_seen = true;
  if (instance->state == IncPending) SuspendTimer(instance->msg_timer);
  const ByteView elements = signal.payload();
  for (const MsfElement code : SearchOrder(instance->state)) {
    const ByteView entry = FindIwuSubElement(static_cast<uint8_t>(code), elements);
    if (entry.empty()) continue;
    const auto* row = std::find_if(std::begin(kElements), std::end(kElements),
                                   [&](const ElementRow& r) { return r.code == code; });
    row->handler(instance, DataOf(entry));
    return;
  }
  OnNoElement(instance, !FindInfoElement(IWU_TO_IWU, elements).empty());
}

void OnHandsetSetup(const Signal& signal, SsInstance*& instance) {
  switch (instance->state) {
    case Null: break;
    case IncPending:
      // Both sides opened at once: the handset's dialogue wins.
      SuspendTimer(instance->msg_timer);
      if (db_is_not_listed_handset(instance->ppid))
        SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsBusyReason);
      AddCallReleaseToStatistics(instance->ppid, CallType::kMessagingRefused);
      break;
    default:
      LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                     StateName(instance->state));
      return;
  }
  TracePrint(3, "p", instance->ppid, "Suppl. Service setup received from PP %s \n",
             PmidToString(instance->pmid).c_str());
  instance->state = OutgSsPresent;
}

void OnHandsetRelease(const Signal& signal, SsInstance*& instance) {
  const uint8_t reason = GetSsReleaseReason(signal);
  switch (instance->state) {
    case IncPending:
      SuspendTimer(instance->msg_timer);
      // A message whose set-up asked for no report ends without one.
      if (!(instance->setup_options[1] & kSetupNoReleaseReport))
        SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
      break;
    case OutgPending: SuspendTimer(instance->msg_timer); [[fallthrough]];
    case OutgSsPresent:
    case Connected:
    case PhoneBook: SendMsfReleaseInd(instance, nullptr, instance->local_no, reason); break;
    default:
      LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                     StateName(instance->state));
      return;
  }
  TracePrint(3, "p", instance->ppid, "[%s]Suppl. Service release received from PP %s, ReleaseCode: %d/%Xh \n",
             StateName(instance->state), PmidToString(instance->pmid).c_str(), reason, reason);
  ReleaseFAppSsInstance(instance);
}

void SsIwuStateMachine(const Signal& signal, SsInstance*& instance) {
  if (instance->owner.process == 0xFF) instance->owner.process = 0;
  switch (signal.sub_event()) {
    case SS_SETUP_prim: return OnHandsetSetup(signal, instance);
    case SS_FACILITY_prim: return OnFacility(signal, instance);
    case SS_RELEASE_prim: return OnHandsetRelease(signal, instance);
    default:
      LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                     StateName(instance->state));
      return;
  }
}

}  // namespace

void SsHandleIwuSignal(const Signal& signal) {
  const Pmid address = GetPpAddress(signal.header());
  SsInstance* instance = FindSsInstance(address);
  if (!instance) {
    if (signal.sub_event() != SS_SETUP_prim) {
      LogSignalError(signal, "Unexpected IWU_PRIMITIVE subevent: %x before NULL State", signal.sub_event());
      return;
    }
    instance = CreateFAppSsInstance(signal, false, address, {}, SsDirection::kFromHandset);
    if (!instance) {
      LogSignalError(signal, "Failed to create SS_Instance in SS_SETUP_prim");
      return;
    }
  }
  if (signal.sub_event() == SS_RELEASE_prim) instance->released_by_pp = true;
  instance->timeout_is_no_answer = true;
  SsIwuStateMachine(signal, instance);
}

}  // namespace app_ss
