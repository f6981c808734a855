// The base-station sections of the statistics report: a text section and a CSV row for each RFP, the
// bad-data table and the RFP-to-RFP handover matrix.
#include <array>
#include <map>
#include <set>
#include <vector>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kStatistics[] = "/tmp/em_statistics";
constexpr char kRfpCsv[] = "/tmp/em_rfp_stat_csv";
// StartBadDataWalk opens this file with "w" to begin it afresh, and OnRfpExtraStatistics opens it
// again for each row.
constexpr char kBadScratch[] = "/tmp/em_temp_bad_statistics";
constexpr char kMatrixFile[] = "/tmp/em_rfp_rfp_ho_statcsv";
// RFP numbers below this are wired base stations, and those from it upwards are treated as IP base
// stations, with other columns, labels and rules for being shown.
constexpr uint16_t kWiredRfps = kWiredRfpCount;
// The row counter is raised before it is tested, so the heading is repeated ahead of rows 50, 100
// and so on, and the first heading covers 49 rows.
constexpr int kBadDataHeadingEvery = 50;
constexpr char kFifthGeneration[] = "BSG5-Q";  // the model of the fifth base-station generation

// These are compared as whole values and not as bits: a status of 3 is neither up nor closed, and
// the bad-data table shows it as down. The raw byte is stored, so other values can occur.
enum RfpStatus : uint8_t { kUp = 1, kClosed = 2, kSecondPair = 4 };

// OnRfpStatistics fills status and times_busy, and the bad-data walk reads them later, so the
// statistics must be collected before that walk starts.
struct PerRfp {
  uint8_t status = 0;
  uint32_t times_busy = 0;
  int sections = 0;
  RfpFacts facts;
};

// rfp is the other end of the handover: the destination in an RFP's own statistics, the source in
// the extended answer.
struct HandoverCount {
  uint16_t rfp;
  uint32_t completed;
  uint32_t cancelled;
};

// The extended answer that waits for its RFP's statistics.
struct Extended {
  uint32_t dropped = 0;
  // Numbers of busy periods by length, from 3 seconds or less in the first to over 300 seconds in
  // the last. WriteSection prints them by index, so the order matters.
  std::array<uint32_t, 7> busy{};
  uint32_t completed_to = 0;
  uint32_t cancelled_to = 0;
  std::vector<HandoverCount> sources;
};

struct RfpTables {
  std::array<PerRfp, kRfpCount> rfps;
  // Reported pairs only, by (from, to).
  std::map<std::pair<uint16_t, uint16_t>, std::pair<uint32_t, uint32_t>> handovers;
  // At most one answer waits here, and it is kept without an RFP number. It is matched to its
  // statistics by order alone: the extended answer has to come just before the statistics of the
  // same RFP.
  std::optional<Extended> extended;
  uint16_t current_wired = 0;
  int bad_data_rows = 0;
  uint16_t bad_data_asked = 0;  // the RFP of the bad-data walk's request under way
};
// The one instance is built on first use and lives until the program ends. rfps is a fixed array,
// so a reference from FactsOf stays valid, though ClearRfpTables resets what it refers to.
RfpTables& Tables() {
  static RfpTables tables;
  return tables;
}

// A record takes 10 bytes: a 16-bit RFP number and two 32-bit counts. With 34 bytes left, three
// records are read and the last 4 bytes are ignored. The list runs to the end of the payload, so
// it has to be read last.
std::vector<HandoverCount> ReadHandovers(wire::Reader& in) {
  std::vector<HandoverCount> records;
  while (in.remaining() >= 10) {
    HandoverCount record{};
    record.rfp = in.le16();
    record.completed = in.le32();
    record.cancelled = in.le32();
    records.push_back(record);
  }
  return records;
}

// Gives a percentage only when the numbers are large enough to mean something. 26 cancelled and 74
// completed give 26.0, 25 and 500 give no rate, and 0 and 501 give 0.0. Either threshold keeps the
// divisor above zero.
std::optional<double> CancelRate(uint64_t cancelled, uint64_t completed) {
  if (cancelled > 25)
    return 100.0 * static_cast<double>(cancelled) / static_cast<double>(cancelled + completed);
  if (completed > 500)
    return cancelled ? 100.0 * static_cast<double>(cancelled) / static_cast<double>(cancelled + completed)
                     : 0.0;
  return std::nullopt;
}

