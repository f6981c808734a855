// The system-level sections of the statistics report: system counters, shelf links, TAP, page times,
// the media-resource cards and the messaging counters.
#include <array>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/emd/msf.h"

namespace filegen {
namespace {

constexpr char kStatistics[] = "/tmp/em_statistics";
// Collects the link, TAP, page time and MSF sections, while the system and card sections go
// straight to kStatistics; JoinStatisticsFiles brings them together.
constexpr char kScratch[] = "/tmp/em_temp_statistics";
constexpr char kBadScratch[] = "/tmp/em_temp_bad_statistics";
// Rates are printed only above this many connections; at exactly 500 the report still shows
// dashes.
constexpr uint32_t kRatedConnections = 500;
constexpr int kMaxCards = 64;

// The shelf whose link statistics were asked for last; 0 when none is awaited.
uint8_t shelf_link_asked = 0;

// Notes the shelf before sending, so that OnShelfLinkStatistics can match the answer against it.
void RequestShelfLink(uint8_t shelf) {
  shelf_link_asked = shelf;
  SendEmdRequest(StatisticEvent, 0xF0, Bytes{shelf});
}

// The system statistics answer, by the offsets of its u32 counters.
constexpr size_t kSystemCountersSize = 212;

struct SystemCounters {
  explicit SystemCounters(ByteView payload) : payload_(payload) {}
  // Starts a new reader for each call, so counters can be fetched in any order. Offsets are in
  // bytes and the values are little-endian.
  uint32_t at(size_t offset) const {
    wire::Reader in{payload_};
    in.skip(offset);
    return in.le32();
  }
  // Gives an empty view if the payload doesn't hold the whole field, never a part of it.
  std::string_view text(size_t offset, size_t size) const {
    if (payload_.size() < offset + size) return {};
    return wire::AsText(payload_.subspan(offset, size));
  }

