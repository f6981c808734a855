// The handset sections of the statistics report, handset by handset behind the user-data walk.
#include <array>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kStatistics[] = "/tmp/em_statistics";
constexpr char kPpCsv[] = "/tmp/em_pp_stat_csv";
constexpr char kFromPpCsv[] = "/tmp/em_stat_from_pp_csv";
constexpr uint16_t kHeadingEvery = 50;

// The counters of one handset, kept in the order in which the answer carries them. By the
// headings, c[0] and c[1] are incoming and outgoing calls, c[2] and c[3] completed and cancelled
// handovers, c[4] and c[5] abnormal releases; c[9] is the traffic time in seconds.
struct HandsetCounters {
  uint16_t ppid = 0;
  std::string dn;
  std::string name;
  std::array<uint32_t, 24> c{};
};

// Shown when there is enough to judge by.
std::optional<double> HandoverCancelRate(const HandsetCounters& h) {
  const uint32_t completed = h.c[2];
  const uint32_t cancelled = h.c[3];
  if (completed > 500 && cancelled == 0) return 0.0;
  // Either condition makes the divisor greater than zero. 74 completed and 26 cancelled give 26.0,
  // while 400 completed and 25 cancelled are too few to judge and give no rate.
  if (completed > 500 || cancelled > 25) return 100.0 * cancelled / (cancelled + completed);
  return std::nullopt;
}

std::optional<double> DroppedCallRate(const HandsetCounters& h) {
  const uint32_t dropped = h.c[4] + h.c[5];
  // Widened to 64 bits before adding, so that three large counters cannot wrap.
  const uint64_t calls = uint64_t{h.c[0]} + h.c[1] + h.c[2];
  if (dropped <= 25 && calls <= 500) return std::nullopt;
  if (dropped == 0 || calls == 0) return 0.0;
  return 100.0 * dropped / static_cast<double>(calls);
}

// Each title is padded to the width that WriteTextRow gives the same column, so a width or an
// order changed here must be changed there and in kTailColumns too. The rule below takes its
// length from the finished heading.
void WriteHeading(ReportFile& file) {
  std::string heading = Format("|%-4s", "PPID") + Format("|%-24s", "Local number") +
                        Format("|%-24s", "Name") + Format("|%-9s", "Inc Calls") +
                        Format("|%-10s", "Outg Calls");
  for (const char* title : {"HO completed", "HO cancelled", "HO can. rate", "Inc Abn rel", "Outg Abn rel"})
    heading += Format("|%-12s", title);
  heading += Format("|%-18s", "Dropped call rate") + Format("|%-14s", "Traffic sec.");
  for (const char* title : {"Inc. MSF", "Outg. MSF", "Alarm key"}) heading += Format("|%-12s", title);
  for (const char* title : {"Extn HW Alarms", "Inc. text call", "Outg. text call"})
    heading += Format("|%-15s", title);
  for (const char* title : {"Missing Encrypt", "Without Encrypt", "Authentica. error"})
    heading += Format("|%-17s", title);
  for (const char* title : {"Subscriptions", "Location reg.", "Sip Reg Succ.", "Sip Reg Fail."})
    heading += Format("|%-15s", title);
  for (const char* title : {"V. Call PP not found", "V. Call PP Detached"})
    heading += Format("|%-20s", title);
  heading += Format("|%-17s", "PP not answering") + Format("|%-19s", "Answered elsewhere");
  file.Write(heading);
  file.Write("\n");
  file.Write(std::string(heading.size(), '-'));
  file.Write("\n");
  Run().pp_heading_written = true;
}

// The counters after the traffic time, in the order of both the table and the CSV file, each with its place
// in the table's row.
struct TailColumn {
  // Index into HandsetCounters::c.
  int counter;
  const char* lead;
  int width;
  const char* trail;
};
// Counters 6 to 8 come after 15 because the columns follow the headings, not the order of the
// answer. With c[0] to c[5] and c[9], which the row writers print themselves, these cover all 24
// counters. Lead, width and trail add up to the heading's column with its bar, as 1 + 10 + 2 does
// for a 12-wide title.
constexpr TailColumn kTailColumns[] = {
    {10, " ", 10, " |"}, {11, " ", 10, " |"}, {12, " ", 10, " |"}, {13, " ", 13, " |"}, {14, " ", 13, " |"},
    {15, " ", 13, " |"}, {6, " ", 14, "  |"}, {7, " ", 14, "  |"}, {8, " ", 14, "  |"}, {16, " ", 13, " |"},
    {17, " ", 13, " |"}, {18, " ", 13, " |"}, {19, " ", 13, " |"}, {20, "", 20, "|"},   {21, "", 20, "|"},
    {22, " ", 16, "|"},  {23, "", 19, " "}};

