// fuzz options: -max_len=8192
// What the server sends to a media resource, as mediaresd reads it: its start-up answer, settings, channel
// and session requests, captures, statistics and the card's firmware.
#include "fuzz/support/frames.h"
#include "fuzz/support/process.h"
#include "mediares/server/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("mediaresd");
  fuzz::ForEachFrame({data, size}, mr_link::kServerFrameLimit, mediares::QgapMsgHandler);
  fuzz::Settle();
  mediares::FreeAllChannels();
  mediares::AbandonCardUpdate();
  fuzz::Settle();
  return 0;
}
