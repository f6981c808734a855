// The handset's side of a dialogue. Each state looks for the elements it takes in a fixed order and handles
// the first that the facility holds. A handler may end the dialogue: it then nulls the instance.
#include "server/apps/messaging/handset/dialogue.h"

#include <algorithm>
#include <span>

#include "lib/wire/reader.h"
#include "proto/emd/msf.h"
#include "proto/info_elements.h"
#include "proto/msf_elements.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/iwu.h"
#include "proto/signal/msf_requests.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/handset/owner_reports.h"
#include "server/apps/messaging/names.h"
#include "server/apps/messaging/nv_data.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/phonebook.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/replace.h"
#include "server/apps/messaging/sharing.h"
#include "server/apps/messaging/sms.h"
#include "server/apps/messaging/status.h"
#include "server/apps/messaging/switches.h"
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
constexpr uint8_t kAlarmTestCfm = 0x37;
// This code and the two heartbeat codes below are the status types that OnPpStatus passes on
// without sending a status result back.
constexpr uint8_t kRetryConfigCfm = 0x2A;
constexpr uint8_t kHeartBeatConfigCfm = 0x2C;
constexpr uint8_t kHeartBeatInd = 0x2D;
constexpr uint8_t kLoneWorkerAnswered = 9;
constexpr uint8_t kLoneWorkerAck = 10;
// The presence element carries its own length in entry octet 3. At 3 or more it covers the kind in
// octet 4 and the two values in octets 5 and 6, which OnPresence then reads.
constexpr uint8_t kPresenceDataFrom = 3;
// Takes the place of release reason 0 while an NVM edit is open. Reason 0 means success in the
// set-up confirmation, so an edit that the handset broke off must carry another value.
constexpr uint8_t kNoResponseNvm = 85;
constexpr uint8_t kClearDisplayFunction = 0xD8;

// An element from its 0x7F on: [1] its length n + 1, [2] its code, [3] on its data.
struct Entry {
  // A view into the signal's payload, empty when the facility lacks the element. It must not
  // outlive the signal.
  ByteView octets;
  // Octets beyond the end read as 0, so handlers can ask for a fixed position in a short element
  // without a check of their own. A 0 may therefore mean "absent" as well as "sent as 0".
  uint8_t at(size_t k) const { return k < octets.size() ? octets[k] : 0; }
  // This is the length that the handset states, not the number of octets held. Handlers that cut
  // data by it also limit it to what is really there.
  uint8_t length() const { return at(1); }
  ByteView data() const { return octets.size() > 3 ? octets.subspan(3) : ByteView{}; }
};

// Three outcomes: a signal with nothing behind the primitive gives kSsShortReleaseReason, one
// without a usable reason element gives kSsNoReasonElement, and otherwise octet 1 of the element
// is the reason.
uint8_t GetSsReleaseReason(const Signal& signal) {
  if (signal.size() <= sizeof(SsReleasePrim)) return kSsShortReleaseReason;
  const ByteView reason = FindInfoElement(RELEASE_REASON, signal.Tail<SsReleasePrim>());
  return reason.size() >= 2 ? reason[1] : kSsNoReasonElement;
}

// R(r): the owner hears why the dialogue ended.
void Report(SsInstance* instance, uint8_t reason) {
  // In CSS mode the release goes out as a MES indication first. The MSF indication follows when
  // that call returns false, so the owner gets one of the two and not both.
  if (instance->css_mode && SendMesReleaseInd(instance, nullptr, reason)) return;
  SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
}

// The handset's dialogue is done: it is released towards the handset, and the owner hears reason 0.
void Finish(SsInstance*& instance) {
  // Both messages read the instance, so the release of the instance has to come last. The caller's
  // pointer is null afterwards and must not be used again.
  SendSsReleasePrim(*instance, kSsNormalReason, true);
  SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNormalReason);
  ReleaseFAppSsInstance(instance);
}

// The owner and the handset can be given different reasons. OnNoElement uses this in IncPending:
// for a facility without an IWU element the owner hears kSsUnknownElementReason and the handset
// kSsBusyReason.
void EndWith(SsInstance*& instance, uint8_t reason, uint8_t dect_reason) {
  Report(instance, reason);
  SendSsReleasePrim(*instance, dect_reason, true);
  ReleaseFAppSsInstance(instance);
}

bool IsSharedHandset(const SsInstance& instance) {
  return db_get_Sharing_PPID(instance.ppid) == Sharing::kHandset;
}

// A shared handset's long press of 8: the display clears and the handset leaves its line. Handset sharing
// may end the dialogue itself, so it is looked up again afterwards.
void ClearSharedHandset(SsInstance*& instance) {
  // The display message is built from these fields, so they are emptied before it is sent. It then
  // carries three zero octets: option 0, text length 0 and sender length 0.
  instance->display_option = 0;
  instance->text.clear();
  instance->sender.clear();
  SendMsfDispFacility(*instance);
  // The address is copied now because the instance may be gone after the call, and the old pointer
  // could not be used to look it up.
  const Pmid address = instance->pmid;
  const bool taken = hs_sharing_pp_event(instance->ppid, kHsLongPress);
  instance = FindSsInstance(address);
  // The handset is released here only if the dialogue survived and handset sharing did not take
  // the event. The instance itself is kept.
  if (instance && !taken) SendSsReleasePrim(*instance, kSsNormalReason, false);
}

