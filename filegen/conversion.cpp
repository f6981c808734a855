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

// False at the end of the table.
bool ConvertRow(size_t index) {
  const auto table = ReportFileTable();
  if (index >= table.size()) return false;  // the end row
  const ReportFileRow& row = table[index];
  if (!IsTextRow(row)) return true;
  if (FileExists(row.temporary)) {
    Convert(row);
    FileGenTrace(5, " ", "Converting %s \n", BaseName(row.report));
  } else {
    FileGenTrace(5, " ", "File %s didn't exist \n", row.temporary);
  }
  return true;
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
  ++cursor;
  if (!ConvertRow(cursor)) return Finish();
  StartTimer(State().conversion, kConversionStep);
}

void FinishConversionNow() {
  RunRecord& run = Run();
  if (run.file_converted) return;
  if (!run.joined) return;  // the join starts the conversion, which then runs its course
  SuspendTimer(State().conversion);
  if (cursor == 0 && FileExists(ReportFileTable().front().temporary)) Convert(ReportFileTable().front());
  while (ConvertRow(++cursor)) {
  }
  run.file_converted = true;
}

}  // namespace filegen