 private:
  ByteView payload_;
};

// Turns "DD-MM-YYYY hh:mm:ss" into "YYYY-MM-DDThh:mm:ss", the layout that ReadMoment expects. Text
// under 20 characters gives an empty string.
std::string ResetTime(std::string_view text) {
  if (text.size() < 20) return "";
  // Each pointer runs on into the rest of the text; the precision in the format, such as "%.4s",
  // is what stops it at the end of its field.
  return Format("%.4s-%.2s-%.2sT%.2s:%.2s:%.2s", text.substr(6).data(), text.substr(3).data(), text.data(),
                text.substr(11).data(), text.substr(14).data(), text.substr(17).data());
}

// The month must be 1 to 12, since it leads to the table index. January gives December of the year
// before. The leap rule matters only for March: 29 for March 2000, but 28 for March 1900.
int DaysInMonthBefore(int year, int month) {
  const int before = month == 1 ? 12 : month - 1;
  const int year_of = month == 1 ? year - 1 : year;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year_of % 4 == 0 && year_of % 100 != 0) || year_of % 400 == 0;
  return before == 2 && leap ? 29 : kDays[before - 1];
}

struct Moment {
  int year, month, day, hour, minute, second;
};

// Takes the fields by position and doesn't check the separators. A field beyond the end of the
// text becomes 0, so an empty text yields a moment of zeros.
Moment ReadMoment(std::string_view text) {
  const auto field = [&](size_t at, size_t size) {
    return at + size <= text.size() ? static_cast<int>(LeadingNumber(text.substr(at, size))) : 0;
  };
  return {field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
}

// Besides writing the section, leaves the reset time and the main sums in the run's totals. The
// caller must have checked the payload against kSystemCountersSize, as the counters are read here
// without a further check.
void WriteSystemSection(ReportFile& file, const SystemCounters& c) {
  RunRecord& run = Run();
  const std::string reset = ResetTime(c.text(0, 20));
  run.totals.reset_time = reset;
  file.Write("\n");
  file.Write("\n   SYSTEM STATISTICS\n\n");
  file.Print("   Time is now  . . . . . : %s \n", State().report_time.c_str());
  file.Print("   Statistic reset at . . : %s \n", reset.c_str());
  file.Print("   Time since statistic reset : %s \n", ElapsedTimeText(reset, State().report_time).c_str());
  file.Write("\n");
  // The totals add the calls now in progress to the counter of the others: 3 current calls and a
  // counter of 1200 are shown as 1203.
  const uint32_t incoming = c.at(40) + c.at(48);
  const uint32_t outgoing = c.at(56) + c.at(64);
  const uint32_t voice = incoming + outgoing;
  // Adds current and total of the incoming and outgoing service calls. Long broadcasts are left
  // out, and the table further down prints the plain counters, so its totals can be lower than
  // this sum.
  const uint32_t msf = c.at(72) + c.at(80) + c.at(84) + c.at(92);
  run.totals.voice_calls = voice;
  run.totals.msf_calls = msf;
  run.totals.dropped_incoming = c.at(52);
  run.totals.dropped_outgoing = c.at(68);
  run.totals.handovers_completed = c.at(144);
  run.totals.handovers_cancelled = c.at(148);
  file.Print("   Total Voice Calls: %7d  - Max simultaneous voice calls: %7d ", voice, c.at(168));
  file.Write("\n");
  file.Print("   Total SS calls   : %7d  - Max simultaneous SS calls   : %7d \n\n", msf, c.at(172));
  file.Write("                           Current |Max simultaneous|           Total |   Dropped calls |");
  file.Write("\n");
  file.Print("   Incoming Voice Calls: %9d | %14d | %15d | %15d | \n", c.at(40), c.at(44), incoming,
             c.at(52));
  file.Print("   Outgoing Voice Calls: %9d | %14d | %15d | %15d | \n\n\n", c.at(56), c.at(60), outgoing,
             c.at(68));
  file.Print("   Max. simultaneous voice calls  . . . . . . . : %14d \n", c.at(168));
  file.Print(
      "   Incoming voice calls but PP is not available : %14d (Not found ex. switched off or out of range)\n",
      c.at(160));
  file.Print(
      "   Incoming voice calls but PP detached . . . . : %14d (switched off and therefore not available)\n",
      c.at(196));
  file.Print(
      "   Incoming voice calls PP found but not answer : %14d (found, but not answered or answered "
      "elsewhere) \n",
      c.at(164));
  file.Print("   Incoming voice calls answered elsewhere  . . : %14d \n\n\n", c.at(184));
  const uint32_t days = c.at(176);
  const uint32_t seconds = c.at(180);
  // Prints days * 86400 + seconds in two parts, so that the product need not fit in 32 bits. With
  // 2 days and 3725 seconds, 37 + 1728 gives 1765, and 25 follows: 176525. The "%02d" keeps the
  // zero of a remainder below 10.
  file.Print("   Voice traffic: %d%02d seconds (equal to %d days, %d hour, %d minute, %d second )\n",
             seconds / 100 + days * 864, seconds % 100, days, seconds / 3600, (seconds / 60) % 60,
             seconds % 60);
  file.Write("\n\n");

  const uint32_t completed = c.at(144);
  const uint32_t cancelled = c.at(148);
  file.Write("                          Completed |     Cancelled | Cancelled HO rate \n");
  file.Print("   Connection Handovers: %10d | %13d |", completed, cancelled);
  const uint32_t base = cancelled + completed;  // the detached handsets have no part in a handover
  // The limit also keeps a base of zero away from the division. Above it, 30 cancelled and 570
  // completed give 5.0 pct.
  if (base <= kRatedConnections) {
    file.Write(" -------- \n");
  } else {
    file.Print(" %6.1f pct. \n", 100.0 * cancelled / base);
  }
  file.Write("\n\n\n");

  const uint32_t dropped = c.at(52) + c.at(68);
  // Incoming calls to detached handsets are taken off. The sum is signed and 64 bits wide, so it
  // can drop below zero and still compare correctly with the limit.
  const int64_t radio = int64_t{completed} + voice - c.at(196);
  file.Print("   Number of dropped connected voice calls  : %7d \n", dropped);
  file.Print("   Number of voice related radio connections: %7d \n", static_cast<int>(radio));
  file.Write("   Dropped voice rate (from connected state):");
  const uint64_t attempts = uint64_t{voice} + completed;
  // A fraction, not a percentage; the prints multiply it by 100. The radio count decides only
  // whether and how finely the rate is shown, while the divisor is attempts, guarded against zero.
  const double rate = attempts ? static_cast<double>(dropped) / attempts : 0;
  if (radio <= kRatedConnections) {
    file.Write(" -------- \n");
  } else if (rate <= 0.004 && radio > 4999) {
    file.Print(" %5.3f pct. \n", 100 * rate);
  } else {
    file.Print(" %6.2f pct. \n", 100 * rate);
  }
  if (rate > 1.0)
    AddWarning(
        Format("The rate of dropped calls from voice connected state is high %5.2f pct. \n", 100 * rate));
  file.Write("\n\n\n");

  file.Write("   Executed 'messages'       Current |Max simultaneous|       Total   | \n");
  file.Print("   Incom Supp Service calls: %7d |  %13d | %13d | \n", c.at(72), c.at(76), c.at(80));
  file.Print("   Outg. Supp Service calls: %7d |  %13d | %13d | \n", c.at(84), c.at(88), c.at(92));
  file.Print("   Long Broadcast .  .  .  : %7d |  %13d | %13d | \n\n", c.at(96), c.at(100), c.at(104));
  file.Print("   Max. simultaneous Supplementary Service calls . . . . . . . : %14d \n", c.at(172));
  file.Print(
      "   Incoming Supp. Service calls, but PP no receipt from PP . . : %14d (No acknowledge from PP, ex. "
      "switched off or out of range) \n",
      c.at(156));
  file.Print(
      "   Incoming Supp. Service calls, but PP detached . . . . . . . : %14d (No acknowledge from PP, "
      "switched off) \n",
      c.at(200));
  file.Print(
      "   Incoming Supp. Service calls, but PP already busy . . . . . : %14d (Do not count as executed "
      "'message')\n",
      c.at(152));
  file.Print("   Alarm keys press received from PP . . . . . . . . . . . . . : %14d \n", c.at(188));
  file.Print(
      "   Extended HW module alarm limit exceed rec. from PP  . . . . : %14d (ex. Tear-off, no-movement, "
      "running etc.)\n\n",
      c.at(192));
  file.Write("                             Current |Max simultaneous|       Total   | \n");
  file.Print("   Subscription Requests : %9d |  %13d | %13d | \n", c.at(108), c.at(112), c.at(116));
  file.Print("   Subscr. Term. Requests: %9d |  %13d | %13d | \n", c.at(120), c.at(124), c.at(128));
  file.Print("   Location registrations: %9d |  %13d | %13d | \n", c.at(132), c.at(136), c.at(140));
  file.Write("\n\n\n");
}

struct MsfLine {
  // An index in u32 words, not bytes: word 14 lies at byte 56.
  int word;
  const char* label;  // the counter follows as "%10d\n"
  // When set, the line is left out while its counter is zero.
  bool only_if_set;
};

// clang-format off
constexpr MsfLine kMsfLines[] = {
    {0, "Old type MSFSetupReq (20h): ", true},
    {1, "MSFSetupReq (20h) . . . . : ", false},
    {2, "With Text Call bit (20h)  : ", false},
    {3, "Voice calls release by MSF: ", true},
    {4, "MSFDispReq  (21h) . . . . : ", false},
    {5, "MSFConRes   (22h) . . . . : ", false},
    {6, "MSFRelReq   (23h) . . . . : ", false},
    {7, "MSFSetupInd (24h) . . . . : ", false},
    {8, "MSFKeyPadInd (25h). . . . : ", false},
    {9, "MSFRelInd   (26h) . . . . : ", false},
    {14, "MSFOutgMessageInd (2Fh) . : ", false},
    {15, "MSFClmsFixed .. (38h&39h) : ", false},
    {16, "PPStatusInd (38h) . . . . : ", false},
    {17, "PPStatusReq (39h) . . . . : ", false},
    {18, "AsciiStr... (40h&41h) . . : ", false},
    {19, "MenuSelect..(42h&43h) . . : ", false},
    {20, "TempStandByTxt (44h&45h). : ", false},
    {21, "SMSSetupReq Broadcast . . : ", false},
    {22, "SMSSetu/Resp.(50h&51h)CISS: ", false},
    {23, "ExtenHwReq Broadcast  . . : ", false},
    {24, "ExtenHw...  (52h&53h) CISS: ", false},
    {26, "MSFPpPartielClearReq (58h): ", false},
    {11, "PPNVMEditSetupReq (28h) . : ", false},
    {12, "PPNVMEdit....(29h..2Dh) . : ", false},
    {13, "PpNvDataReq&Cfm (56h&57h) : ", false},
    {25, "MWI req from SIP  . . . . : ", true},
    {27, "MesSetupReq (80h) . . . . : ", true},
    {28, "MesSetupInd (81h) . . . . : ", true},
    {29, "MesFacilityReq (82h). . . : ", true},
    {30, "MesFacilityInd (83h). . . : ", true},
    {31, "MesReleaseReq (84h) . . . : ", true},
    {32, "MesReleaseInd (85h) . . . : ", true},
    {33, "Unknown MSF events  . . . : ", true},
};

struct TapLine {
  // An offset in bytes. The counters start at 1 because byte 0 holds the shelf number, and each
  // takes four bytes.
  size_t offset;
  const char* label;  // the counter follows as "%7d", then the rest
  const char* rest;
};

// Stands in the order of printing, which is not that of the offsets: 45 and 53 come before 33.
// Each entry must therefore carry its own offset.
constexpr TapLine kTapLines[] = {
    {1, "TAP Messages received from RS232 . . . . : ", "\n"},
    {5, "TAP Messages Acknowledged on RS232 . . . : ", "\n"},
    {9, "TAP Messages NOT acknowledged on RS232 . : ", "\n"},
    {13, "TAP Messages send to DECT  . . . . . . . : ", "\n\n"},
    {17, "TAP Messages send to DECT as CLMS  . . . : ", "\n\n"},
    {21, "DECT PP respond: Normal release  . . . . : ", "  (Message received in handset)\n"},
    {25, "DECT srv respond: PP time out release  . : ", "  (Handset not found)\n"},
    {29, "DECT srv respond: PP busy release  . . . : ", "  (Handset busy with another messaging activity)\n"},
    {45, "DECT srv respond: unknown PP/user  . . . : ", "  (DN not in user data base)\n"},
    {53, "DECT srv respond: No PP on this line . . : ", "  (No PP assigned to the shared line)\n"},
    {33, "DECT srv respond: PP unknown rel. reason : ", "\n"},
    {37, "DECT srv respond: PP Not in range rel. . : ", "  (Handset not found)\n"},
    {41, "DECT srv respond: PP DETACHED rel. . . . : ", "  (Handset typical switched off)\n"},
    {49, "DECT PP/srv respond: PP No release reason: ", "\n"},
    {57, "Message remove from queue  . . . . . . . : ", "  (When received 'Not reachable' for a DN, then don't try to send other msg in queue for same handset)\n\n"},
};
// clang-format on

uint32_t Be32At(ByteView payload, size_t offset) {
  // The shelf link and TAP answers are big-endian, unlike the other statistics answers here; the
  // wrong helper would swap the bytes of each counter without any error.
  wire::Reader in{payload};
  in.skip(offset);
  return in.be32();
}

uint16_t Be16At(ByteView payload, size_t offset) {
  wire::Reader in{payload};
  in.skip(offset);
  return in.be16();
}

uint32_t Le32At(ByteView payload, size_t offset) {
  wire::Reader in{payload};
  in.skip(offset);
  return in.le32();
}

void WriteReason(ReportFile& file, int code, uint32_t count) {
  const std::string name = MsfReleaseReasonText(static_cast<uint8_t>(code));
  // A name of over 10 characters stands alone as the label; a shorter one gets the 16 characters
  // of "Release reason. " before it. 16 + 10 makes 26, so the colons line up in both forms.
  if (name.size() > 10) {
    file.Print("%-26s : %10d\n", name.c_str(), count);
  } else {
    file.Print("Release reason. %-10s : %10d\n", name.c_str(), count);
  }
}

std::string CardText(ByteView record, size_t offset) {
  // The field is five bytes wide and may end early with a zero byte. The copy gives the caller a
  // terminated string for "%s".
  return std::string{wire::TextUpToNul(record.subspan(offset, 5))};
}

}  // namespace

// Subtracts field by field, then repairs negative fields from the seconds upwards, since each
// repair may push the next field below zero. Both texts must have the layout that ResetTime
// produces.
std::string ElapsedTimeText(std::string_view reset, std::string_view now) {
  const Moment from = ReadMoment(reset);
  const Moment to = ReadMoment(now);
  int years = to.year - from.year;
  int months = to.month - from.month;
  int days = to.day - from.day;
  int hours = to.hour - from.hour;
  int minutes = to.minute - from.minute;
  int seconds = to.second - from.second;
  if (seconds < 0) {
    seconds += 60;
    --minutes;
  }
  if (minutes < 0) {
    minutes += 60;
    --hours;
  }
  if (hours < 0) {
    hours += 24;
    --days;
  }
  // Borrow whole months, each as long as it really was, back from the report's month.
  int year = to.year;
  int month = to.month;
  // One month may not be enough. From day 31 of month 1 to day 1 of month 3, without a leap day,
  // days start at -30; adding February's 28 leaves -2, and January's 31 gives 29, with months down
  // from 2 to 0. The cap of 24 bounds the loop for unreadable input.
  for (int borrowed = 0; days < 0 && borrowed < 24; ++borrowed) {
    days += DaysInMonthBefore(year, month);
    --months;
    if (--month < 1) {
      month = 12;
      --year;
    }
  }
  // Runs after the days, because borrowing there lowers the months: -2 months become 10, with one
  // year less.
  while (months < 0) {
    months += 12;
    --years;
  }
  // A reset time later than the report's time ends here; the fields are printed as they stand
  // after the borrowing.
  if (years < 0 || days < 0) {
    return Format("ERROR: dy:%d, dm:%d, dd:%d, dh:%d, dmi:%d, ds:%d ERROR \n", years, months, days, hours,
                  minutes, seconds);
  }
  // Leading units that are zero are left out, but once years are shown the months follow even when
  // they are 0.
  if (years == 0 && months == 0)
    return Format("%d days %02d:%02d:%02d (hh:mm:ss)", days, hours, minutes, seconds);
  if (years != 0) {
    return Format("%d years %d months %d days %02d:%02d:%02d (hh:mm:ss)", years, months, days, hours, minutes,
                  seconds);
  }
  return Format("%d months %d days %02d:%02d:%02d (hh:mm:ss)", months, days, hours, minutes, seconds);
}

void WriteShelfLinkHeading() {
  // Only this opening gives the mode "w"; the later sections open the scratch file without naming
  // one, so the heading has to come before them.
  ReportFile file{kScratch, "w"};
  if (!file) return CannotOpenFile();
  file.Write("\n");
  // A single shelf has no link to report: the section stays at one blank line and no request goes
  // out.
  if (Run().shelves <= 1) return;
  file.Write("\nRS485 link statistics: \n");
  file.Write(
      "Each shelf reset the RS485 link statistic data shortly after restart, asynchrony with other shelves "
      "\n\n");
  file.Write(
      "Shelf      Tokens      Idle Token   Message      Message  Token      Length   Checksum  DLE      STX  "
      "    ETX     Messages not to   Shelf link  Shelf role\n");
  file.Write(
      "number     Received    count        Received     Send     Timeouts   Errors   Errors    Errors   "
      "Errors   Errors  be send via link  re-synch    errors EIAROW UIAROW\n");
  // Starts the chain at shelf 1; OnShelfLinkStatistics asks for the others, one after each answer.
  RequestShelfLink(1);
}

// Calls ReportSequencer on each path, also after a short answer or a file that can't be opened, so
// a failed section doesn't hold up the run.
void OnSystemStatistics(const EmdMessage& answer) {
  if (InCollectionRun() && answer.payload.size() < kSystemCountersSize) {
    NoteMissingSection("system statistics", Format("the server's answer held %zu of %zu bytes",
                                                   answer.payload.size(), kSystemCountersSize));
  } else if (InCollectionRun()) {
    // The file's scope ends with this if statement, before ReportSequencer goes on to the next
    // step.
    if (ReportFile file{kStatistics}) {
      WriteSystemSection(file, SystemCounters{answer.payload});
    } else {
      CannotOpenFile();
    }
  }
  ReportSequencer();
}

void OnShelfLinkStatistics(const EmdMessage& answer) {
  const ByteView p = answer.payload;
  const uint8_t shelf = wire::Reader{p}.u8();
  ReportFile file{kScratch};
  if (!file) return CannotOpenFile();
  std::string row = Format("%3d", shelf);
  // The first number holds the thousands and the second the remainder: 12 and 45 are joined as
  // 12045. The "%03d" keeps the zeros that the join needs.
  row += Format("   %10d%03d", Be32At(p, 1), Be16At(p, 45));
  // When the thousands are zero, a dot padded to the same width fills the column.
  row += Be32At(p, 41) ? Format(" %10d%03d", Be32At(p, 41), Be16At(p, 47)) : std::string{"             ."};
  row += Format(" %10d  %10d", Be32At(p, 25), Be32At(p, 29));
  row += Format("  %8d %8d  %8d", Be32At(p, 17), Be32At(p, 33), Be32At(p, 21));
  row += Format(" %8d %8d %8d", Be32At(p, 5), Be32At(p, 9), Be32At(p, 13));
  row += Format("   %8d ", Be32At(p, 37));
  row += Format("   %8d ", Be32At(p, 49));
  // Shelf 1 has no values in the last three columns, so its row ends early.
  row += shelf != 1 ? Format("      %8d %6d %6d\n", Be16At(p, 53), Be16At(p, 55), Be16At(p, 57))
                    : std::string{"\n"};
  file.Write(row);
  // Adds up the checksum, length, DLE, STX and ETX errors; token timeouts are not among them. The
  // first term is widened to 64 bits so that the sum can't wrap. A sum of 25 is still accepted, 26
  // warns.
  const uint64_t errors =
      uint64_t{Be32At(p, 21)} + Be32At(p, 33) + Be32At(p, 5) + Be32At(p, 9) + Be32At(p, 13);
  if (errors > 25) {
    AddWarning(Format("Link statistic from shelf %d indicates a link cable problem", shelf));
    AddWarning("If none standard VXR5400 link cable is used then don't ask for support! \n");
  }
  // Only the answer of the shelf asked for moves the chain on: a short answer, or one that names another
  // shelf, would otherwise ask again and again.
  if (shelf != shelf_link_asked) return;
  // Cleared before the next request, which sets it anew. After the last shelf it stays 0, so a
  // repeated answer from that shelf writes its row but asks for nothing. With 3 shelves, the
  // answer of shelf 3 ends the chain.
  shelf_link_asked = 0;
  if (shelf < Run().shelves) RequestShelfLink(static_cast<uint8_t>(shelf + 1));
}

// Writes its section and nothing more: the run is not moved on from here, as ReportSequencer is
// not called.
void OnTapStatistics(const EmdMessage& answer) {
  ReportFile file{kScratch};
  if (!file) return CannotOpenFile();
  file.Print(
      "\n\nStatistic for TAP interface on shelf %3d (TAP statistic is only reset on DECT Server power up)\n",
      wire::Reader{answer.payload}.u8());
  file.Write("This statistics is updated every 30 seconds. \n");
  for (const TapLine& line : kTapLines)
    file.Print("%s%7d%s", line.label, Be32At(answer.payload, line.offset), line.rest);
}

void OnPageTime(const EmdMessage& answer) {
  if (ReportFile file{kScratch}) {
    file.Write("\nPage time for incoming voice calls \n");
    file.Write("time     number of calls \n");
    uint32_t pages = 0;
    uint64_t paging_time = 0;
    // The index is the paging time in seconds, so it also weights the count: 10 calls at 2 seconds
    // and 5 at 4 make 15 pages and 40 seconds, an average of 2.67.
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t count = Le32At(answer.payload, 4 * i);
      file.Print("%2d second : %8d\n", i, count);
      pages += count;
      paging_time += uint64_t{i} * count;
    }
    file.Write("\n");
    const auto as_long = static_cast<unsigned long long>(paging_time);
    // A sum beyond 32 bits is printed in two parts, split at 100000: 5000000123 becomes 50000 and
    // 00123. The "%05u" keeps the inner zeros.
    if (paging_time <= UINT32_MAX) {
      file.Print("%d pages, accumulated paging time: %u seconds (%llu)\n", pages,
                 static_cast<uint32_t>(paging_time), as_long);
    } else {
      file.Print("%d pages, accumulated paging time: %u%05u seconds (%llu)\n", pages,
                 static_cast<uint32_t>(paging_time / 100000), static_cast<uint32_t>(paging_time % 100000),
                 as_long);
    }
    // Guards the division; if all calls fall in slot 0, the paging time is zero and the average
    // line is left out.
    if (paging_time != 0 && pages != 0)
      file.Print("Average page time: %5.2f seconds\n\n", static_cast<double>(paging_time) / pages);
  } else {
    CannotOpenFile();
  }
  // Set even if the file could not be opened, and before ReportSequencer, so that the sequencer
  // already finds it set.
  Run().main_path_completed = true;
  ReportSequencer();
}

