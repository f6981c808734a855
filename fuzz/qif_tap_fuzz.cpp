// fuzz options: -max_len=8192
// What the server sends to the paging interface on its QIF link: the answers of the messaging service to its
// pages, settings and trace requests, as the program's signal handler reads them. Two pages wait for answers,
// one to a handset and one to a broadcast group.
#include "fuzz/support/paging.h"
#include "fuzz/support/qif_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_tap");
  fuzz::StartPaging();
  paging::TapPageReceived("4711", "Call the desk");
  paging::TapPageReceived("12", "Fire drill");
  fuzz::ForEachQifSignal({data, size}, [](Signal signal) {
    // As the link hands them over: the program's own look first, then its handler.
    if (!paging::Program().on_signal(signal)) paging::TapSignalHandler(std::move(signal));
  });
  fuzz::Settle();
  fuzz::DrainPages();
  return 0;
}
