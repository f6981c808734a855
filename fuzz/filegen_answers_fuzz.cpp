// fuzz options: -max_len=8192
// What the report generator is sent on its QIF link: the EMD answers of the server's processes to the reads
// of a report, and the requests that start one, as the program's signal handler reads them.
#include "filegen/process.h"
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_file_gen");
  fuzz::ForEachQifSignal({data, size}, [](Signal signal) {
    // As the link hands them over: the program's own look first, then its handler.
    const QifProgram program = filegen::Program();
    if (!program.on_signal || !program.on_signal(signal)) filegen::FileGenSignalHandler(std::move(signal));
  });
  fuzz::Settle();
  return 0;
}