// Handset sharing may take the answer, and may end the dialogue as it does: true when nothing more is to be
// done with the element.
bool TakenBySharing(SsInstance*& instance, std::optional<std::string_view> text, HsDialogueEvent event) {
  // Copied before the call for the same reason as in ClearSharedHandset: the pointer may be stale
  // once handset sharing returns.
  const Pmid address = instance->pmid;
  const bool taken = hs_sharing_dialogue(instance->ppid, text, event);
  instance = FindSsInstance(address);
  // A vanished dialogue counts as taken, so a caller that gets false may use the instance. After
  // true it may be null and has to be checked first.
  return taken || !instance;
}

void OnKeypad(SsInstance*& instance, const Entry& entry) {
  const uint8_t key = entry.at(3);
  switch (instance->state) {
    case IncPending:
    case OutgSsPresent:
      // The state changes before handset sharing is asked, because the instance may be null after
      // that call. If sharing takes the key, the owner gets no connect confirmation, but a
      // surviving dialogue is Connected all the same.
      if (key == kMsfKeyOk) {
        instance->state = Connected;
        if (!TakenBySharing(instance, std::nullopt, HsDialogueEvent::kEnterKey)) SendMsfConnectCfm(*instance);
      } else if (key == kMsfKeyTechnicalOk && instance->nv_data_pending) {
        TracePrint(3, "p", instance->ppid,
                   "PPID %d: Received technical Enter/OK, but internal MSF_NV_DATA_cfm were expected",
                   instance->ppid);
        // The handset answered with a key where NV data was due, so the dialogue ends. No release
        // indication is sent to the owner on this path.
        SendSsReleasePrim(*instance, kSsNormalReason, true);
        ReleaseFAppSsInstance(instance);
      } else {
        // Before the dialogue is connected, just these four keys reach the owner. Another key is
        // dropped without an answer and the state stays as it is.
        if (key == kKeyR || key == kKeyO || key == kKeyH || key == kKeyX) SendMsfKeypadInd(*instance, key);
        // Still waiting for the handset's answer: the wait goes on, or nothing would ever end the dialogue.
        if (instance->state == IncPending && !IsTimerRunning(instance->response_timer))
          StartSsTimer(*instance, kMsgTimer, kMsgTime);
      }
      break;
    // Once connected, each key is passed on unfiltered, OK included.
    case Connected: SendMsfKeypadInd(*instance, key); break;
    case IncNVMpending:
      // Only the OK key gets this far, since OnFacility skips other keys in this state through
      // IsKeypadOnlyOk. It confirms the edit set-up, and NV data is accepted from now on.
      SendPpNvmEditSetupCfm(*instance, kSsNormalReason);
      instance->state = IncNVMconnected;
      break;
    case PhoneBook: SendPhonebookReq(*instance, key); break;
    default: break;
  }
}

void OnPpStatus(SsInstance*& instance, const Entry& entry) {
  const uint8_t type = entry.at(3);
  if (type == kAlarmTestCfm) {
    // The alarm test ends here, before the status result and the timer handling below. If the
    // dialogue is still IncPending, KeepWaiting in OnFacility sees to it that a timer runs.
    SendPpAlarmTestCfm(instance->line_local_no, entry.octets, kSsNormalReason);
    // Answered once: how the dialogue ends after the result no longer counts as a failed test.
    if (instance->emd_request == PPAlarmTestReq) instance->emd_request = 0;
    // SsHandleIwuSignal sets this flag on each handset signal, so it has to be cleared in the
    // handler, after that point. The next signal sets it again.
    instance->timeout_is_no_answer = false;
    AddMsfEventToStatistics(instance->ppid, MsfEventType::kPpStatusInd);
    return;
  }
  // The stated length counts the code and the type as well, hence the 2 taken off. A length of 5
  // means code, type and three data octets; if only two are held, two are passed on, and a length
  // below 2 gives no data.
  const ByteView data = entry.octets.size() > 4 ? entry.octets.subspan(4) : ByteView{};
  HandlePpStatusElement(
      *instance, type,
      data.first(std::min<size_t>(data.size(), entry.length() >= 2 ? entry.length() - 2 : 0)));
  if (type != kRetryConfigCfm && type != kHeartBeatConfigCfm && type != kHeartBeatInd)
    SendPpStatusResFacility(*instance);
  // OnFacility stopped the message timer when this element arrived. The status was not the final
  // answer, so the wait starts afresh.
  if (instance->state == IncPending) return StartSsTimer(*instance, kMsgTimer, kMsgTime);
  if (instance->state != OutgSsPresent) return;
  // Without fast release the handset's own dialogue stays open for another kMsgTime, so that
  // further elements can follow. With it, the status was the whole purpose and the dialogue ends
  // at once.
  if (!Switches().fast_release) return StartSsTimer(*instance, kMsgTimer, kMsgTime);
  Finish(instance);
}

