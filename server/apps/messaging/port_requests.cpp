// The requests of the messaging ports, one row for each. A row opens the dialogue towards the handset when
// it is new, shows the handset an element, and says which count the statistics take.
#include "server/apps/messaging/port_requests.h"

#include <algorithm>
#include <cctype>

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/names.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/switches.h"
#include "server/apps/messaging/timers.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr char kPause = 0x05;
constexpr size_t kMaxExpandedSender = 63;
constexpr uint8_t kSetupFlagPlain = 1;
constexpr uint8_t kSetupFlagAnswer = 0;

std::string WithPauses(std::string_view sender, bool expand);

bool IsSipAddress(std::string_view sender, bool need_at) {
  std::string lower{sender};
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool sip = lower.find("sip:") != std::string::npos || lower.find("sips:") != std::string::npos;
  return sip && (!need_at || lower.find('@') != std::string::npos);
}

// Opens the dialogue towards the handset unless it is open; true when it did.
bool Open(SsInstance& instance, uint8_t flag) {
  if (instance.state != Null) return false;
  SendSsSetupPrim(instance.pmid, flag);
  instance.state = IncPending;
  return true;
}

void Release(SsInstance* instance, uint8_t reason) {
  SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
  ReleaseFAppSsInstance(instance);
}

void OnSetupReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfSetupReq>();
  if (!request) return;
  instance.owner.process = signal.header().OrgSrcProcessId;
  if (request->setup[3] & kMsfNotInVoiceCall) {
    SendMsfReleaseInd(&instance, &signal, "", kSsBusyReason);
    SsInstance* gone = &instance;
    return ReleaseFAppSsInstance(gone);
  }
  Open(instance, kSetupFlagPlain);
  std::string sender = request->sender.str();
  if (!IsSipAddress(sender, true)) sender = WithPauses(sender, false);
  instance.setup_options = request->setup;
  instance.text = request->text.str();
  instance.sender = std::move(sender);
  instance.alert_options = request->alert_options;
  SendMsfFacility(instance);
  const bool text_call = request->setup[0] & kMsfTextCall;
  if (text_call) {
    if (instance.state != Connected) StartSsTimer(instance, kResponseTimer, kResponseTime);
    AddTextCallToStatistics(instance.ppid, CallDirection::kIncoming);
  } else {
    instance.pp_facility_seen = false;
    if (instance.state != Connected) StartSsTimer(instance, kMsgTimer, kMsgTime);
  }
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kSetupReq, text_call);
}

void OnDispReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfDispReq>();
  if (!request) return;
  if (instance.state != IncPending && instance.state != OutgSsPresent && instance.state != Connected) {
    AddMsfEventToStatistics(kNoPpid, MsfEventType::kDispReq);
    return Release(&instance, kSsWrongStateReason);
  }
  instance.display_option = request->option;
  instance.text = request->text.str();
  instance.sender = ConvertPauseCharacters(request->second_text.view(), true);
  SendMsfDispFacility(instance);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kDispReq);
}

void OnConnectRes(const Signal&, SsInstance& instance) {
  switch (instance.state) {
    case OutgSsPresent:
    case OutgPending:
      SuspendTimer(instance.msg_timer);
      if (instance.state == OutgPending) AddMsfEventToStatistics(instance.ppid, MsfEventType::kConnectRes);
      instance.display_option = 0;
      instance.text.clear();
      instance.sender.clear();
      SendMsfDispFacility(instance);
      instance.state = Connected;
      break;
    case Null: return Release(&instance, kSsNotConnectedReason);
    default: SendMsfReleaseInd(&instance, nullptr, instance.local_no, kSsWrongStateReason); break;
  }
}

void OnReleaseReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfReleaseReq>();
  const uint8_t reason = request ? request->reason : kSsNormalReason;
  SuspendTimer(instance.msg_timer);
  SendSsReleasePrim(instance, reason, reason != 0);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kReleaseReq);
  Release(&instance, kSsNormalReason);
}

