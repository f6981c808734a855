// fuzz options: -max_len=8192
// What an IP base station sends on its TCP link, as the server reads it: the first frame as the start-up of
// a newcomer, and every frame also as one from a base station that is up, in raw and protocol-buffer form.
// The first byte picks the raw form. Each link is a socket whose far end the target holds and never reads.
#include <sys/socket.h>

#include "fuzz/support/frames.h"
#include "fuzz/support/process.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/startup.h"

namespace {

SocketQueuePtr Connection(std::vector<Fd>& far_ends) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) abort();
  far_ends.emplace_back(ends[1]);
  return SocketQueueNew(
      Fd{ends[0]}, [](SocketQueue&, uint32_t, const Frame*) {}, [](SocketQueue&, uint32_t, int) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  if (size == 0) return 0;
  std::vector<Fd> far_ends;
  ip_rfp::IpRfpRecord& record = *ip_rfp::FindSlot(1);
  record.image.rfp = 1;
  record.image.state = kIpRfpUp;
  record.legacy = data[0] & 1;
  record.queue = Connection(far_ends);

  bool first = true;
  fuzz::ForEachFrame({data + 1, size - 1}, rfp_link::kServerFrameLimit, [&](const Frame& frame) {
    if (first) ip_rfp::IpRfpStartup({.queue = Connection(far_ends)}, frame);
    first = false;
    ip_rfp::IpRfpDispatch(record, frame);
  });
  fuzz::Settle();
  for (ip_rfp::IpRfpRecord& slot : ip_rfp::AllSlots()) {
    if (slot.in_use() || slot.queue) slot = {};
  }
  fuzz::Settle();
  return 0;
}
