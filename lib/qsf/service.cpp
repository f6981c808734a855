// The framework's own process, which every program has.
#include <malloc.h>

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"

namespace {

constexpr char kMemoryReportDirectory[] = "/tmp/memusage";

std::string MemoryReport() {
  const struct mallinfo2 heap = mallinfo2();
  std::string report =
      Format("Memory usage of %s on shelf %d\nHeap in use: %zu bytes\nHeap free: %zu bytes\n",
             QSFProgramName().c_str(), GetMyShelfNo(), heap.uordblks + heap.hblkhd, heap.fordblks);
  const std::string status = ReadFile("/proc/self/status").value_or("");
  for (const std::string_view line : Split(status, '\n')) {
    if (line.starts_with("Vm")) report.append(line) += '\n';
  }
  return report;
}

void WriteMemoryReport() {
  const std::string path =
      Format("%s/%s-shelf%d.txt", kMemoryReportDirectory, QSFProgramName().c_str(), GetMyShelfNo());
  if (!MakeDirectories(kMemoryReportDirectory) || !WriteFile(path, MemoryReport())) {
    LogMessage(kLogError, "Cannot write %s: %m", path.c_str());
  }
}

}  // namespace

Signal qsf_signal_handler_func(const Signal& request) {
  if (request.sub_event() == QSF_MEMORY_USAGE_req) {
    WriteMemoryReport();
  } else {
    LogSignalError(request, "qsf_signal_handler_func: unknown request");
  }
  return {};
}