// The same element is an answer to a prompt while IncPending and an entry within a running
// dialogue otherwise. Handset sharing is told which one it is and may keep the text from the
// owner.
void OnTextEntered(SsInstance*& instance, const Entry& entry) {
  wire::Reader in{entry.data()};
  const uint8_t status = in.u8();
  // The stated length covers code and status too: 7 stands for a text of five characters. The
  // limit to the remaining octets keeps a wrong length from reading past the element.
  const ByteView text =
      in.bytes(std::min<size_t>(in.remaining(), entry.length() >= 2 ? entry.length() - 2 : 0));
  // Noted before handset sharing runs, as the instance may be null afterwards.
  const bool pending = instance->state == IncPending;
  const auto event = pending ? HsDialogueEvent::kTextAnswer : HsDialogueEvent::kTextInDialogue;
  if (!TakenBySharing(instance, wire::AsText(text), event))
    SendMsfAsciiStrCfm(*instance, status, wire::AsText(text));
  // This holds even when handset sharing took the text: the answer has come, so the response timer
  // must not run out on a dialogue that goes on.
  if (instance && pending) {
    SuspendTimer(instance->response_timer);
    instance->state = Connected;
  }
}

// A choice made while IncPending is the awaited answer, so it stops the response timer and
// connects the dialogue. In Connected it is simply passed on.
void OnMenuChoice(SsInstance*& instance, const Entry& entry) {
  if (instance->state == IncPending) {
    SuspendTimer(instance->response_timer);
    instance->state = Connected;
  }
  // The two octets behind the code are passed on, with 0 for one that the handset left out.
  SendMsfMenuSelectCfm(*instance, entry.at(3), entry.at(4));
}

void OnSmsResponse(SsInstance*& instance, const Entry& entry) {
  // The handset's own dialogue gets a new wait here. For IncPending, KeepWaiting does the same
  // after the handler, unless another timer still runs.
  if (instance->state == OutgSsPresent) StartSsTimer(*instance, kMsgTimer, kMsgTime);
  // The handset has reacted, so the flag that SsHandleIwuSignal just set is taken back before the
  // dialogue waits on.
  instance->timeout_is_no_answer = false;
  SendSmsResponseInd(*instance, entry.octets);
}

void OnExtenHw(SsInstance*& instance, const Entry& entry) {
  switch (instance->state) {
    case IncPending:
    // The indication is the whole content of such a dialogue. It has to be sent before Finish,
    // which gives up the instance.
    case OutgSsPresent: MSFExtenHwInd(*instance, entry.octets); return Finish(instance);
    // In a connected dialogue the indication is one event among others, and the dialogue stays
    // open.
    case Connected: return MSFExtenHwInd(*instance, entry.octets);
    case IncNVMpending:
    // The hardware event breaks into an NVM edit. The edit is first confirmed as busy, then the
    // code below the switch passes the event on and ends the dialogue.
    case IncNVMconnected: SendPpNvmEditSetupCfm(*instance, kSsBusyReason); break;
    default: break;
  }
  // Reached from the two NVM states and from PhoneBook. Unlike Finish, this way out sends no MSF
  // release indication.
  MSFExtenHwInd(*instance, entry.octets);
  SendSsReleasePrim(*instance, kSsNormalReason, true);
  ReleaseFAppSsInstance(instance);
}

void OnStandbyTextCfm(SsInstance*& instance, const Entry& entry) {
  // When the dialogue is not waiting for this confirmation, handset sharing is asked first and the
  // dialogue stays open unless sharing ends it.
  if (instance->state != IncPending) {
    if (!TakenBySharing(instance, std::nullopt, HsDialogueEvent::kStandbyTextCfm))
      SendTempStandByTxtCfm(*instance, entry.at(3));
    return;
  }
  // While IncPending the confirmation completes the owner's request, and handset sharing is not
  // asked. The steps match Finish except for the false in the release, so the two cannot simply be
  // merged.
  SendTempStandByTxtCfm(*instance, entry.at(3));
  SendSsReleasePrim(*instance, kSsNormalReason, false);
  SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNormalReason);
  ReleaseFAppSsInstance(instance);
}

void OnNvData(SsInstance*& instance, const Entry& entry) {
  // During an edit the data answers one read, and the dialogue stays open for the next. In
  // IncPending it answers a single request, and the dialogue is finished with it.
  if (instance->state == IncNVMconnected) return SendPpNvmEditReadCfm(*instance, entry.octets);
  if (instance->state != IncPending) return;
  SendPpNvDataCfm(*instance, entry.octets);
  Finish(instance);
}

void OnOutgoingMessage(SsInstance*& instance, const Entry& entry) {
  if (instance->state != OutgSsPresent) return;
  // The message is handed over before Finish, because the indication still needs the instance.
  SendOutgMsfSetupInd(entry.octets, *instance);
  Finish(instance);
}

// The element goes on unread and in full, and neither state nor timers are touched here. Each
// state's search order includes this code.
void OnCss(SsInstance*& instance, const Entry& entry) { SendDrellMesFacilityInd(*instance, entry.octets); }