// 5 dropped of 400 connections gives no rate, while 5 of 1000 gives 0.5. A total of zero with 26
// or more dropped gives 0.0, which avoids a division by zero.
std::optional<double> DroppedRate(uint32_t dropped, uint32_t total) {
  if (dropped < 26 && total < 501) return std::nullopt;
  return total ? 100.0 * dropped / total : 0.0;
}

// Fills up but does not cut: a text longer than the width keeps its digits and pushes the rest of
// the line to the right.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// --- The CSV row

void WriteCsvRow(ReportFile& file, uint16_t rfp, uint8_t status, const wire::Reader& counters) {
  // Works on a copy of the reader, which stands just behind the status byte. The fields must be
  // read in the same order as in OnRfpStatistics, which has already checked that they are all
  // there.
  wire::Reader in = counters;
  const uint8_t active = in.u8();
  const uint32_t total = in.le32();
  const uint32_t busy = in.le32();
  const uint32_t sync_errors = in.le32();
  const uint32_t resets = in.le32();
  const uint32_t completed_from = in.le32();
  const uint32_t cancelled_from = in.le32();
  const RfpFacts& facts = Tables().rfps[rfp].facts;
  // A second pair is shown under its neighbour's number, found by flipping the lowest bit: 5
  // becomes 4, and 4 becomes 5.
  const uint16_t shown = status == kSecondPair ? rfp ^ 1 : rfp;
  file.Print("%d; %03Xh;", shown, shown);
  if (rfp < kWiredRfps) {
    // A closed RFP also reads "down" here; only the text section tells the two apart.
    file.Write(status == kUp ? "up;" : status == kSecondPair ? "2.pair;" : "down;");
    file.Print("%s; %s;", facts.sw_part_number.empty() ? "---" : facts.sw_part_number.c_str(),
               facts.sw_pcs.empty() ? "---" : facts.sw_pcs.c_str());
    file.Print("%d;", sync_errors);
    file.Print("%d;", resets);
  } else {
    // The empty cells stand for status, software part number, PCS and synch errors, so that resets
    // and all that follows stay in the same columns as for a wired RFP.
    file.Write(";");
    file.Write(";;");
    file.Print(";%d;", resets);
  }
  if (status == kSecondPair) {
    // For a second pair only the synch errors and resets are reported, so dashes fill the columns
    // that follow.
    file.Write(" - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; - ; ");
    file.Write("\n");
    return;
  }
  const std::optional<Extended>& ext = Tables().extended;
  // Without an extended answer the incoming handovers count as zero, and the combined rate below
  // then rests on the outgoing ones alone.
  const uint32_t completed_to = ext ? ext->completed_to : 0;
  const uint32_t cancelled_to = ext ? ext->cancelled_to : 0;
  file.Print("%d;", busy);
  file.Print("%d;", active);
  file.Print("%d;", completed_to);
  file.Print("%d;", cancelled_to);
  if (const auto rate = CancelRate(cancelled_to, completed_to)) {
    file.Print(" %4.1f ;", *rate);
  } else {
    file.Write(" -------; ");
  }
  file.Print(" %d;", completed_from);
  file.Print("%d;", cancelled_from);
  if (const auto rate = CancelRate(cancelled_from, completed_from)) {
    file.Print("%4.1f;", *rate);
  } else {
    file.Write(" ----- ;");
  }
  // Both directions together can give a rate where neither does alone: 20 cancelled and 80
  // completed each way give none, but the sums 40 and 160 give 20.0. The sums are made in 64 bits
  // so that large counters do not wrap.
  if (const auto rate =
          CancelRate(uint64_t{cancelled_to} + cancelled_from, uint64_t{completed_to} + completed_from)) {
    file.Print("%4.1f;", *rate);
  } else {
    file.Write("------ ;");
  }
  file.Print("%d;", total);
  if (ext) {
    file.Print("%d;", ext->dropped);
    // The same limits as in DroppedRate, so the CSV row and the text section show a rate for the
    // same RFPs.
    if (ext->dropped > 25 || total >= 501) {
      file.Print("%4.2f; ", total ? 100.0 * ext->dropped / total : 0.0);
    } else {
      file.Write("-----; ");
    }
    for (const uint32_t count : ext->busy) file.Print(" %d; ", count);
  }
  file.Write("\n");
}

