// The report files of a run: their table, headings, conversion to CRLF ends, and their delivery by mail
// or as log-transfer frames to the client that asked.
#pragma once

#include <span>
#include <string_view>

#include "filegen/filegen.h"
#include "lib/qsf/spawn.h"

namespace filegen {

inline constexpr char kMemoryUsageDirectory[] = "/tmp/memusage";
inline constexpr auto kTransferSizeInterval = 3000ms;

struct ReportFileRow {
  const char* temporary;  // what the sections write; null for files that others leave
  const char* report;     // what is mailed or transferred
  const char* mime;
  bool mailed;
};
// Row n is transfer file number 10000 + n.
std::span<const ReportFileRow> ReportFileTable();

// --- report_files.cpp
void WriteReportHeadings();
void AddWarning(std::string_view text);
// A section that a lost or short answer left out: named in the warnings and in the mail.
void NoteMissingSection(std::string_view section, std::string_view reason);
void AppendReportFile(const char* source, const char* destination);
void MakeFilePrefix();
void PackCaptureFiles();
void CopyRestartReasons();
void DumpLogView();
void CleanUpReportFiles();

// --- conversion.cpp
void StartFileConversion();
void OnConversionTimer();
// When the run is forced to its end: what is left is converted at once.
void FinishConversionNow();

// --- mail.cpp
void SendReportMail();
// The arguments of the mail sender; the password goes to it apart.
Arguments MailArguments(const std::string& subject, const std::string& body);

// --- log_transfer.cpp
void StartLogTransfer();
void HandleLogTransferAck(const EmdMessage& ack);
// The client has stopped acknowledging: the run ends without it.
void AbandonLogTransfer();
void SendLogTransferStatus(uint8_t status, const EmdOrigin& to);
void OnTransferSizeTimer();
void ResetTransferNumber();

}  // namespace filegen
