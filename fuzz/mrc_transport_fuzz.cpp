// fuzz options: -max_len=8192
// What a media card sends on its card-management line, as the main board's interface process reads it: the
// line's framing, which gathers frames out of reads of any size, and then each frame, raw or packed. The card
// is the far end of a pseudo-terminal in raw mode; an input is reads, each after its length (2 bytes,
// big-endian), and what the process sends back to the card is drained and dropped.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "fuzz/support/process.h"
#include "lib/platform/fd.h"
#include "lib/wire/reader.h"
#include "qif/mr/card_link.h"

namespace {

constexpr size_t kLongestRead = 1024;  // well within what the terminal buffers

struct Line {
  Fd card;  // the far end
  std::string node;
};

Line OpenLine() {
  Line line{Fd{posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}, {}};
  if (!line.card || grantpt(line.card.get()) != 0 || unlockpt(line.card.get()) != 0) abort();
  line.node = ptsname(line.card.get());
  const Fd near{open(line.node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
  termios settings{};
  if (!near || tcgetattr(near.get(), &settings) != 0) abort();
  cfmakeraw(&settings);
  if (tcsetattr(near.get(), TCSANOW, &settings) != 0) abort();
  return line;
}

void Drain(const Line& line) {
  uint8_t sent[4096];
  while (read(line.card.get(), sent, sizeof sent) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_mr");
  static const Line line = OpenLine();
  tcflush(line.card.get(), TCIOFLUSH);  // nothing of the input before
  qif_mr::OpenCardDevice(line.node);
  wire::Reader in{ByteView{data, size}};
  while (!in.empty()) {
    const ByteView read = in.bytes(std::min<size_t>({in.be16(), kLongestRead, in.remaining()}));
    if (!in.ok()) break;
    // Short only once the process has closed its end, after a read failed.
    if (write(line.card.get(), read.data(), read.size()) != static_cast<ssize_t>(read.size())) break;
    fuzz::Settle();
    Drain(line);
  }
  qif_mr::CloseCardDevice();
  Drain(line);
  return 0;
}