void OnLoneWorker(SsInstance*& instance, const Entry& entry) {
  if (instance->state != IncPending && instance->state != OutgSsPresent) return;
  const uint8_t sub_code = entry.at(3);
  // These three sub-codes stop the guard timer and clear the no-answer flag. In IncPending,
  // KeepWaiting then starts the message timer unless another timer runs, so the dialogue is not
  // left without a limit.
  if (sub_code == 2 || sub_code == 4 || sub_code == 6) {
    SuspendTimer(instance->guard_timer);
    instance->timeout_is_no_answer = false;
    SendLoneWorkerEmdInd(*instance, entry.octets);
  } else if (sub_code == 7) {
    // Passed on only: the guard timer runs on and the no-answer flag stays set.
    SendLoneWorkerEmdInd(*instance, entry.octets);
  } else if (sub_code == kLoneWorkerAnswered) {
    // This sub-code is also acknowledged to the handset, with its next octet echoed. If 9 is
    // followed by 5, the handset gets 10, 0, 5. A sub-code outside these branches is dropped, yet
    // counts as handled, so OnNoElement does not end the dialogue.
    SendLoneWorkerEmdInd(*instance, entry.octets);
    SendLoneWorkerFacility(*instance, kLoneWorkerAck, Octets<2>{0, entry.at(4)});
  }
}

void TraceFunction(const SsInstance& instance) {
  const Octets<4>& f = instance.function;
  // The first octet alone picks the format. '1' '2' '3' '4' is traced as characters, while a
  // function that starts with 0xD8 is traced in decimal, as 216.
  if (f[0] >= 0x21 && f[0] <= 0x7A) {
    TracePrint(5, "p", instance.ppid, "MsfFunctionInd %c%c%c%c [0x%02X.0x%02X.0x%02X.0x%02X] \n", f[0], f[1],
               f[2], f[3], f[0], f[1], f[2], f[3]);
  } else {
    TracePrint(5, "p", instance.ppid, "MsfFunctionInd %d %d %d %d [0x%02X.0x%02X.0x%02X.0x%02X] \n", f[0],
               f[1], f[2], f[3], f[0], f[1], f[2], f[3]);
  }
}

// What a handset's function key or long press asks for.
void DispatchFunction(SsInstance*& instance) {
  // A reference into the instance, so it must not be read after a call that may end the dialogue.
  // The branches below return straight after such calls.
  const Octets<4>& f = instance->function;
  // A long press counts only when it is switched on for its digit. The codes 0xE7 to 0xE9 tested
  // below do not pass through here and work whatever the switches say.
  const auto long_press = [&](int digit) {
    return f[0] == kMsfLongPress + digit && Switches().long_press[digit];
  };
  TraceFunction(*instance);
  // This one key is sent on as a phone-book key before PhonebookEnabled is asked, and the state
  // does not change.
  if (f[0] == 'T' && f[1] == 0x00 && f[2] == 0x39 && f[3] != 0)
    return SendPhonebookKeyReq(*instance, {}, true);
  // The phone book opens on the remaining 'T', 0 functions and on a long press of 0 to 5.
  bool phonebook_key = f[0] == 'T' && f[1] == 0x00;
  for (int digit = 0; digit <= 5; ++digit) phonebook_key = phonebook_key || long_press(digit);
  // With the phone book off, phonebook_key stays true. The block below is then skipped and the key
  // goes to PassOnSetup like an ordinary function.
  if (phonebook_key && PhonebookEnabled()) {
    SendPhonebookReq(*instance, 0);
    // From here on the handset's keys reach SendPhonebookReq through OnKeypad, and the search
    // order is that of the phone book.
    instance->state = PhoneBook;
    return;
  }
  if (!phonebook_key) {
    if (long_press(9) || f[0] == 0xE9) {
      // Log-in is offered only when it is enabled and the line type is 0 or 'S'. Otherwise control
      // leaves this chain and reaches PassOnSetup.
      const char line_type = db_get_LineType_PPID(instance->ppid);
      // Without a log-in to offer, the press goes to the applications like any other.
      if (db_handset_login_enabled() && (line_type == 0 || line_type == 'S'))
        return SendMsfSetupIndToBinding(*instance);
    } else if (long_press(7) || f[0] == 0xE7 || (f[0] == '1' && f[1] == '2' && f[2] == '3' && f[3] == '4')) {
      // Besides the two key codes, the typed digits 1234 lead to a replacement too.
      return HandleReplaceRequest(*instance);
    } else if ((long_press(8) || f[0] == 0xE8) && IsSharedHandset(*instance)) {
      // Only a shared handset gets here. At another handset the same press falls through and is
      // passed on as a function.
      TracePrint(5, "p", instance->ppid, "Long key press '8' (0xD8)");
      return ClearSharedHandset(instance);
    }
  }
  TracePrint(5, "p", instance->ppid, "MSFSetupInd [Function 1st cipher %Xh/%d] ", f[0], f[0]);
  PassOnSetup(*instance);
}

