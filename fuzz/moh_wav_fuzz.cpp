// fuzz options: -max_len=16384
// The music-on-hold file, moh.wav, as it is imported once downloaded: its header checked, its samples read
// and encoded for each codec that the music is played in. The input is the file.
#include "lib/qcodec/qcodec.h"
#include "lib/qmedia/moh.h"
#include "lib/qmedia/qmedia.h"

// As the media engine does when it starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qcodec_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<int16_t> samples = moh_samples({reinterpret_cast<const char*>(data), size});
  if (samples.empty()) return 0;
  for (const uint32_t codec : {QMEDIA_CODEC_PCMA, QMEDIA_CODEC_PCMU, QMEDIA_CODEC_G726_32}) {
    if (!moh_encode(codec, samples)) __builtin_trap();  // the music would be missing for this codec
  }
  return 0;
}