// --- The text section

struct SyncWarningTexts {
  // Each text fixes the order of its numbers: resets_and_errors takes resets, synch errors and the
  // RFP twice, the others take the RFP twice and then one count. The compiler's check is switched
  // off where they are used, so both tables must keep to this order.
  const char* fix_cable;
  const char* check_cable;
  const char* resets_and_errors;
  const char* resets;
};

// clang-format off
constexpr SyncWarningTexts kRfpWarnings = {
    "\nPlease check RFP %d (%03Xh): %d synch errors - Cable or connector issue must be fixed\n",
    "\nPlease check RFP %d (%03Xh): %d synch errors - Cable and connectors must be checked\n",
    "\nHigh number of reset (%d) & synch errors (%d) on RFP %d (%03Xh) - Cable or connector issue must be fixed\n",
    "\nPlease check RFP %d (%03Xh): %d resets \n",
};
constexpr SyncWarningTexts kSecondPairWarnings = {
    "\nPlease check 2nd pair on RFP %d (%03Xh): %d synch errors - Cable or connector issue must be fixed\n",
    "\nPlease check 2nd pair on RFP %d (%03Xh): %d synch errors - Cable and connectors must be checked\n",
    "\nHigh number of reset (%d) & synch errors (%d) on RFP %d (%03Xh) 2nd pair- Cable or connector issue must be fixed\n",
    "\nPlease check 2nd pair on RFP %d (%03Xh): %d resets \n",
};
// clang-format on

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // the texts above, each with its own numbers
void SyncWarnings(uint16_t rfp, uint32_t sync_errors, uint32_t resets, bool second_pair) {
  const SyncWarningTexts& texts = second_pair ? kSecondPairWarnings : kRfpWarnings;
  // Zero resets are treated apart because the next test divides by them. Here 23 or more synch
  // errors ask for a fix, exactly 22 for a check, and fewer give no warning.
  if (resets == 0) {
    if (sync_errors > 22) {
      AddWarning(Format(texts.fix_cable, rfp, rfp, sync_errors));
    } else if (sync_errors > 21) {
      AddWarning(Format(texts.check_cable, rfp, rfp, sync_errors));
    }
  } else if (sync_errors / resets > 11 && sync_errors > 22) {
    // The division drops the remainder, so at least 12 errors per reset are needed. 48 errors and
    // 4 resets give 12 and this text; 47 and 4 give 11 and fall to the next test, where 47 is
    // above 31.
    AddWarning(Format(texts.resets_and_errors, resets, sync_errors, rfp, rfp));
  } else if (sync_errors > 31) {
    AddWarning(Format(texts.check_cable, rfp, rfp, sync_errors));
  } else if (resets > 11) {
    // Reached only when the synch errors have given no warning: 12 resets with 10 errors end here.
    AddWarning(Format(texts.resets, rfp, rfp, resets));
  }
}
#pragma GCC diagnostic pop

// Goes through the list once for each line, with cells of the same width, so that an RFP and its
// two counts stand below each other.
void WriteHandoverRows(ReportFile& file, const std::vector<HandoverCount>& records) {
  file.Write("  RFP      :");
  for (const HandoverCount& r : records) file.Print("%6d|", r.rfp);
  file.Write("\n  Completed:");
  for (const HandoverCount& r : records) file.Print("%6d|", r.completed);
  file.Write("\n  Cancelled:");
  for (const HandoverCount& r : records) file.Print("%6d|", r.cancelled);
  file.Write("\n");
}

void WriteHandoverTotals(ReportFile& file, uint32_t completed, uint32_t cancelled) {
  file.Write(Pad(Format("  No of HO completed: %20d ", completed), 48));
  file.Write(Pad(Format("No of HO cancelled : %19d ", cancelled), 45));
  if (const auto rate = CancelRate(cancelled, completed)) {
    file.Print("HO cancel rate  . : %4.1f pct.", *rate);
  } else {
    file.Write("HO cancel rate  . : --------- ");
  }
  file.Write("  \n");
}

