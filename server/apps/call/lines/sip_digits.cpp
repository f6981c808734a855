#include "server/apps/call/lines/sip_digits.h"

#include "lib/qsf/log.h"
#include "server/apps/call/pbx_primitives.h"

namespace app_cc::sip_line {
namespace {

constexpr std::chrono::milliseconds kDigitPause = 1s;

// From this many digits in its first INFO, the SIP process takes them as the whole number.
constexpr size_t kEnBlocDigits = 2;

struct SplitDigits {
  std::string_view head;
  bool has_pause;
};

// Keeps what follows the first pause for later.
SplitDigits QueueTail(const Signal& signal, const PbxCcInfo& info, Call& call) {
  const std::string_view digits = info.text.view();
  const size_t pause = digits.find(kKeyPause);
  if (pause == std::string_view::npos) return {digits, false};
  call.sip->queued_info = signal.Clone();
  call.sip->queued_info.As<PbxCcInfo>()->text = digits.substr(pause + 1);
  return {digits.substr(0, pause), true};
}

void NoteDialledDigits(std::string& number, std::string_view digits) {
  const size_t room = kMaxCallText - number.size();
  if (room == 0) return LogMessage(kLogInfo, "Called party number is out of space");
  if (digits.size() > room) LogMessage(kLogInfo, "Called party number is too long, truncating");
  number += digits.substr(0, room);
}

void SendKeys(const PbxCcInfo& original, std::string_view keys) {
  auto info = NewSignal<PbxCcInfo>();
  info->header.Address = original.header.Address;
  info->up_ppid = original.up_ppid;
  info->text = keys;
  SendSignal(std::move(info), PROTOCOL_HANDLER_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, PBX_CC_INFO_prim);
}

}  // namespace

void StartDigitPauseTimer(Call& call) {
  if (!StartCallTimer(call.sip->digit_pause_timer, APP_CC_SIP_PROCESS_ID, DIGIT_PAUSE_TIMER, kDigitPause,
                      call, call.pp_address))
    LogMessage(kLogInfo, "DIGIT_PAUSE_TIMER was already allocated\n");
}

void cc_info_waitout_iwu_sip(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  const auto [head, has_pause] = QueueTail(signal, *info, call);

  // The SIP process discards keys between dialling a whole number and its answer, so their pause starts then.
  const bool dials_at_once = call.sip->dialled_number.empty() && head.size() >= kEnBlocDigits;
  if (has_pause && !dials_at_once) StartDigitPauseTimer(call);
  if (head.empty()) return;
  NoteDialledDigits(call.sip->dialled_number, head);
  SendKeys(*info, head);
}

void cc_info_waitinc_iwu_sip(const Signal& signal, Call& call) {
  const auto* info = signal.As<PbxCcInfo>();
  if (!info) return;
  const auto [head, has_pause] = QueueTail(signal, *info, call);
  if (has_pause) StartDigitPauseTimer(call);
  for (const char& key : head) SendKeys(*info, {&key, 1});
}

void RestoreCCInfoSignal(const Signal&, Call& call) {
  if (call.sip->queued_info)
    SendToIntf(std::exchange(call.sip->queued_info, {}), PBX_CC_INFO_prim, call, APP_CC_SIP_PROCESS_ID);
}

}  // namespace app_cc::sip_line