void OnFunction(SsInstance*& instance, const Entry& entry) {
  const ByteView data = entry.data();
  // Cleared first because the element may hold fewer than four octets. 'T' alone becomes 'T', 0,
  // 0, 0, with nothing left over from an earlier function; octets beyond the fourth are ignored.
  instance->function = {};
  std::copy_n(data.begin(), std::min(data.size(), instance->function.size()), instance->function.begin());
  // A function starts something only in the handset's own dialogue. In IncPending and Connected it
  // is stored, and just the clear-display code of a shared handset has an effect.
  if (instance->state == OutgSsPresent) return DispatchFunction(instance);
  if (instance->function[0] == kClearDisplayFunction && IsSharedHandset(*instance))
    ClearSharedHandset(instance);
}

// The handset's presence: shown, or one chosen by the user, which goes to the SIP process.
void OnPresence(SsInstance*& instance, const Entry& entry) {
  // A length below 2 leaves no room for data behind the code, so the dialogue ends for both sides.
  if (entry.length() < 2) return EndWith(instance, kSsPresenceReason, kSsPresenceReason);
  // Octet 3 is the element's inner length, which puts the kind at octet 4.
  const uint8_t kind = entry.at(4);
  if (kind == kPresenceShown) {
    SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsNormalReason);
    // The owner has its result with reason 0. Only a dialogue that was waiting for this
    // confirmation ends with it; in the other states the handset's dialogue goes on.
    if (instance->state != IncPending) return;
    SendSsReleasePrim(*instance, kSsPresenceReason, true);
    return ReleaseFAppSsInstance(instance);
  }
  // The inner length is checked before octets 5 and 6 are used, as missing ones would read as 0
  // and pass for a real choice. A choice that is too short, or an unknown kind, ends the dialogue
  // below.
  if (kind == kPresenceChosen && entry.at(3) >= kPresenceDataFrom) {
    SendNgPresenceInd(*instance, entry.at(5), entry.at(6), PROTOCOL_HANDLER_PROCESS_ID);
    return SendNgPresenceAckFacility(*instance);
  }
  EndWith(instance, kSsPresenceReason, kSsPresenceReason);
}

void OnPhonebookKey(SsInstance*& instance, const Entry& entry) {
  SendPhonebookKeyReq(*instance, entry.octets, false);
  // The first such key moves the handset's own dialogue into the phone book. In PhoneBook itself
  // the state stays.
  if (instance->state == OutgSsPresent) instance->state = PhoneBook;
}

using Handler = void (*)(SsInstance*& instance, const Entry& entry);

// Rows are found by code, so their order has no effect; the search orders below set the priority.
// A code in a search order must have a row here, because OnFacility uses the row it finds without
// a check.
struct ElementRow {
  MsfElement code;
  Handler handler;
};

// clang-format off
constexpr ElementRow kElements[] = {
    {kKeypad,          OnKeypad},
    {kPpStatus,        OnPpStatus},
    {kTextEntered,     OnTextEntered},
    {kMenuChoice,      OnMenuChoice},
    {kSmsResponse,     OnSmsResponse},
    {kExtenHwInd,      OnExtenHw},
    {kStandbyTextCfm,  OnStandbyTextCfm},
    {kNvData,          OnNvData},
    {kOutgoingMessage, OnOutgoingMessage},
    {kCss,             OnCss},
    {kLoneWorker,      OnLoneWorker},
    {kFunction,        OnFunction},
    {kPresence,        OnPresence},
    {kPhonebookKey,    OnPhonebookKey},
};

// The order in which each state looks for elements.
constexpr MsfElement kIncPendingOrder[] = {kKeypad, kPpStatus, kTextEntered, kMenuChoice, kSmsResponse,
    kExtenHwInd, kStandbyTextCfm, kNvData, kCss, kLoneWorker, kFunction, kPresence};
// The function comes first here: a facility with both a function and a key is handled as a
// function, and the key is ignored.
constexpr MsfElement kOutgSsPresentOrder[] = {kFunction, kPhonebookKey, kKeypad, kTextEntered,
    kStandbyTextCfm, kPpStatus, kOutgoingMessage, kSmsResponse, kExtenHwInd, kCss, kLoneWorker, kPresence};
// NV data and lone-worker elements are not looked for here. On their own they end a connected
// dialogue through OnNoElement.
constexpr MsfElement kConnectedOrder[] = {kKeypad, kPpStatus, kTextEntered, kMenuChoice, kSmsResponse,
    kExtenHwInd, kStandbyTextCfm, kCss, kFunction, kPresence};
constexpr MsfElement kNvmPendingOrder[] = {kKeypad, kPpStatus, kSmsResponse, kExtenHwInd, kCss};
// NV data comes first, as it is what an open edit waits for. Keys are not looked for in this
// state.
constexpr MsfElement kNvmConnectedOrder[] = {kNvData, kPpStatus, kSmsResponse, kExtenHwInd, kCss};
constexpr MsfElement kPhoneBookOrder[] = {kKeypad, kPpStatus, kSmsResponse, kExtenHwInd, kPhonebookKey, kCss};
// clang-format on