// The decoded statistics answer, as the text section uses it. The CSV row reads its counters from
// the payload again.
struct RfpAnswer {
  std::string reset_time;
  uint16_t rfp;
  uint8_t status;
  uint8_t active;
  uint32_t total, busy, sync_errors, resets, completed_from, cancelled_from;
  std::vector<HandoverCount> destinations;
};

// Writes the section in the order of the printed report and raises warnings on the way. It also
// stores the handover pairs that WriteHandoverMatrix needs later, so an RFP without a section adds
// no pairs of its own.
void WriteSection(ReportFile& file, const RfpAnswer& a) {
  const uint16_t r = a.rfp;
  const bool wired = r < kWiredRfps;
  const RfpFacts& facts = Tables().rfps[r].facts;
  std::string title;
  if (!wired || a.status == kSecondPair) {
    const uint16_t shown = a.status == kSecondPair ? r ^ 1 : r;
    title = Format("\n  RFP number: %d/%03Xh %s", shown, shown, RfpLocation(r).c_str());
  } else {
    // The RPN is the RFP number modulo 256, so 300 would show as 44 (02Ch).
    title = Format("\n  RFP %d/%03Xh RPN(%d/%03Xh) %s", r, r, r % 256, r % 256, RfpLocation(r).c_str());
  }
  if (wired && a.status == kClosed) {
    AddWarning(Format(
        "RFP %03d (%03Xh) has send a lot of corrupted data, therefore it has been forced down (silenced) "
        "- Something is wrong in the communication between WN04 and RFP\nMost likely connector or cable "
        "issue!\n",
        r, r));
  }
  // A disabled port takes the place of the status in the title, whatever status the answer
  // carries.
  if (!facts.port_enabled) {
    title += "RFP Port disabled";
  } else {
    title += a.status == kClosed       ? "Status:closed"
             : a.status == kUp         ? "Status: up"
             : a.status == kSecondPair ? "Status:2.pair"
                                       : "Status: down";
  }
  file.Write(Pad(title, 49));
  file.Write(Pad(Format("Reset date & time : %s ", a.reset_time.c_str()), 45));
  // A second pair gets a short section with synch errors and resets only. The return leaves out
  // connections, busy periods and handovers, so its destinations do not enter the matrix.
  if (a.status == kSecondPair) {
    file.Write(" \n");
    file.Write(Pad(Format("  No of synch errors: %20d ", a.sync_errors), 48));
    // An IP base station counts no resets here; the report marks the place.
    file.Write(wired ? Format("No of resets  . . : %d \n", a.resets) : std::string{" XXX \n"});
    SyncWarnings(r ^ 1, a.sync_errors, a.resets, true);
    file.Write("\n");
    return;
  }
  file.Print("No of active connections: %d \n", a.active);
  file.Write(Pad(Format("  No of times busy . . . : %15d ", a.busy), 48));
  if (wired) {
    file.Write(Pad(Format("No of synch errors  : %18d ", a.sync_errors), 45));
  } else {
    // The lost-sync count comes from the stored facts and not from this answer, and air_sync
    // decides which kind of sync the label names.
    file.Write(Pad(Format(facts.air_sync ? "No of lost air sync : %18d " : "No of lost LAN sync : %18d ",
                          facts.lost_sync),
                   45));
  }
  file.Print("No of resets  . . . . . : %d \n", a.resets);
  SyncWarnings(r, a.sync_errors, a.resets, false);
  file.Write(Pad(Format("  Total no of connections: %15d ", a.total), 48));
  const std::optional<Extended>& ext = Tables().extended;
  if (ext) {
    file.Write(Pad(Format("Dropped connections : %18d ", ext->dropped), 45));
    if (const auto rate = DroppedRate(ext->dropped, a.total)) {
      file.Print("Dropped connection rate : %4.2f pct.", *rate);
      // The limit is tested only when there is a rate, so a few drops on a quiet RFP give no
      // warning. 30 dropped of 1500 make 2.0 percent and do.
      if (*rate > 1.5) {
        AddWarning(Format(
            "RFP %d (%03Xh) - Dropped connection rate : %4.2f pct. - Please pay attention to the deployment "
            "around the RFP",
            r, r, *rate));
      }
    } else {
      file.Write("Dropped connection rate : --------- ");
    }
  }
  file.Write(" \n");
  // The intervals come from the extended answer, and they are left out when the RFP was not busy
  // at all.
  if (a.busy != 0 && ext) {
    const auto& b = ext->busy;
    file.Write(Pad("  Busy periods in interval of seconds:", 93));
    file.Print("3 seconds or less: %10d \n", b[0]);
    file.Write(Pad(Format("      4 to 8 seconds: %20d ", b[1]), 48));
    file.Write(Pad(Format("   9 to 15 seconds  : %18d ", b[2]), 45));
    file.Print("16 to 45 seconds : %10d \n", b[3]);
    file.Write(Pad(Format("   46 to 120 seconds: %20d ", b[4]), 48));
    file.Write(Pad(Format("121 to 300 seconds  : %18d ", b[5]), 45));
    file.Print("over 300 seconds : %10d \n", b[6]);
  }
  file.Print("  Hand over from RFP %d (%03Xh): \n", r, r);
  WriteHandoverTotals(file, a.completed_from, a.cancelled_from);
  if (!a.destinations.empty()) {
    file.Print("  Handover from RFP %d (%03Xh) to: \n", r, r);
    WriteHandoverRows(file, a.destinations);
    int warned = 0;
    for (const HandoverCount& d : a.destinations) {
      // Stored before the checks below can skip the entry, so the matrix gets every destination in
      // the list, with or without cancelled handovers.
      Tables().handovers[{r, d.rfp}] = {d.completed, d.cancelled};
      if (d.cancelled == 0 || warned >= 5) continue;
      // Counts the destinations looked at that have cancelled handovers, whether or not a warning
      // follows, so at most the first five of them can give one.
      ++warned;
      const auto rate = CancelRate(d.cancelled, d.completed);
      // 30 cancelled and 60 completed make 33.3 percent and give the warning; 10 and 20 have the
      // same share but are too few for a rate.
      if ((d.cancelled > 25 || d.completed > 500) && rate && *rate > 25.0) {
        AddWarning(Format("Please check Handover performance from RFP %d (%03Xh) to RFP %d (%03Xh)\n", r, r,
                          d.rfp, d.rfp));
      }
    }
  }
  if (ext) {
    file.Print("  Hand over to RFP %d (%03Xh): \n", r, r);
    WriteHandoverTotals(file, ext->completed_to, ext->cancelled_to);
    if (!ext->sources.empty()) {
      file.Print("  Handover to RFP %d (%03Xh) from: \n", r, r);
      WriteHandoverRows(file, ext->sources);
      // Here this RFP is the destination, so it comes second in the key. The source's own
      // statistics use the same key for the pair, and the report that comes later replaces the
      // earlier one.
      for (const HandoverCount& s : ext->sources) Tables().handovers[{s.rfp, r}] = {s.completed, s.cancelled};
    }
    file.Write("\n");
  }
  file.Write("\n");
}