void WriteCardSection(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  int cards = in.le16();
  in.skip(1);
  ReportFile file{kStatistics};
  if (!file) return CannotOpenFile();
  // A count of 64 is taken as it is. Above that the number is not believed: a warning goes out and
  // just one record is tried.
  if (cards > kMaxCards) {
    AddWarning(Format("MR_STATISTIC_CFM rec. with indication of %d PV24 cards?\n", cards));
    cards = 1;
  }
  constexpr size_t kRecordSize = 29;
  std::vector<ByteView> records;
  for (int i = 0; i < cards; ++i) {
    const ByteView record = in.bytes(kRecordSize);
    // A payload that ends early keeps the whole records read so far and drops the cut one.
    if (!in.ok()) break;
    records.push_back(record);
  }
  if (!records.empty()) {
    // Each row shows one quantity with a column per card, which is why the records are gathered
    // first. Each card gets a fresh reader at the start of its record, so the lambdas below skip
    // from byte 0.
    const auto number_row = [&](const char* label, auto value) {
      file.Write(label);
      for (const ByteView record : records)
        file.Print("%15d ", static_cast<int>(value(wire::Reader{record})));
    };
    const auto text_row = [&](const char* label, size_t offset) {
      file.Write(label);
      for (const ByteView record : records) file.Print("%15s ", CardText(record, offset).c_str());
    };
    file.Write("\nPV24 statistics: \n");
    number_row("\nShelf. . . . . . . . . : ", [](wire::Reader r) { return r.u8(); });
    number_row("\nSlot . . . . . . . . . : ", [](wire::Reader r) {
      r.skip(1);
      return r.u8();
    });
    number_row("\nActive channels. . . . : ", [](wire::Reader r) {
      r.skip(2);
      return r.le16();
    });
    number_row("\nMax simul. active ch.  : ", [](wire::Reader r) {
      r.skip(4);
      return r.le16();
    });
    number_row("\nTotal No of allocations: ", [](wire::Reader r) {
      r.skip(2);
      // Read in a statement of its own, because the reader moves on with each call and the two
      // values must be taken in order. The sum adds active channels to the counter at byte 6: 3
      // and 200 give 203.
      const uint16_t active = r.le16();
      r.skip(2);
      return active + r.le32();
    });
    text_row("\nLoad . . . . . . . . . : ", 14);
    text_row("\nLoad max.  . . . . . . : ", 19);
    text_row("\nRTP lost . . . . . . . : ", 24);
    file.Write("\nUptime . . . . . . . . : ");
    for (const ByteView record : records) {
      wire::Reader r{record};
      r.skip(10);
      const uint32_t up = r.le32();
      // Days, hours, minutes and seconds without leading zeros: 93784 seconds is 1:2:3:4. It is
      // made into one string first so that it can be padded to the column width of the other rows.
      file.Print("%15s ",
                 Format("%d:%d:%d:%d", up / 86400, (up / 3600) % 24, (up / 60) % 60, up % 60).c_str());
    }
    file.Write("\n\n\n");
  }
}

