// The text files go out with CRLF line ends, one row of the file table a second.
#include <cstring>

#include "filegen/report_files.h"
#include "lib/qsf/file.h"

namespace filegen {
namespace {

constexpr auto kConversionStep = 1000ms;

size_t cursor = 0;

bool IsTextRow(const ReportFileRow& row) { return row.temporary && strcmp(row.mime, "text/plain") == 0; }

void Convert(const ReportFileRow& row) {
  FileGenTrace(2, " ", "converting %s from Linux format to windows format\n", row.report);
  const std::string text = ReadFile(row.temporary).value_or("");
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  WriteFile(row.report, converted);
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

enum class Row { kNext, kEnd, kBroken };

Row ConvertRow(size_t index) {
  const auto table = ReportFileTable();
  if (index >= table.size()) return Row::kEnd;
  const ReportFileRow& row = table[index];
  if (!row.report) {
    FileGenTrace(2, " ", "Convert Next file error \n");
    return Row::kBroken;
  }
  if (!IsTextRow(row)) return Row::kNext;
  if (FileExists(row.temporary)) {
    Convert(row);
    FileGenTrace(5, " ", "Converting %s \n", BaseName(row.report));
  } else {
    FileGenTrace(5, " ", "File %s didn't exist \n", row.temporary);
  }
  return Row::kNext;
}

void Finish() {
  FileGenTrace(5, " ", "Converting files completed \n");
  Run().file_converted = true;
  ReportSequencer();
}

}  // namespace

void StartFileConversion() {
  cursor = 0;
  const ReportFileRow& first = ReportFileTable().front();
  if (!FileExists(first.temporary)) return FileGenTrace(5, " ", "File %s didn't exist \n", first.temporary);
  Convert(first);
  StartTimer(State().conversion, kConversionStep);
}

void OnConversionTimer() {
  switch (ConvertRow(++cursor)) {
    case Row::kEnd: return Finish();
    case Row::kBroken: return;
    case Row::kNext: break;
  }
  StartTimer(State().conversion, kConversionStep);
}

void FinishConversionNow() {
  RunRecord& run = Run();
  if (run.file_converted) return;
  if (!run.joined) return;  // the join starts the conversion, which then runs its course
  SuspendTimer(State().conversion);
  if (cursor == 0 && FileExists(ReportFileTable().front().temporary)) Convert(ReportFileTable().front());
  while (ConvertRow(++cursor) == Row::kNext) {
  }
  run.file_converted = true;
}

}  // namespace filegen