void WriteTextRow(ReportFile& file, const HandsetCounters& h) {
  const auto& c = h.c;
  file.Print("|%4d", h.ppid);
  file.Print("|%-24s", h.dn.c_str());
  file.Print("|%-24s", h.name.c_str());
  file.Print("|%9d|%10d|%12d|%12d", c[0], c[1], c[2], c[3]);
  if (const auto rate = HandoverCancelRate(h)) {
    file.Print("| %5.1f pct. ", *rate);
  } else {
    file.Write("|   -------- ");
  }
  file.Print("|%12d|%12d", c[4], c[5]);
  if (const auto rate = DroppedCallRate(h)) {
    file.Print("|  %5.2f pct. ", *rate);
    // The warning is raised here and not in WriteCsvRow, so a handset gets it once per answer. 10
    // drops in 600 give 1.67 and a warning; 8 in 600 give 1.33 and none.
    if (*rate > 1.5) {
      AddWarning(
          Format("Please check handset PPID: %d (%03Xh) - Local extension (DN): %s - Name: %s (Call drop "
                 "rate is %5.2f pct.)\n",
                 h.ppid, h.ppid, h.dn.c_str(), h.name.c_str(), *rate));
    }
  } else {
    file.Write("|   --------- ");
  }
  // The leading spaces fill up the 18-wide rate column. Seconds become hours, minutes and seconds:
  // 3725 is shown as 1:02:05.
  file.Print("     |  %4d:%02d:%02d  |", c[9] / 3600, (c[9] / 60) % 60, c[9] % 60);
  for (const TailColumn& column : kTailColumns)
    file.Print("%s%*d%s", column.lead, column.width, c[column.counter], column.trail);
  file.Write("\n");
}

// Follows the column order of the text row, with four fields from the handset's record put in
// after the name. Where there is no record or no rate, placeholders or empty fields are written,
// so that later values keep their columns.
void WriteCsvRow(ReportFile& file, const HandsetCounters& h) {
  const auto& c = h.c;
  const PpRecord* record = GetPpRecord(h.ppid);
  file.Print("%d; ", h.ppid);
  file.Print("%s;", h.dn.c_str());
  file.Print("%s;", h.name.c_str());
  file.Print("%s;", record ? record->sw_part_number.c_str() : "");
  file.Print("%s;", record ? record->sw_pcs.c_str() : "");
  if (record) {
    file.Print("%s;%s;", record->model_number.c_str(), record->product_name.c_str());
  } else {
    file.Write("No info;No info;");
  }
  file.Print("%d;%d;%d;%d;", c[0], c[1], c[2], c[3]);
  if (const auto rate = HandoverCancelRate(h)) {
    file.Print("%5.1f;", *rate);
  } else {
    file.Write(" ------ ; ");
  }
  file.Print("%d;%d;", c[4], c[5]);
  if (const auto rate = DroppedCallRate(h)) {
    file.Print("%5.2f;", *rate);
  } else {
    file.Write("-------;");
  }
  file.Print(" %4d:%02d:%02d;", c[9] / 3600, (c[9] / 60) % 60, c[9] % 60);
  for (const TailColumn& column : kTailColumns) file.Print("%d;", c[column.counter]);
  file.Write("\n");
}

void RequestFromHandset(uint16_t ppid) {
  SendEmdRequest(StatisticEvent, 0x42, wire::Writer{}.le16(ppid).view());
}

}  // namespace

// Writes one handset's row to both the table and the CSV file, then asks the handset itself for
// its statistics. Outside a run only that request is made, and neither the files nor the run
// record are touched.
void OnHandsetStatistics(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  in.skip(40);
  HandsetCounters h;
  h.ppid = in.le16();
  h.dn = in.text();
  h.name = in.text();
  for (uint32_t& counter : h.c) counter = in.le32();
  if (!InCollectionRun()) return RequestFromHandset(h.ppid);
  RunRecord& run = Run();
  run.highest_ppid_seen = std::max(run.highest_ppid_seen, h.ppid);
  if (ReportFile file{kStatistics}) {
    // The flag is cleared with the run record, so the first handset of each run brings the
    // heading.
    if (!run.pp_heading_written) WriteHeading(file);
    WriteTextRow(file, h);
    // Goes by the PPID and not by the rows written: the heading is repeated after PPID 50, 100 and
    // so on, and if there is no handset 50, none comes there.
    if (h.ppid != 0 && h.ppid % kHeadingEvery == 0) {
      file.Write(" \n");
      WriteHeading(file);
    }
  } else {
    CannotOpenFile();
  }
  if (ReportFile file{kPpCsv}) {
    WriteCsvRow(file, h);
  } else {
    CannotOpenFile();
  }
  // Sent even if neither file could be opened, so a file error costs rows but does not hold back
  // the request.
  RequestFromHandset(h.ppid);
}

// Adds one CSV line with what the handset itself counted. It does not move the run's chain on, and
// answers outside a run or with a PPID above the limit are dropped before the file is opened.
void OnStatisticsFromHandset(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint16_t ppid = in.le16();
  if (ppid > kMaxPpid || !InCollectionRun()) return;
  in.skip(50);
  ReportFile file{kFromPpCsv};
  if (!file) return CannotOpenFile();
  // The record may be missing; its three fields are then left empty so that the counters stay in
  // their columns.
  const PpRecord* record = GetPpRecord(ppid);
  file.Print("%d;%s;%s;%s;", ppid, record ? record->dn.c_str() : "",
             record ? record->sw_part_number.c_str() : "", record ? record->sw_pcs.c_str() : "");
  // The 28th value also ends the line, so each answer makes exactly one row.
  for (int i = 0; i < 28; ++i) file.Print(i == 27 ? "%d;\n" : "%d;", in.le32());
}

}  // namespace filegen
