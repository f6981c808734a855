// fuzz options: -max_len=8192
// What the main board sends a media card, as the card's agent in mediaresd takes it from the card-management
// line or the card's management device: start-up answers, network settings, interface queries and
// remote-access requests, raw or packed. An input is frames as the line carries them, each whole, as the
// line's own framing (fuzzed at the main board's end, where it is the same) hands them over.
//
// The card is never started, so a start-up answer finds no request of its own under way and connects to no
// address of the input, and no device node is opened. The clock stands still: the reboot that new network
// settings schedule, the card start after the lost server and the end of remote access never come. The
// stand-ins of the outside commands that remote access runs record each call, and the record is emptied, as
// is the SSH daemon's pid file that its stand-in writes: else the next input would find a daemon running.
#include <unistd.h>

#include "fuzz/support/config_keys.h"
#include "host/platform/clock_control.h"
#include "mediares/card/agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (platform::FreezeMonotonicClock(), true);
  (void)started;
  fuzz::StartConfigDaemon();
  fuzz::InitProcess("mediaresd");
  wire::Reader in{ByteView{data, size}};
  while (!in.empty()) {
    const auto header = in.record<mrc::MrcMsgHeader>();
    if (header.length > mrc::kMaxBody) break;  // the line drops all it has gathered
    const ByteView body = in.bytes(header.length);
    if (!in.ok()) break;
    mediares::ParserMsgFromHard(header.type, body);
    fuzz::Settle();
  }
  fuzz::ClearConfigKeys();
  unlink("/run/commands");
  unlink("/var/run/dropbear.pid");
  return 0;
}
