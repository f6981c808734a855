// The call settings process, and the analysis of an analog line's digits that goes by its settings.
#pragma once

#include "server/apps/call/instance.h"

namespace app_cc {

void HandleTsiConnectReq(const Signal& signal);

const std::string& OutgoingLinePrefix();

void AppendDialledDigits(const PbxCcInfo& info, Call& call);
void AppendAnalogDigits(Call& call, std::string_view digits);

// kPrefix: the digits so far are the beginning of the outgoing line prefix. kExact: they begin with all of
// it.
NumberMatch CheckOutgoingLinePrefix(std::string_view digits);

void MarkRecallAndPause(std::string& digits);

// Adds the digits to the call's `dialled_digits`, and decides how many of those go to the line next and
// whether they are the prefix. Returns whether to send them now, which is never while `hold_back`.
bool AnalyseAnalogDigits(Call& call, bool hold_back, std::string_view digits);

}  // namespace app_cc
