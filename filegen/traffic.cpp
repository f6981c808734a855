// The quarter-hour traffic tables of the server as CSV files, and the busy hour of the week.
#include <array>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kDayFile[] = "/tmp/em_traffic_dist_day_csv";
constexpr char kWeekFile[] = "/tmp/em_traffic_dist_week_csv";
constexpr char kErlangFile[] = "/tmp/em_erlang_stat_csv";
constexpr uint8_t kDayTable = 2;
constexpr uint8_t kWeekTable = 3;
constexpr int kLastQuarter = 95;
constexpr int kQuartersPerDay = 96;
constexpr int kLastDay = 6;

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

constexpr int kMaxWalkRestarts = 1;  // for each table in a run

ErlangWeek erlang{};
std::string busy_hour;
std::array<int, 2> walk_restarts{};  // day table, week table

void RequestQuarter(uint8_t kind, uint8_t day, uint8_t quarter) {
  SendEmdRequest(StatisticEvent, 0x3C, Bytes{kind, day, quarter});
}

void WriteTrafficLine(ReportFile& file, uint8_t kind, uint8_t day, uint8_t quarter, wire::Reader words) {
  std::array<uint32_t, 21> w{};
  for (uint32_t& word : w) word = words.le32();
  if (kind == kWeekTable) file.Print("%s ;", kDayNames[day % 7]);
  const int hour = quarter / 4;
  const int minute = 15 * (quarter % 4);
  file.Print("%02d:%02d:00; %02d:%02d:59;", hour, minute, hour, minute + 14);
  file.Print(" %d; %d; %d;", w[0], w[1], w[2]);
  file.Print(" %d; %d;", w[3], w[4]);
  file.Print(" %d; %d; %d;", w[5], w[6], w[8]);
  file.Print(" %d; %d;", w[7], w[9]);
  file.Print(" %d; %d; %d; %d;", w[10], w[11], w[12], w[13]);
  file.Print(" %d; %d;", w[14], w[15]);
  file.Print(" %d; %d; %d;", w[16], w[17], w[19]);
  file.Print(" %d; %d;", w[18], w[20]);
  file.Write(" \n");
}

void EndWalk() {
  for (const char* path : {kDayFile, kWeekFile}) {
    ReportFile file{path};
    file.Write("\nTraffic seconds are measured on base stations, \n");
    file.Write(" \n");
  }
  ReportSequencer();
}

}  // namespace

void OnTrafficDistribution(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t kind = in.u8();
  const uint8_t day = in.u8();
  const uint8_t quarter = in.u8();
  wire::Reader words = in;
  words.skip(sizeof(uint32_t) * 21);
  // A short answer ends the walk as one of another kind does: its quarter would be asked for again.
  if (!words.ok()) LogMalformedEmd(answer);
  if (!words.ok() || (kind != kDayTable && kind != kWeekTable)) return ReportSequencer();
  {
    ReportFile file{kind == kDayTable ? kDayFile : kWeekFile};
    if (!file) {
      // The walk starts again at its table's first answer, once: a file that cannot be opened twice will
      // not open on the next try, and the walk would go on for ever.
      CannotOpenFile();
      if (walk_restarts[kind - kDayTable]++ < kMaxWalkRestarts) return RequestQuarter(kind, 0, 1);
      if (kind == kDayTable) return RequestQuarter(kWeekTable, 0, 0);
      return EndWalk();
    }
    WriteTrafficLine(file, kind, day, quarter, in);
  }
  if (kind == kDayTable) {
    if (quarter < kLastQuarter) return RequestQuarter(kDayTable, 0, quarter + 1);
    return RequestQuarter(kWeekTable, 0, 0);
  }
  if (quarter < kLastQuarter) return RequestQuarter(kWeekTable, day, quarter + 1);
  if (day < kLastDay) return RequestQuarter(kWeekTable, day + 1, 0);
  EndWalk();
}

void OnErlangDay(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t day = in.u8();
  in.skip(3);
  if (ReportFile file{kErlangFile}; file && day <= kLastDay) {
    for (int i = 0; i < kQuartersPerDay; ++i) {
      const uint32_t value = in.le32();
      const int hour = i / 4;
      const int minute = 15 * (i % 4);
      file.Print("%8s; %02d:%02d:00; %02d:%02d:59; %d.%02d ;\n", kDayNames[day], hour, minute, hour,
                 minute + 14, value / 100, value % 100);
      erlang[day][i] = value;
    }
  } else if (!file) {
    FileGenTrace(2, " ", "%s %d Can not open %s\n", "file_gen_stat", __LINE__, kErlangFile);
  }
  if (day != kLastDay) return;
  busy_hour = BusyHourOf(erlang);
  ReportSequencer();
}

// The hour that starts at the quarter with the largest sum of four; the later of equal ones.
std::string BusyHourOf(const ErlangWeek& week) {
  uint32_t best = 0;
  int best_start = 0;
  constexpr int kWeek = 7 * kQuartersPerDay;
  for (int start = 0; start < kWeek; ++start) {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
      const int q = (start + k) % kWeek;
      sum += week[q / kQuartersPerDay][q % kQuartersPerDay];
    }
    if (sum >= best) {
      best = sum;
      best_start = start;
    }
  }
  if (best == 0) return "";
  const uint32_t average = (best + 2) / 4;  // the hour's mean, halves upwards
  const int day = best_start / kQuartersPerDay;
  const int quarter = best_start % kQuartersPerDay;
  return Format("Busy hour starts on %s at %d:%02d:00 (%d.%02d Erl)", kDayNames[day], quarter / 4,
                15 * (quarter % 4), average / 100, average % 100);
}

void ClearErlangTable() {
  erlang = {};
  busy_hour.clear();
  walk_restarts = {};
}

const std::string& BusyHourText() { return busy_hour; }

}  // namespace filegen
