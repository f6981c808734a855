// fuzz options: -max_len=32768
// The conference-info document of a Lync conference's NOTIFY, searched for its audio-video unit.
#include "server/sipcall/lync/lync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)sip::FindAudioVideoUri({reinterpret_cast<const char*>(data), size});
  return 0;
}