// --- The bad-data table

void WriteBadDataHeading(ReportFile& file, bool first) {
  // The column positions are fixed by the spaces in these texts and by the widths in
  // WriteBadDataRow, so a change to one needs the same change in the other.
  file.Write(
      "(CDV : Cable Delay Value)                                                                             "
      "                                     Other \n");
  file.Write(std::string(131, ' ') + "No. of  base stations        Periods with   \n");
  file.Write(
      "RFP       RFP    unused Powered  RFP port  Number of   Max simul.  Dropped  Hand over   Hand over    "
      "Number     Synch     Times    diff.   seen by RFP          bad data from RFP \n");
  if (first) {
    file.Write(
        "no.       Status  pair  Down     status    connections connections connect. completed   cancelled   "
        " of reset   errors     Busy     CDVs   Alien sys  Own sys   total    since reset \n");
  } else {
    file.Write(
        "no.       Status  pair  Down     status    connections connections   calls   completed   cancelled  "
        "  of reset   errors     Busy     CDVs   Alien sys  Own sys   total    since reset \n");
  }
}

// Joins three sources: the words of the extra-statistics answer, the status and busy count kept
// from the statistics answer, and the stored facts. The words are not printed in the order they
// arrive; w[8], the most simultaneous connections, comes second.
void WriteBadDataRow(ReportFile& file, uint16_t rfp, uint8_t powered_down, const std::array<uint32_t, 9>& w) {
  const PerRfp& per = Tables().rfps[rfp];
  const RfpFacts& facts = per.facts;
  const bool wired = rfp < kWiredRfps;
  const uint16_t shown = per.status == kSecondPair ? rfp ^ 1 : rfp;
  std::string row = Format("%3d (%03X)", shown, shown);
  if (!wired) row += "       ";
  switch (per.status) {
    // Zero is also the value of an RFP for which no statistics answer has been stored since the
    // tables were cleared.
    case 0:
    case 2:
    case 3: row += "  Down "; break;
    case kUp: row += "   UP  "; break;
    case kSecondPair: row += " 2.pair"; break;
    default: row += "  xxxx "; break;
  }
  row += "      ";  // the unused-pair column: the port record does not say
  row += powered_down ? "  Yes   " : wired ? "  No    " : "  ---   ";
  // With port_result set, the column stays blank and port_enabled is not shown.
  if (facts.port_result) {
    row += std::string(11, ' ');
  } else if (wired) {
    row += facts.port_enabled ? "   enabled " : "   disabled";
  } else {
    row += powered_down ? std::string(11, ' ') : std::string{"   ------  "};
  }
  if (per.status == kSecondPair) {
    // The run of spaces skips the connection and handover columns, so that resets, synch errors
    // and the cable delay difference land under their headings.
    row += wired ? std::string(57, ' ') +
                       Format("%8d %10d           %8d\n", w[3], w[2], facts.cable_delay_difference)
                 : std::string(67, ' ') + Format("%10d\n", facts.lost_sync);
    file.Write(row);
    return;
  }
  row += Format("    %8d  %8d  %8d    %8d  %8d  ", w[4], w[8], w[5], w[6], w[7]);
  if (wired) {
    row += Format(" %8d %10d", w[3], w[2]);
    row += Format(" %9d ", per.times_busy);
    row += Format("%8d   %8d %8d", facts.cable_delay_difference, facts.alien_rfps_seen, facts.own_rfps_seen);
    row += Format(" %8d   %8d \n", w[0], w[1]);
  } else {
    row += Format(" %8d %10d", w[3], facts.lost_sync);
    row += Format(" %9d ", per.times_busy);
    // An IP base station has no values for cable delay, seen systems or bad data, so these columns
    // stay blank.
    row += std::string(28, ' ') + " \n";
  }
  file.Write(row);
}