std::span<const MsfElement> SearchOrder(SsState state) {
  // The spans point to the constant arrays above and stay valid. A state without an order gets an
  // empty span, so OnFacility goes straight on to OnNoElement.
  switch (state) {
    case IncPending: return kIncPendingOrder;
    case OutgSsPresent: return kOutgSsPresentOrder;
    case Connected: return kConnectedOrder;
    case IncNVMpending: return kNvmPendingOrder;
    case IncNVMconnected: return kNvmConnectedOrder;
    case PhoneBook: return kPhoneBookOrder;
    default: return {};
  }
}

// Nothing in the facility that this state takes.
void OnNoElement(SsInstance*& instance, ByteView iwu_element) {
  const bool has_iwu_element = !iwu_element.empty();
  switch (instance->state) {
    case IncPending:
      return EndWith(instance, kSsUnknownElementReason,
                     has_iwu_element ? kSsUnknownElementReason : kSsBusyReason);
    case OutgSsPresent:
      if (has_iwu_element) {
        // Laid out as SendMsfElement writes it, the six octets skipped are identifier, length and
        // the four of the envelope head. The three traced are then 0x7F, the inner length and the
        // unknown code.
        wire::Reader in{iwu_element};
        in.skip(6);
        const uint8_t a = in.u8(), b = in.u8(), c = in.u8();
        TracePrint(5, "p", instance->ppid, "Unknown element in Iwu2Iwu (IWU len: %d, SIE %02X %02X %02X)\n",
                   static_cast<int>(iwu_element.size() > 1 ? iwu_element[1] : 0), a, b, c);
      }
      // The handset is released first, then the owner is told. Outside CSS mode the owner hears
      // kSsInVoiceCallReason, not the reason that the handset gets.
      SendSsReleasePrim(*instance, kSsUnknownElementReason, true);
      if (instance->css_mode) {
        Report(instance, kSsUnknownElementReason);
      } else {
        SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsInVoiceCallReason);
      }
      return ReleaseFAppSsInstance(instance);
    case Connected:
    case PhoneBook:
      // A facility without an IWU element does not disturb a running dialogue; one with an element
      // that this state cannot take ends it.
      if (!has_iwu_element) return;
      return EndWith(instance, kSsUnknownElementReason, kSsUnknownElementReason);
    // The NVM states let an unknown facility pass and wait on.
    default: return;
  }
}

// False for one case: a key other than OK while an NVM edit waits for its confirmation. OnFacility
// then goes on to the next element in the order as if the key were not there.
bool IsKeypadOnlyOk(SsState state, MsfElement code, const Entry& entry) {
  return state != IncNVMpending || code != kKeypad || entry.at(3) == kMsfKeyOk;
}

// What the facility trace calls the element.
std::string Describe(MsfElement code, const Entry& entry) {
  char text[32];
  switch (code) {
    case kKeypad:
      if (entry.at(3) == kMsfKeyOk) {
        snprintf(text, sizeof text, "MSFKeyPad %d ", entry.at(3));
      } else {
        snprintf(text, sizeof text, "MSFKeyPadInd [%Xh]", entry.at(3));
      }
      return text;
    case kPpStatus: {
      const ByteView data = entry.octets.size() > 4 ? entry.octets.subspan(4) : ByteView{};
      return PpStatusName(entry.at(3), entry.length(), data);
    }
    case kTextEntered: return "AsciiStrCfm";
    case kMenuChoice: return "MenuSelectCfm";
    case kCss: return "MesFacilityInd";
    case kLoneWorker: return "LoneWorkerMode";
    default: snprintf(text, sizeof text, "%02Xh", static_cast<unsigned>(code)); return text;
  }
}

// The caller passes its own copies of the PPID and address, since the instance may be null by now.
// The pointer serves only to choose the wording.
void TraceFacility(const SsInstance* instance, Ppid ppid, const std::string& pp, const std::string& what) {
  if (!IsMsfTraceEnabled()) return;
  if (instance) {
    TracePrint(3, "p", ppid, "Suppl. Service facility (%s) received from PP %s \n", what.c_str(), pp.c_str());
  } else {
    TracePrint(3, "p", ppid, "Suppl. Service facility (%s)\n", what.c_str());
  }
}

// A dialogue that still waits for the handset after its answer waits by a timer, or nothing would ever end it
// and every other owner would find the handset busy.
void KeepWaiting(SsInstance* instance) {
  if (!instance || instance->state != IncPending) return;
  // One running timer of the three is enough. The check prevents a longer wait, set by a request
  // or a handler, from being joined by the message timer.
  if (IsTimerRunning(instance->msg_timer) || IsTimerRunning(instance->response_timer) ||
      IsTimerRunning(instance->guard_timer))
    return;
  StartSsTimer(*instance, kMsgTimer, kMsgTime);
}