void OnStandbyTxtReq(const Signal& signal, SsInstance& instance) {
  wire::Reader in{signal.Tail<MsfStandbyTxtReq>()};
  const std::string_view text = in.text();
  Open(instance, kSetupFlagPlain);
  SendSsStandByTxtFacility(instance, text);
  StartSsTimer(instance, kMsgTimer, kMsgTime);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kStandbyText);
}

void OnAsciiStrReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfAsciiStrReq>();
  if (!request) return;
  wire::Writer data;
  data.bytes(request->options).chars(request->prompt.view());
  if (Open(instance, kSetupFlagAnswer)) StartSsTimer(instance, kResponseTimer, kResponseTime);
  SendAsciiStrSetupFacility(instance, data.view());
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kAsciiStr);
}

void OnMenuSelectSetupReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfMenuSelectSetupReq>();
  if (!request) return;
  const std::string_view menu = request->menu.view();
  wire::Writer data;
  data.u8(request->lines).u8(request->width);
  data.chars(menu.substr(0, size_t{request->lines} * request->width));
  if (Open(instance, kSetupFlagAnswer)) StartSsTimer(instance, kResponseTimer, kResponseTime);
  SendMenuSelectSetupFacility(instance, data.view());
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMenuSelect);
}

void OnPartialClearReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfPartialClearReq>();
  if (!request) return;
  const uint16_t mask = request->mask;
  const Octets<2> octets{static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)};  // as they stand
  switch (instance.state) {
    case Null:
      Open(instance, kSetupFlagAnswer);
      StartSsTimer(instance, kMsgTimer, kMsgTime);
      [[fallthrough]];
    case IncPending:
    case OutgSsPresent:
    case Connected:
      SendPartialClearFacility(instance, octets);
      AddMsfEventToStatistics(instance.ppid, MsfEventType::kPartialClear);
      break;
    case OutgPending:
    case IncNVMpending:
    case IncNVMconnected:
      AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
      [[fallthrough]];
    default: SendMsfReleaseInd(&instance, nullptr, instance.local_no, kSsBusyReason); break;
  }
}

void OnMwiReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfMwiReq>();
  if (!request) return;
  Open(instance, kSetupFlagPlain);
  SendMwiFacility(instance, static_cast<uint8_t>(request->count.value()));
  StartSsTimer(instance, kMsgTimer, kMsgTime);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMessageWaiting);
}

void OnNgPresenceReq(const Signal& signal, SsInstance& instance) {
  const auto* request = signal.As<MsfNgPresenceReq>();
  if (!request) return;
  Open(instance, kSetupFlagPlain);
  SendNgPresenceFacility(instance, static_cast<uint8_t>(request->mode.value()),
                         static_cast<uint8_t>(request->presence.value()));
  StartSsTimer(instance, kMsgTimer, kMsgTime);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kOther);  // the statistics have no count of their own
}

// Only the handsets of another maker take a dial mask; none of them has a dialogue here.
void OnEmergencyDialMaskReq(const Signal&, SsInstance& instance) {
  SendMsfReleaseInd(&instance, nullptr, instance.local_no, kSsNoReasonElement);
  SsInstance* gone = &instance;
  if (instance.state == Null) ReleaseFAppSsInstance(gone);
}

// An application's dialogue that a port may take over: the handset has not gone into an edit, the phonebook
// or a replace dialogue.
bool IsApplicationsDialogue(const SsInstance& instance) {
  const uint8_t owner = instance.owner.process;
  return owner != 0 && owner != APP_SS_PROCESS_ID && !IsMessagingPort(owner) && instance.state <= OutgPending;
}

bool OpensDialogue(SubEvent sub_event) {
  switch (sub_event) {
    case MSF_SETUP_req:
    case MSF_STANDBY_TXT_req:
    case MSF_ASCII_STR_req:
    case MSF_MENU_SELECT_SETUP_req:
    case MSF_MWI_req:
    case MSF_NG_PRESENCE_req: return true;
    default: return false;
  }
}

