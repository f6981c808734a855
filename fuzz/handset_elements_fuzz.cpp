// fuzz options: -max_len=512
// The information elements of a call-control message from a handset, as call control reads them: the basic
// service and release reason, and the system's own sub-elements inside IWU-TO-IWU (call-control messages,
// errors, software-update information and the quality report).
#include "fuzz/support/process.h"
#include "proto/info_elements.h"
#include "server/apps/call/control/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");

  const ByteView elements{data, size};
  for (const uint8_t id : {BASIC_SERVICE, RELEASE_REASON, IWU_TO_IWU, ESCAPE_FOR_EXTENSION, MULTI_KEYPAD})
    (void)FindInfoElement(id, elements);
  for (unsigned code = 0; code <= 0xFF; ++code) (void)FindIwuSubElement(static_cast<uint8_t>(code), elements);

  const Signal signal = NewSignal(elements);
  app_cc::Call call;
  call.ppid = 1;
  (void)app_cc::GetReleaseReason(signal);
  (void)app_cc::GetServiceClass(signal);
  (void)app_cc::GetNgCapability(signal);
  app_cc::HandleProprietaryInfo(signal, call);
  app_cc::HandlePpQualityReport(signal, call);
  fuzz::Settle();
  return 0;
}