void WarnBadCommunication(uint16_t rfp, uint32_t power_downs) {
  const bool second_pair = Tables().rfps[rfp].status == kSecondPair;
  const uint16_t shown = second_pair ? rfp ^ 1 : rfp;
  if (second_pair) {
    AddWarning(Format(
        "Really bad communication (bit errors) on cable 2nd pair between RFP %03d (%03Xh) and WN04 card "
        "has resulted in %d intentional power downs of this RFP\nProblem (most likely connector or cable "
        "issue) must be fixed! (It can also be a bad %s)\n",
        shown, shown, power_downs, kFifthGeneration));
  } else {
    AddWarning(
        Format("Really bad communication (bit errors) on cable between RFP %03d (%03Xh) and WN04 card has "
               "resulted in %d intentional power downs of this RFP\nProblem (most likely connector or cable "
               "issue) must be fixed! (It can also be a bad %s)\n",
               shown, shown, power_downs, kFifthGeneration));
  }
  AddWarning(
      "5 RFPs with really bad communication (bit errors) between RFP and WN04 card would be able to totally "
      "overload the CPU card \nso no service at all would be available. Therefore the base station is "
      "powered "
      "down to prevent CPU overload.\n");
}

// Looks only at numbers above the given one, so the walk moves forward and comes to an end. RFP 0
// cannot be returned here; StartBadDataWalk asks for it directly.
std::optional<uint16_t> NextBadDataRfp(uint16_t after) {
  const RfpTables& tables = Tables();
  // Counting in 32 bits keeps after + 1 from wrapping to 0 at the top of the 16-bit range.
  for (uint32_t n = after + 1u; n < kRfpCount; ++n) {
    const PerRfp& per = tables.rfps[n];
    if (n < kWiredRfps) {
      if (!per.facts.sw_part_number.empty() || per.status == kSecondPair || n >= 64u * Run().shelves ||
          per.sections > 0)
        return static_cast<uint16_t>(n);
    } else if (per.status != 0) {
      return static_cast<uint16_t>(n);
    }
  }
  return std::nullopt;
}

