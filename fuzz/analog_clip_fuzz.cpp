// fuzz options: -max_len=512
// The caller identity of an analog line: an FSK data message as the card delivers it, and the same bytes as
// DTMF characters one at a time.
#include "fuzz/support/process.h"
#include "server/apps/call/lines/analog_clip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");

  const ByteView message{data, size};
  app_cc::AppCCAnalogData line;
  (void)app_cc::FskChecksumOk(message);
  (void)app_cc::DecodeFskClip(message, 1, line);
  for (const uint8_t byte : message) (void)app_cc::DecodeDtmfClip(static_cast<char>(byte), line);
  return 0;
}