// The application hears that the handset is taken, as when it is busy, and the port starts a dialogue of its
// own. A request that opens one sends a set-up, which replaces the dialogue on the air; after any other the
// handset is released, or it would keep a dialogue that nobody has.
void GiveUpToPort(SsInstance*& instance, SubEvent request) {
  if (instance->state != Null && !OpensDialogue(request)) SendSsReleasePrim(*instance, kSsBusyReason, false);
  // A partner handset's dialogue ends in the partner's own message, as every end of it does.
  if (!instance->css_mode || !SendMesReleaseInd(instance, nullptr, kSsBusyReason))
    SendMsfReleaseInd(instance, nullptr, instance->line_local_no, kSsBusyReason);
  ReleaseFAppSsInstance(instance);
}

struct PortRequest {
  SubEvent sub_event;
  void (*handler)(const Signal& signal, SsInstance& instance);
};

// clang-format off
constexpr PortRequest kPortRequests[] = {
    {MSF_SETUP_req,                  OnSetupReq},
    {MSF_DISP_req,                   OnDispReq},
    {MSF_CONNECT_res,                OnConnectRes},
    {MSF_RELEASE_req,                OnReleaseReq},
    {MSF_STANDBY_TXT_req,            OnStandbyTxtReq},
    {MSF_ASCII_STR_req,              OnAsciiStrReq},
    {MSF_MENU_SELECT_SETUP_req,      OnMenuSelectSetupReq},
    {MSF_PARTIAL_CLEAR_req,          OnPartialClearReq},
    {MSF_MWI_req,                    OnMwiReq},
    {MSF_NG_PRESENCE_req,            OnNgPresenceReq},
    {MSF_NG_EMERGENCY_DIAL_MASK_req, OnEmergencyDialMaskReq},
};
// clang-format on

}  // namespace

namespace {

std::string WithPauses(std::string_view sender, bool expand) {
  if (!Switches().pause_characters) return std::string{sender};
  std::string converted;
  // A W grows the whole text by two, its NUL counted, while that stays within what a sender may hold; the
  // characters after it are kept either way.
  size_t length = sender.size() + 1;
  for (const char c : sender) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
      case 'S':
      case 'P':
      case ',': converted += kPause; break;
      case 'W':
        if (!expand) {
          converted += c;
        } else if (length < kMaxExpandedSender) {
          converted.append(3, kPause);
          length += 2;
        } else {
          converted += kPause;
        }
        break;
      default: converted += c; break;
    }
  }
  return converted;
}

}  // namespace

std::string ConvertPauseCharacters(std::string_view sender, bool expand) {
  return IsSipAddress(sender, false) ? std::string{sender} : WithPauses(sender, expand);
}

void SsHandleSsSignal(const Signal& signal) {
  if (signal.sub_event() == MSF_TX_POWER_RESTART_req) return StartTxPowerDistribution();
  const auto* row = std::find_if(std::begin(kPortRequests), std::end(kPortRequests),
                                 [&](const PortRequest& r) { return r.sub_event == signal.sub_event(); });
  if (row == std::end(kPortRequests)) {
    LogSignalError(signal, "Unexpected SsHandleSsSignal subevent: %x", signal.sub_event());
    TracePrint(5, "", "%s\n", MsfName(signal.sub_event()));
    return;
  }
  if (const SsInstance* busy = FindSsInstance(GetPpAddress(signal.header()));
      busy && busy->state >= IncNVMpending && OpensDialogue(signal.sub_event())) {
    // An edit, the phonebook or a replace dialogue holds the handset: the message would break into it, and
    // its sender would never hear of it again.
    return SendMsfReleaseInd(nullptr, &signal, {}, kSsBusyReason);
  }
  if (SsInstance* held = FindSsInstance(GetPpAddress(signal.header())); held && IsApplicationsDialogue(*held))
    GiveUpToPort(held, signal.sub_event());
  if (SsInstance* instance = FindOrCreateSsInstance(signal, {})) row->handler(signal, *instance);
}

}  // namespace app_ss
