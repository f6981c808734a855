#include "proto/emd/msf.h"

#include "lib/qsf/text.h"

std::string MsfReleaseReasonText(uint8_t reason) {
  switch (reason) {
    case kMsfOk: return "OK";
    case kMsfInVoiceCall: return "PP in voice call";
    case kMsfNoAnswer: return "No answer";
    case kMsfOutOfRange: return "Out of range";
    case kMsfBusy: return "Busy";
    case kMsfPpUnknown: return "PP unknown";
    case kMsfPpUnknownReason: return "PP unknown rel. reason";
    case kMsfNotConnected: return "PP not in connected state";
    case kMsfDetached: return "PP detached";
    case kMsfNoPpOnLine: return "No PP assigned to line";
    case kMsfNoAnswerFromRfp: return "No answer";
    case kMsfException1: return "VXR except 1";
    case kMsfException2: return "VXR except 2";
    case kMsfException3: return "VXR except 3";
    case kMsfUnknownReason: return "VXR unknown rel. reason";
    case kMsfNoReason: return "No rel. reason";
    case kMsfForcedRelease: return "Forced release by 3rd part";
    case kMsfInCharger: return "PP in charger";
    default: return Format("%3d", reason);
  }
}
