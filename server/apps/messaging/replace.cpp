// The master handset's replace dialogue. Each step shows a text on the master handset; a wrong input shows
// why for 15 s and ends the dialogue.
#include "server/apps/messaging/replace.h"

#include <cctype>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "proto/emd/message.h"
#include "proto/emd/system_options.h"
#include "proto/info_elements.h"
#include "proto/msf_elements.h"
#include "proto/signal/app_db.h"
#include "proto/signal/iwu.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/core/trace.h"
#include "server/db/db.h"
#include "server/dect/dect.h"

namespace app_ss {
namespace {

enum ReplaceStep : uint8_t {
  kAskStart = 0,
  kDigitsOfDn = 1,
  kDigitsOfIpei = 2,
  kConfirm = 3,
  kBeforeWrite = 4,
  kAfterWrite = 5,
  kFinalText = 6,
};

constexpr auto kStepTime = 5000ms;
constexpr auto kFinalTextTime = 15000ms;
constexpr auto kSubscriptionWindow = 900000ms;
constexpr uint8_t kPrefixShown = '(';
constexpr uint8_t kKeyYes = '1';
constexpr uint8_t kKeyErase = '<';
constexpr uint8_t kKeyEraseCode = 0x1A;
constexpr size_t kIpeiTextLength = 13;  // five digits, a blank, seven digits
constexpr size_t kIpeiEmcDigits = 5;
constexpr uint8_t kMasterLid = 0x01;
constexpr uint8_t kDbWriteAnswerTo = ADMIN_PROCESS_ID;

Timer& subscription_window() {
  static Timer timer;
  return timer;
}

bool IsListedSeries(Ppid ppid) { return db_is_handset_series_1(ppid) || db_is_handset_series_2(ppid); }

void Show(SsInstance& instance, std::string text, uint8_t option = 0) {
  instance.display_option = option;
  instance.text = std::move(text);
  instance.sender.clear();
  SendMsfDispFacility(instance);
  instance.text.clear();
}

bool EndAfter(SsInstance& instance, std::string text) {
  Show(instance, std::move(text));
  instance.replace_step = kFinalText;
  StartSsTimer(instance, kReplaceTimer, kFinalTextTime);
  return false;
}

void SendSubscriptionWindowReq(uint8_t letter) {
  Signal request = NewEmdSignal(SystemOptionsEvent, SUBSCRIPTION_WRITE_REQ, Octets<1>{letter});
  SendSignal(std::move(request), SYSTEM_OPTION_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_MASTER_HANDSET);
}

void OpenSubscriptionWindow() {
  Timer& timer = subscription_window();
  if (!GetSubscriptionAllowed()) {
    SendSubscriptionWindowReq('A');
  } else if (!IsTimerRunning(timer)) {
    return;  // open for good: nothing to close later
  }
  if (!timer) timer = NewTimer(APP_SS_PROCESS_ID, kSubscriptionWindowTimer);
  StartTimer(timer, kSubscriptionWindow);
}

void SendReplaceHandsetReq(SsInstance& instance) {
  instance.replace_user = db_get_UserId_PPID(instance.replace_ppid);
  auto request = NewSignal<UserDataWriteReq>();
  request->context = instance.ppid;
  request->answer_to = kDbWriteAnswerTo;
  request->record_count = 1;
  request->field_mask = kUserHandset;
  request->user_id = instance.replace_user;
  request->ipei = instance.replace_ipei;
  SendSignal(std::move(request), APP_DB_PROCESS_ID);
}

bool OnDnDigit(SsInstance& instance, uint8_t key) {
  if (key == kKeyErase || key == kKeyEraseCode) {
    if (!instance.replace_dn.empty()) instance.replace_dn.pop_back();
    Show(instance, Format("Enter DN: %s ", instance.replace_dn.c_str()),
         instance.replace_dn.empty() ? 0 : kPrefixShown);
    return false;
  }
  if (!std::isdigit(key)) return true;
  if (instance.replace_dn.size() < kMaxLocalNo) instance.replace_dn += static_cast<char>(key);
  const std::string& dn = instance.replace_dn;
  Ppid matched = kNoPpid;
  switch (db_match_LocalNo(dn, &matched)) {
    case NumberMatch::kPrefix:
      Show(instance, Format("Enter DN: %s ", dn.c_str()), kPrefixShown);
      return false;
    case NumberMatch::kNone: return EndAfter(instance, Format("DN %s does not exist   ", dn.c_str()));
    case NumberMatch::kExact: break;
  }
  instance.replace_ipei_text.clear();
  const Ppid ppid = db_get_PPID_by_LocalNo(dn);
  if (db_get_Sharing(db_get_UserId_by_LocalNo(dn)) == Sharing::kLine)
    return EndAfter(instance,
                    Format("DN %s is a shared line and NOT a phone - can NOT be replaced!", dn.c_str()));
  if (ppid == instance.ppid)
    return EndAfter(instance, Format("DN %s is this phone. Can NOT replaced itself!", dn.c_str()));
  if (ppid == kNoPpid) {
    TracePrint(2, "p", instance.ppid, "MasterPP replace handset - DN: %s found but PPID %d(%04Xh) \n",
               dn.c_str(), matched, matched);
    return false;
  }
  instance.replace_ppid = ppid;
  Show(instance, "Enter new IPEI:");
  instance.replace_step = kDigitsOfIpei;
  TracePrint(2, "p", instance.ppid, "MasterPP replace handset - DN: %s found - PPID %d(%04Xh) \n", dn.c_str(),
             ppid, ppid);
  return false;
}

bool OnIpeiDigit(SsInstance& instance, uint8_t key) {
  std::string& text = instance.replace_ipei_text;
  if (key == kKeyErase || key == kKeyEraseCode) {
    if (!text.empty()) text.pop_back();
    if (text.size() == kIpeiEmcDigits) text.pop_back();  // the blank goes with the digit before it
    Show(instance, Format("Enter new IPEI: %s ", text.c_str()), text.empty() ? 0 : kPrefixShown);
    return false;
  }
  if (!std::isdigit(key)) return true;
  text += static_cast<char>(key);
  if (text.size() == kIpeiEmcDigits) text += ' ';
  if (text.size() < kIpeiTextLength) {
    Show(instance, Format("Enter new IPEI: %s ", text.c_str()), kPrefixShown);
    return false;
  }
  TracePrint(2, "p", instance.ppid, "MasterPP replace handset - new IPEI: %s ", text.c_str());
  Show(instance,
       Format(IsListedSeries(instance.ppid) ? "Replace %s with %s?" : "Replace %s with %s? 1:YES/0:NO",
              instance.replace_dn.c_str(), text.c_str()));
  instance.replace_step = kConfirm;
  return false;
}

bool OnConfirm(SsInstance& instance, uint8_t key) {
  if (key != kMsfKeyOk && key != kKeyYes) return EndAfter(instance, "Procedure cancel");
  const auto ipei = StringToIpei(instance.replace_ipei_text);
  if (!ipei) return EndAfter(instance, "Error in IPEI");
  if (db_get_PPID_by_IPEI(*ipei) != kNoPpid) return EndAfter(instance, "ERROR IPEI(SN)  already exist! ");
  instance.replace_ipei = *ipei;
  instance.replace_line_type = db_get_LineType_PPID(instance.replace_ppid);
  if (!db_is_known_EMC(*ipei)) {
    if (instance.replace_line_type == 'D')
      return EndAfter(instance, "Non corvanix DECT handset can NOT be replace a DECT-2-DECT PP");
    if (instance.replace_line_type == 'H')
      return EndAfter(instance, "Non corvanix DECT handset can NOT be replace a Handset sharing PP");
  }
  Show(instance, "Updating data Please wait");
  StartSsTimer(instance, kReplaceTimer, kStepTime);
  instance.replace_step = kBeforeWrite;
  OpenSubscriptionWindow();
  return false;
}

// The key of a keypad element in a facility; nothing when there is none.
std::optional<uint8_t> KeyOf(const Signal& signal) {
  const ByteView entry = FindIwuSubElement(static_cast<uint8_t>(MsfElement::kKeypad), signal.payload());
  if (entry.size() < 4) return std::nullopt;
  return entry[3];
}

bool OnKey(SsInstance& instance, uint8_t key) {
  switch (instance.replace_step) {
    case kAskStart:
      if ((key & 0xDF) != kMsfKeyOk) return true;
      Show(instance, "Enter DN:");
      instance.replace_dn.clear();
      instance.replace_step = kDigitsOfDn;
      return false;
    case kDigitsOfDn: return OnDnDigit(instance, key);
    case kDigitsOfIpei: return OnIpeiDigit(instance, key);
    case kConfirm: return OnConfirm(instance, key);
    default: return false;
  }
}

bool OnReplaceTimer(SsInstance& instance) {
  switch (instance.replace_step) {
    case kBeforeWrite:
      SendReplaceHandsetReq(instance);
      StartSsTimer(instance, kReplaceTimer, kStepTime);
      instance.replace_step = kAfterWrite;
      return false;
    case kAfterWrite:
      // The database's answer goes elsewhere: it is asked itself whether it took the IPEI.
      if (db_get_UserId_PPID(db_get_PPID_by_IPEI(instance.replace_ipei)) != instance.replace_user)
        return EndAfter(instance, "Error in IPEI");
      TracePrint(2, "p", instance.ppid, "You can now subscribe new handset (DN: %s, IPEI: %s)\n",
                 instance.replace_dn.c_str(), instance.replace_ipei_text.c_str());
      return EndAfter(instance, "You can now subscribe new handset");
    case kFinalText: return true;
    default: return false;
  }
}

}  // namespace

void HandleReplaceRequest(SsInstance& instance) {
  if (!(db_get_LID_PPID(instance.ppid) & kMasterLid)) {
    TracePrint(5, "p", instance.ppid, "MSFSetupInd [Function 1st cipher %Xh/%d] ", instance.function[0],
               instance.function[0]);
    return PassOnSetup(instance);
  }
  Show(instance, IsListedSeries(instance.ppid) ? "Replace Handset?" : "Replace Handset?        0:NO   1:YES");
  instance.state = SsState::MasterReplaceHS;
  instance.replace_step = kAskStart;
  TracePrint(5, "p", instance.ppid, "MSFSetupInd - MasterHandset - Start of Replace a handset");
}

bool MasterReplaceStateMachine(SsInstance& instance, const Signal& signal) {
  if (signal.event() == TIMEOUT_EVENT) return OnReplaceTimer(instance);
  if (signal.sub_event() == SS_RELEASE_prim) {
    TracePrint(3, "p", instance.ppid, "Replace HS procedure stopped from master handset \n");
    return true;
  }
  if (signal.sub_event() != SS_FACILITY_prim) return false;
  if (FindInfoElement(IWU_TO_IWU, signal.payload()).empty()) {
    TracePrint(2, "p", instance.ppid, "ERROR, IWU 2 IWU missing in signal from Master PP \n");
    return true;
  }
  if (instance.replace_step > kFinalText) {
    TracePrint(2, "p", instance.ppid, "ERROR, Instance for Master replacing HS in UNKNOWN state! ");
    return true;
  }
  const auto key = KeyOf(signal);
  if (!key) return false;
  return OnKey(instance, *key);
}

void EndSubscriptionWindow() {
  SendSubscriptionWindowReq('D');
  DeleteTimer(subscription_window());
}

}  // namespace app_ss
