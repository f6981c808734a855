// fuzz options: -max_len=8192
// What the server sends the shelf's supervisor on its QIF link: the shelf's position, which starts the
// shelf's modules the first time, and the framework's requests. The trace of positions is cleared after each
// input, so that it does not grow; once an input has brought a second position, the link test stays on and
// each position after it runs the stand-in of "udevadm trigger".
#include <unistd.h>

#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "qif/supervisor/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_scm");
  static const QifProgram program = supervisor::Program();
  fuzz::ForEachQifSignal({data, size}, [](Signal signal) { (void)program.on_signal(signal); });
  fuzz::Settle();
  unlink("/tmp/link_test");
  return 0;
}