void OnFacility(const Signal& signal, SsInstance*& instance) {
  // The handset has reacted, so the message timer stops before the element is known. Handlers
  // start it again where the wait goes on, and KeepWaiting covers those that do not.
  if (instance->state == IncPending) SuspendTimer(instance->msg_timer);
  const ByteView elements = signal.payload();
  // Copied before the handler runs, because the trace at the end needs them even if the dialogue
  // has ended.
  const Ppid ppid = instance->ppid;
  const std::string pp = PmidToString(instance->pmid);
  // One facility leads to one handler: the first match returns, and further elements in the same
  // facility are not looked at.
  for (const MsfElement code : SearchOrder(instance->state)) {
    const Entry entry{FindIwuSubElement(static_cast<uint8_t>(code), elements)};
    if (entry.octets.empty() || !IsKeypadOnlyOk(instance->state, code, entry)) continue;
    const auto* row = std::find_if(std::begin(kElements), std::end(kElements),
                                   [&](const ElementRow& r) { return r.code == code; });
    const std::string what = Describe(code, entry);
    row->handler(instance, entry);
    // Must follow the handler, which may have changed the state, started a timer or nulled the
    // instance.
    KeepWaiting(instance);
    return TraceFacility(instance, ppid, pp, what);
  }
  OnNoElement(instance, FindInfoElement(IWU_TO_IWU, elements));
}

// In states 4 and 8 only a heartbeat is taken; state 8 hands everything else to the replace dialogue.
void HandlePpStatusFacility(const Signal& signal, SsInstance*& instance) {
  // Without a status element the entry is empty and octet 3 reads as 0, which is not the heartbeat
  // code.
  const Entry entry{FindIwuSubElement(static_cast<uint8_t>(kPpStatus), signal.payload())};
  if (entry.at(3) == kHeartBeatInd) {
    const ByteView data = entry.octets.size() > 4 ? entry.octets.subspan(4) : ByteView{};
    HandlePpStatusElement(*instance, kHeartBeatInd, data);
    // The heartbeat prolongs the wait and goes no further, so the replace dialogue does not see
    // it.
    return StartSsTimer(*instance, kMsgTimer, kMsgTime);
  }
  // The replace dialogue returns true when it is finished, and the instance is then released. In
  // OutgPending a facility other than a heartbeat is dropped.
  if (instance->state != MasterReplaceHS || !MasterReplaceStateMachine(*instance, signal)) return;
  SendSsReleasePrim(*instance, kSsNormalReason, false);
  ReleaseFAppSsInstance(instance);
}

void OnHandsetSetup(const Signal& signal, SsInstance*& instance) {
  switch (instance->state) {
    case Null:
      SendMesSetupInd(*instance);
      TracePrint(3, "p", instance->ppid, "Suppl. Service setup received from PPID %s \n",
                 PmidToString(instance->pmid).c_str());
      instance->state = OutgSsPresent;
      // A handset that opens and then says nothing would otherwise hold its dialogue for good.
      return StartSsTimer(*instance, kMsgTimer, kMsgTime);
    case IncPending:
      // Both sides opened at once: the handset's dialogue wins.
      SendMesSetupInd(*instance);
      SuspendTimer(instance->msg_timer);
      // The owner's request loses to the handset's set-up. For an unlisted handset the owner is
      // told at once that the handset is busy.
      if (db_is_not_listed_handset(instance->ppid)) {
        SendMsfReleaseInd(instance, nullptr, instance->local_no, kSsBusyReason);
        // That was the owner's one report: what is left is the handset's own dialogue.
        instance->owner = OwnerOf(signal);
      }
      TracePrint(5, "p", instance->ppid, "%s calling AddCallReleaseToStatistics ??? to much\n",
                 "SsIwuStateMachine");
      // Counted for each such collision, whether or not the owner was given a release indication.
      AddCallReleaseToStatistics(instance->ppid, CallType::kMessagingRefused);
      break;
    case IncNVMpending:
    case IncNVMconnected:
      SuspendTimer(instance->msg_timer);
      // The handset's own set-up ends the NVM edit before it is done, so the edit is confirmed as
      // busy before the new dialogue is announced.
      SendPpNvmEditSetupCfm(*instance, kSsBusyReason);
      SendMesSetupInd(*instance);
      break;
    default:
      LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                     StateName(instance->state));
      return;
  }
  TracePrint(3, "p", instance->ppid, "Suppl. Service setup received from PP %s \n",
             PmidToString(instance->pmid).c_str());
  // After a collision the instance lives on as the handset's own dialogue, in the same state that
  // a set-up from Null leads to.
  instance->state = OutgSsPresent;
}

