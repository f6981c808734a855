// Behind a PBX an analog line dials the outgoing line prefix, waits for a second dial tone, and dials the
// rest. A recall brings the PBX's own dial tone back, so the prefix may come again after it.
#include <algorithm>

#include "server/apps/call/settings/settings.h"

namespace app_cc {

constexpr char kRecallLetter = 'R';
constexpr char kPauseLetter = 'P';

void AppendDialledDigits(const PbxCcInfo& info, Call& call) {
  CollectDigits(call.dialled_digits, info.text.view());
}

void AppendAnalogDigits(Call& call, std::string_view digits) {
  CollectDigits(call.analog->clip_digits, digits);
}

NumberMatch CheckOutgoingLinePrefix(std::string_view digits) {
  const std::string& prefix = OutgoingLinePrefix();
  if (prefix.empty() || digits.empty()) return NumberMatch::kNone;
  if (digits.starts_with(prefix)) return NumberMatch::kExact;
  return prefix.starts_with(digits) ? NumberMatch::kPrefix : NumberMatch::kNone;
}

void MarkRecallAndPause(std::string& digits) {
  std::replace(digits.begin(), digits.end(), char{kKeyRecall}, kRecallLetter);
  std::replace(digits.begin(), digits.end(), char{kKeyPause}, kPauseLetter);
}

bool AnalyseAnalogDigits(Call& call, bool hold_back, std::string_view digits) {
  std::string& dialled = call.dialled_digits;
  CollectDigits(dialled, digits);
  const NumberMatch prefix = call.prefix_pending ? CheckOutgoingLinePrefix(dialled) : NumberMatch::kNone;
  if (prefix != NumberMatch::kPrefix) {
    if (!dialled.empty()) call.prefix_pending = false;
    MarkRecallAndPause(dialled);
    if (prefix == NumberMatch::kExact) {
      call.digits_to_send = OutgoingLinePrefix().size();
      call.prefix_matched = true;
    } else if (dialled.find(kRecallLetter) != std::string::npos) {
      call.digits_to_send = 1;
      call.prefix_pending = true;
      call.prefix_matched = false;
    } else {
      call.digits_to_send = dialled.size();
    }
  }
  return call.digits_to_send != 0 && !hold_back;
}

}  // namespace app_cc