// Outside a collection run the answer is dropped and the sequencer is not called, unlike in
// OnSystemStatistics. The file is written in a separate function, so it is out of scope before the
// sequencer runs.
void OnMediaResourceStatistics(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  WriteCardSection(answer);
  ReportSequencer();
}

void OnMsfStatistics(const EmdMessage& answer) {
  // Indexes the payload as little-endian u32 words, the same numbering that kMsfLines uses.
  const auto word = [&](int k) { return Le32At(answer.payload, 4 * static_cast<size_t>(k)); };
  if (InCollectionRun()) {
    if (ReportFile file{kScratch}) {
      file.Write("\n\nMSF (Supplementary Service) statistics, system level: \n");
      file.Write("[counts all messages attempts]\n");
      for (const MsfLine& line : kMsfLines) {
        if (!line.only_if_set || word(line.word) != 0) file.Print("%s%10d\n", line.label, word(line.word));
      }
      file.Write("\n\nMSF Release reason counters:\n");
      for (int code = 0; code <= 128; ++code) {
        const uint32_t count = word(34 + code);
        // Codes 0 and 3 are listed even at zero; the others appear only once they have counted
        // something.
        if (count != 0 || code == 0 || code == 3) WriteReason(file, code, count);
      }
      for (int code = 208; code <= 255; ++code) {
        // The counters for codes 129 to 207 don't exist in the answer. Codes 0 to 128 fill words
        // 34 to 162, and code 208 follows directly at word 163, so code 210 is at word 165.
        const uint32_t count = word(163 + code - 208);
        if (count != 0) WriteReason(file, code, count);
      }
      file.Write(" \n");
    } else {
      CannotOpenFile();
    }
  }
  ReportSequencer();
}

// Has to run after the last section is written to the scratch file, as later text there would miss
// the report. The order of the two calls sets the order of the parts.
void JoinStatisticsFiles() {
  AppendReportFile(kBadScratch, kStatistics);
  AppendReportFile(kScratch, kStatistics);
}

}  // namespace filegen