void OnHandsetRelease(const Signal& signal, SsInstance*& instance) {
  const uint8_t reason = GetSsReleaseReason(signal);
  const std::string pp = PmidToString(instance->pmid);
  switch (instance->state) {
    case IncPending: {
      SuspendTimer(instance->msg_timer);
      // Settled before the owner is told anything: a request that will be sent again has not
      // failed yet, so its release report is held back below.
      const bool resend = RetryPendingEmdRequest(*instance, reason);
      if (instance->css_mode && SendMesReleaseInd(instance, nullptr, reason)) break;
      // A message whose set-up asked for no report ends without one.
      if (!(instance->setup_options[1] & kSetupNoReleaseReport) && !resend)
        SendMsfReleaseInd(instance, nullptr, instance->local_no, reason);
      TracePrint(3, "p", instance->ppid,
                 "[IncPending]Suppl. Service release received from PP %s, ReleaseCode: %d/%Xh \n", pp.c_str(),
                 reason, reason);
      if (resend) {
        // Returning here skips the release of the instance at the end. It waits in Null with its
        // request for the repeated attempt.
        instance->state = Null;
        return;
      }
      break;
    }
    case OutgPending: SuspendTimer(instance->msg_timer); [[fallthrough]];
    case Connected:
    case PhoneBook:
      Report(instance, reason);
      TracePrint(3, "p", instance->ppid,
                 "[%s]Suppl. Service release received from PP %s, ReleaseCode: %d/%Xh \n",
                 instance->state == Connected     ? "Connected"
                 : instance->state == OutgPending ? "Outg Pending"
                                                  : "Phone book",
                 pp.c_str(), reason, reason);
      break;
    case OutgSsPresent:
      Report(instance, reason);
      TracePrint(3, "p", instance->ppid,
                 "[Outg Present]Suppl. Service release received from PPID %d, ReleaseCode: %d/%Xh \n",
                 instance->ppid, reason, reason);
      break;
    case IncNVMpending:
      SuspendTimer(instance->msg_timer);
      // A release with reason 0 is reported as 85, because 0 in this confirmation would tell the
      // owner that the edit had been opened.
      SendPpNvmEditSetupCfm(*instance, reason == 0 ? kNoResponseNvm : reason);
      TracePrint(3, "p", instance->ppid,
                 "[Inc NVM pending]Suppl. Service release received from PP %s, ReleaseCode: %d/%Xh \n",
                 pp.c_str(), reason, reason);
      break;
    case IncNVMconnected:
      SuspendTimer(instance->msg_timer);
      // The set-up was already confirmed, so the end is reported as a release of the edit. Reason
      // 0 is replaced by 85 here as well.
      SendNVMEditReleaseInd(*instance, reason == 0 ? kNoResponseNvm : reason);
      TracePrint(3, "p", instance->ppid,
                 "[Inc NVM connected]Suppl. Service release received from PP %s, Releasecode: %d/%Xh \n",
                 pp.c_str(), reason, reason);
      break;
    // The replace dialogue sees the release, but its result is not needed: the instance is
    // released below in either case.
    case MasterReplaceHS: MasterReplaceStateMachine(*instance, signal); break;
    default:
      LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                     StateName(instance->state));
      return;
  }
  // Reached by each branch that breaks out of the switch. The resend and the unexpected state
  // return earlier and keep the instance.
  ReleaseFAppSsInstance(instance);
}

void SsIwuStateMachine(const Signal& signal, SsInstance*& instance) {
  if (instance->owner.process == 0xFF) instance->owner.process = 0;
  if (signal.sub_event() == SS_FACILITY_prim) {
    // The first element of the handset's own dialogue says what comes next, and no longer the set-up's wait.
    if (instance->state == OutgSsPresent && !instance->pp_facility_seen) SuspendTimer(instance->msg_timer);
    instance->pp_facility_seen = true;
  }
  switch (signal.sub_event()) {
    case SS_SETUP_prim: return OnHandsetSetup(signal, instance);
    case SS_FACILITY_prim:
      // Handled before the general search, as OnFacility has no search order for these two states.
      if (instance->state == OutgPending || instance->state == MasterReplaceHS)
        return HandlePpStatusFacility(signal, instance);
      // A facility in Null belongs to no open dialogue. It leaves the switch and is logged as
      // unexpected.
      if (instance->state == Null) break;
      return OnFacility(signal, instance);
    case SS_RELEASE_prim: return OnHandsetRelease(signal, instance);
    default: break;
  }
  LogSignalError(signal, "IWU_PRIMITIVE: Unexpected subevent: %x in %s", signal.sub_event(),
                 StateName(instance->state));
}

}  // namespace

void SsHandleIwuSignal(const Signal& signal) {
  // This confirmation belongs to no dialogue, so it is dealt with before an address is read or an
  // instance looked up.
  if (signal.sub_event() == CLMS_cfm) return OnClmsSegmentSent();
  const Pmid address = GetPpAddress(signal.header());
  SsInstance* instance = FindSsInstance(address);
  if (!instance) {
    // Only a set-up may open a dialogue. A late facility or release for one that has ended is
    // logged and dropped, and creates nothing.
    if (signal.sub_event() != SS_SETUP_prim) {
      LogSignalError(signal, "Unexpected IWU_PRIMITIVE subevent: %x before NULL State", signal.sub_event());
      return;
    }
    instance = CreateFAppSsInstance(signal, false, address, {}, SsDirection::kFromHandset);
    // Creation can fail. The set-up is then logged and dropped before the state machine could use
    // a null instance.
    if (!instance) {
      LogSignalError(signal, "Failed to create SS_Instance in SS_SETUP_prim");
      return;
    }
  }
  // Set before the state machine runs, because a release normally gives up the instance there.
  if (signal.sub_event() == SS_RELEASE_prim) instance->released_by_pp = true;
  // The default for each handset signal. Handlers that accept an answer clear it afterwards, so it
  // must not be moved behind the state machine.
  instance->timeout_is_no_answer = true;
  // The instance may be null when this returns, so nothing that uses it may follow.
  SsIwuStateMachine(signal, instance);
}

}  // namespace app_ss
