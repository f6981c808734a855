// fuzz options: -max_len=8192
// What a wired base station sends on its running link, as the link server reads it: link-ready, MAC and
// LLME data with their SDUs, link information, update status and control frames.
#include "fuzz/support/frames.h"
#include "fuzz/support/process.h"
#include "server/rfp/wired/link_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  wired::LineRfpLink& link = wired::Server().links[1];
  link = {};
  link.index = 1;
  link.state = wired::kLinkRunning;
  fuzz::ForEachFrame({data, size}, line_rfp::kMaxFrameLength,
                     [&link](const Frame& frame) { wired::LineRfpActiveFrame(link, frame); });
  fuzz::Settle();
  return 0;
}