void RequestBadData(uint16_t rfp) {
  // Noted before the request goes out, because OnRfpExtraStatistics checks the answer against it
  // and continues from it.
  Tables().bad_data_asked = rfp;
  SendEmdRequest(StatisticEvent, 0x40, wire::Writer{}.le16(rfp).view());
}

}  // namespace

std::string RfpLocation(uint16_t rfp) {
  if (rfp >= kWiredRfps) return "       ";
  // A shelf has 64 RFPs, a card 8, and each half of a card, A or B, has 4. RFP 77 gives S2C2B2: 77
  // / 64 is 1, 77 / 8 is 9 and modulo 8 is 1, 77 % 8 is 5, and 77 % 4 is 1. The blanks above are
  // as wide as such a text.
  return Format("S%dC%d%s%d ", rfp / 64 + 1, (rfp / 8) % 8 + 1, rfp % 8 < 4 ? "A" : "B", rfp % 4 + 1);
}

// The reference lets other sections fill in the facts. at() throws std::out_of_range for a number
// of kRfpCount or more, here and in LineStateOf.
RfpFacts& FactsOf(uint16_t rfp) { return Tables().rfps.at(rfp).facts; }
uint8_t LineStateOf(uint16_t rfp) { return Tables().rfps.at(rfp).status; }
uint16_t CurrentWiredRfp() { return Tables().current_wired; }
void SetCurrentWiredRfp(uint16_t rfp) { Tables().current_wired = rfp; }

void ClearRfpTables() {
  RfpTables& tables = Tables();
  // This wipes the facts along with the status and counters, so facts have to be gathered after
  // the call. current_wired is left as it is.
  tables.rfps = {};
  tables.handovers.clear();
  tables.extended.reset();
  tables.bad_data_rows = 0;
}

// Only stores the answer and does not call ReportSequencer; the run moves on with the statistics
// answer that uses it.
void OnRfpExtendedStatistics(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  in.skip(44);
  Extended ext;
  ext.dropped = in.le32();
  for (uint32_t& count : ext.busy) count = in.le32();
  ext.completed_to = in.le32();
  ext.cancelled_to = in.le32();
  ext.sources = ReadHandovers(in);
  Tables().extended = std::move(ext);
}

// Being in the answer table with an empty body, it lets this answer pass without a warning.
void OnRfpStatistics3B(const EmdMessage& /*answer*/) {}

void OnRfpStatistics(const EmdMessage& answer) {
  // An answer outside a collection run is dropped without touching the tables or moving the run
  // on.
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  RfpAnswer a;
  a.reset_time = std::string{wire::TextUpToNul(in.bytes(40))};
  a.rfp = in.le16();
  a.status = in.u8();
  // Copied while the reader stands at the active connections, the first field that WriteCsvRow
  // reads.
  const wire::Reader counters = in;
  a.active = in.u8();
  a.total = in.le32();
  a.busy = in.le32();
  a.sync_errors = in.le32();
  a.resets = in.le32();
  a.completed_from = in.le32();
  a.cancelled_from = in.le32();
  // One check covers all the fixed fields, and it must come before the RFP number is used as an
  // index. The run moves on even after a malformed answer, so one bad RFP does not stop the
  // report.
  if (!in.ok() || a.rfp >= kRfpCount) {
    LogMalformedEmd(answer);
    return ReportSequencer();
  }
  a.destinations = ReadHandovers(in);
  PerRfp& per = Tables().rfps[a.rfp];
  // Stored even when the RFP is not shown below, because the bad-data walk chooses and labels its
  // rows by this status.
  per.status = a.status;
  per.times_busy = a.busy;
  // Wired RFPs are shown in any state, IP base stations only when they are up.
  const bool shown = a.rfp < kWiredRfps || a.status == kUp;
  if (shown) {
    if (ReportFile csv{kRfpCsv}) {
      WriteCsvRow(csv, a.rfp, a.status, counters);
    } else {
      CannotOpenFile();
    }
    if (ReportFile file{kStatistics}) {
      // The flag belongs to the run, so the heading stands once above the first section, whichever
      // RFP that is.
      if (!Run().rfp_heading_written) {
        file.Write("\n\n--- RFP (Digital base stations) STATISTICS ---\n");
        Run().rfp_heading_written = true;
      }
      WriteSection(file, a);
      ++per.sections;
    } else {
      CannotOpenFile();
    }
  }
  // Cleared only after both writers have used it, and also for an RFP that is not shown, so that
  // the next RFP does not take over these numbers.
  Tables().extended.reset();
  ReportSequencer();
}

void StartBadDataWalk() {
  if (ReportFile file{kBadScratch, "w"}) {
    file.Write(" \n \n");
    WriteBadDataHeading(file, true);
  } else {
    CannotOpenFile();
  }
  Tables().bad_data_rows = 0;
  // The walk starts even if the file could not be opened, since its last answer is what calls
  // ReportSequencer.
  RequestBadData(0);
}

// One step of the walk: check the answer, write a row if there is something to tell, then ask for
// the next RFP. Only one request is under way at a time, and the sequencer is called once no RFP
// is left.
void OnRfpExtraStatistics(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint16_t rfp = in.le16();
  const uint8_t row_flag = in.u8();
  const uint8_t powered_down = in.u8();
  std::array<uint32_t, 9> w{};
  for (uint32_t& word : w) word = in.le32();
  // The walk goes on from the RFP it asked for: a short answer, or one for another RFP, gives no row, and
  // taking its number would ask for the same RFPs again and again.
  const uint16_t asked = Tables().bad_data_asked;
  if (!in.ok() || rfp != asked) {
    LogMalformedEmd(answer);
  } else if (row_flag != 0 || w[0] != 0 || w[1] != 0 || w[2] != 0 || w[3] != 0 || w[4] != 0 ||
             Tables().rfps[rfp].status != 0) {
    // RFPs with no status, no flag and zeros in the first five words get no row, which keeps the
    // table to those with something to show.
    if (ReportFile file{kBadScratch}) {
      if (++Tables().bad_data_rows % kBadDataHeadingEvery == 0) WriteBadDataHeading(file, false);
      WriteBadDataRow(file, rfp, powered_down, w);
    } else {
      CannotOpenFile();
    }
    if (w[1] != 0) WarnBadCommunication(rfp, w[1]);
  }
  if (const std::optional<uint16_t> next = NextBadDataRfp(asked)) return RequestBadData(*next);
  ReportSequencer();
}

// Builds the table from the pairs that WriteSection stored, so it has to run after the RFP
// statistics and before ClearRfpTables.
void WriteHandoverMatrix() {
  const auto& handovers = Tables().handovers;
  std::map<uint16_t, uint64_t> columns;
  std::map<uint16_t, uint64_t> rows;
  for (const auto& [pair, counts] : handovers) {
    // The sums serve only to find rows and columns without any handover, which are then left out.
    // 64 bits keep them from wrapping to a false zero.
    columns[pair.second] += uint64_t{counts.first} + counts.second;
    rows[pair.first] += uint64_t{counts.first} + counts.second;
  }
  std::vector<uint16_t> used;
  // The map gives the columns in rising order, and the heading and each row go through this same
  // list, so the cells line up.
  for (const auto& [column, total] : columns) {
    if (total != 0) used.push_back(column);
  }
  if (ReportFile file{kMatrixFile, "w"}) {
    file.Write(
        "Cancelled handover rate table - number of cancelled handovers divided with number of handover "
        "attempts (cancelled + completed)  \n");
    file.Write(";;To\n");
    file.Write("from;");
    for (const uint16_t column : used) file.Print("%d;", column);
    file.Write("\n");
    for (const auto& [row, total] : rows) {
      if (total == 0) continue;
      file.Print("%d;", row);
      for (const uint16_t column : used) {
        const auto found = handovers.find({row, column});
        // A pair that was not reported, or has no attempts, becomes a plain 0; as a formula the
        // latter would divide by zero.
        if (found != handovers.end() && found->second.first + found->second.second != 0) {
          // The cell is a formula for the spreadsheet to work out: 5 cancelled and 95 completed
          // are written as "= 5/(5 + 95)", which gives 0.05.
          file.Print("= %d/(%d + %d);", found->second.second, found->second.second, found->second.first);
        } else {
          file.Write("0;");
        }
      }
      file.Write("\n");
    }
    file.Write("\n");
  } else {
    CannotOpenFile();
  }
  ReportSequencer();
}

}  // namespace filegen
