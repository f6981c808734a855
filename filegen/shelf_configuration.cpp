// The shelves of the configuration report: what every shelf says of its firmware, its hardware, its
// environment and its production, the table of shelves and cards, and the checks of hardware editions
// against the editions known to give trouble.
#include <cstdlib>
#include <memory>

#include "filegen/hardware.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/platform/attribute.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "proto/emd/inventory.h"

namespace filegen {
namespace hw {
namespace {

// Gathers the shelf answers in the tables behind Hardware() and writes them to the configuration
// report. HandleHwConfiguration writes the table once enough answers are counted, so its
// environment rows show what HandleEnvironmentInfo has stored by then; HandlePidInfo likewise
// relies on card records and production times stored before it. Editions are checked while the
// table is written, and those checks add warnings and send requests for certain cards. Shelf 1 is
// the reference for firmware: its answer sets the texts that other shelves are compared with.
// Shelves and slots count from 1 in the answers and from 0 in the tables.
constexpr size_t kShelfPcsSize = 9;  // the record keeps texts of ten bytes with their NUL
constexpr size_t kCardTextSize = 11;
constexpr size_t kProductionTimeSize = 31;
// A reading of exactly 53.0 degrees is still accepted; the warning starts above it.
constexpr int32_t kHottest = 53000;  // thousandths of a degree

// The firmware texts of the system information answer: the answer always carries the texts of these bits.
struct InfoLine {
  // A bit number and not a mask: HandleSystemInfo shifts 1 by it.
  uint32_t bit;
  const char* label;
};
// clang-format off
constexpr InfoLine kInfoLines[] = {
    {0, "Flash firmware part number"},
    {1, "Flash firmware PCS"},
    {2, "Boot firmware part number"},
    {3, "Boot firmware PCS"},
    {4, "?....."},
    {5, "System ARI in use"},
    {6, "Native ARI is "},
    {7, "QGAP part number"},
    {8, "QGAP PCS"},
    {9, "Flash program date & time"},
};
// clang-format on
constexpr uint32_t kCarriedTexts =
    kHasSoftwarePartNumber | kHasSoftwarePcs | kHasSystemAri | kHasShelfAri | kHasBuildTime;
constexpr uint32_t kSystemAriBit = 5;
constexpr uint32_t kShelfAriBit = 6;
constexpr uint32_t kBuildTimeBit = 9;

// The files that open with the firmware heading.
constexpr const char* kHeadedFiles[] = {
    "/tmp/em_statistics", "/tmp/em_restart_data", "/tmp/em_gain_data",  "/tmp/trace_start_up",
    "/tmp/level_2_trace", "/tmp/level_3_trace",   "/tmp/level_4_trace", "/tmp/level_5_trace",
    "/tmp/warnings",      "/tmp/read_me",
};

// The hardware editions known to give trouble, compared on their first characters.
struct Edition {
  const char* pcs;
  // How many leading characters must agree, so {"PCS01", 5} takes in PCS01A and PCS01B alike.
  size_t compared;
};
constexpr Edition kOldBackplanes[] = {{"PCS01", 5}, {"PCS02", 5}};
constexpr Edition kCurrentAnalogCard = {"PCS04", 5};
constexpr Edition kOldAnalogCard = {"PCS03", 5};
constexpr Edition kPreReleaseAnalogCards[] = {{"PCS01", 5}, {"PCS02", 5}};
constexpr Edition kPreReleaseLineCard = {"PCS01", 5};
// Seven characters are compared, so PCS02C_ is not caught by this row.
constexpr Edition kShortRiskLineCard = {"PCS02B_", 7};
constexpr Edition kBootRiskMediaCards[] = {{"PCS01A", 6}, {"PCS01B", 6}};
constexpr Edition kCurrentCpuCardType = {"ZUZ AR", 6};  // a card type; such cards are not format-checked

// Both sides are cut to the same length, so a text shorter than compared, the empty one included,
// matches none of the editions above.
bool Is(std::string_view pcs, const Edition& edition) {
  return pcs.substr(0, edition.compared) == std::string_view{edition.pcs}.substr(0, edition.compared);
}

template <size_t N>
bool IsAny(std::string_view pcs, const Edition (&editions)[N]) {
  return std::any_of(std::begin(editions), std::end(editions), [&](const Edition& e) { return Is(pcs, e); });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The underscore passes as a capital and as a small letter, so PCS02B_ has the right format.
bool IsCapital(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsSmall(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// PCS, two digits, a capital and a small letter, as in PCS04Ba; a longer text passes on its first
// seven characters. The length is tested first, which keeps the indexing within the text. Case
// matters, so NormalisePcs must have run before.
bool HasPcsFormat(std::string_view text) {
  return text.size() >= 7 && text.substr(0, 3) == "PCS" && IsDigit(text[3]) && IsDigit(text[4]) &&
         IsCapital(text[5]) && IsSmall(text[6]);
}

std::string Cut(std::string_view text, size_t size) { return std::string{text.substr(0, size)}; }

void CannotOpen(int line, const char* path) {
  FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, line, path);
}

// "Flash program date & time" is given as YYYYMMDDHHMM and more; it is shown as YYYY-MM-DDTHH:MM.
std::string BuildTimeText(std::string_view text) {
  // A text too short to hold the date and the minutes is shown as it came. Otherwise 202403051430
  // becomes 2024-03-05T14:30. The precisions also bound each read, which a view without a
  // terminating NUL needs.
  if (text.size() < 12) return std::string{text};
  return Format("%.4s-%.2s-%.2sT%.2s:%.2s", text.data(), text.data() + 4, text.data() + 6, text.data() + 8,
                text.data() + 10);
}

// The ARI as an octal text: the EIC is what stands above its lowest 14 bits, less the class bit.
int EicOf(uint64_t ari) { return static_cast<int>((ari >> 14) % (1u << 20)) - 65536; }

// --- System information

void WarnOfDifferentFirmware(uint8_t shelf, const std::string& part_number, const std::string& pcs) {
  const HardwareTables& hw = Hardware();
  // Only the same part number with another PCS brings the warning; a shelf with a different part
  // number is passed over. The texts compared against come from the answer of shelf 1, which must
  // have been handled before.
  if (part_number != hw.sw_part_number || pcs == hw.sw_pcs) return;
  AddWarning(
      Format("Firmware on CPU card in Shelf %d has same part number (%s) as firmware on CPU card in shelf 1, "
             "but the "
             "PCS is different (\"%s\" <> \"%s\") - please correct!\n",
             shelf, part_number.c_str(), pcs.c_str(), hw.sw_pcs.c_str()));
}

// Takes the part number and PCS from Hardware(), so HandleSystemInfo must store them before the
// call. A file that does not open is traced and skipped, and the others still get their heading.
void WriteFirmwareHeadings(const std::string& build_time, const std::string& ari) {
  const HardwareTables& hw = Hardware();
  for (const char* path : kHeadedFiles) {
    ReportFile file{path};
    if (!file) {
      CannotOpen(__LINE__, path);
      continue;
    }
    file.Print("Runtime firmware: %s %s  \nFirmware build time: %s \nARI: %s \n\n", hw.sw_part_number.c_str(),
               hw.sw_pcs.c_str(), build_time.c_str(), ari.c_str());
    if (std::string_view{path} == "/tmp/warnings") {
      file.Write("--- Detected warnings -----  \n");
      file.Write("This is NOT a complete list ! ! !\n");
      file.Write("The firmware can NOT and does NOT check for every possible issue ! ! !\n");
      file.Write("You have to analyse the other files \n\n");
      const CompanyInfo& company = Company();
      // The literal texts "Company name" and "Address" count as unset, just like empty fields.
      if (company.name.empty() || company.name == "Company name" || company.address.empty() ||
          company.address == "Address")
        file.Write("Please configure both Company name and address  \n\n");
    } else if (std::string_view{path} == "/tmp/read_me") {
      WriteReportIndex(file);
    }
  }
}

// --- Hardware configuration

const char* OnOff(bool on) { return on ? "on  " : "off "; }
// For these shelf types the table shows dashes for both backups and the extra supply, and the
// backup warnings of those rows are not raised.
bool IsReduced(uint8_t type) { return type >= 2 && type <= 4; }

void CheckBackplane(const ShelfRecord& shelf) {
  // The old editions are tested before the format, so a bare PCS01 brings the replacement warning
  // and not the prototype one.
  if (IsAny(shelf.backplane_pcs, kOldBackplanes)) {
    AddWarning(
        Format("Shelf number %d should be replaced with a shelf equipped with a newer backplane. \nBackplane "
               "with HW %s "
               "can have problem with detecting some interface card. \nIt can depend on card position and "
               "temperature. \n",
               shelf.number, shelf.backplane_pcs.c_str()));
  } else if (!HasPcsFormat(shelf.backplane_pcs)) {
    AddWarning(Format("Shelf %d (edition \"%s\" -  format error ): Seems to be an prototype\n", shelf.number,
                      shelf.backplane_pcs.c_str()));
  }
}

void CheckCpuCard(const ShelfRecord& shelf) {
  // One of the two is enough: a card whose type starts with ZUZ AR passes whatever its PCS text
  // looks like.
  if (Is(shelf.cpu_type, kCurrentCpuCardType) || HasPcsFormat(shelf.cpu_pcs)) return;
  AddWarning(Format("CPU card in Shelf %d (edition \"%s\" - format error ): Seems to be an prototype\n",
                    shelf.number, shelf.cpu_pcs.c_str()));
}

// The first matching test decides, so a card gets at most one warning. PCS04Ba leaves at once,
// PCS03Ba gets the CLIP warning, PCS05Aa passes the format test silently, and an empty text fails
// it and is called a prototype.
void CheckAnalogCard(int shelf, int slot, const std::string& pcs) {
  const char* edition = pcs.c_str();
  if (Is(pcs, kCurrentAnalogCard)) return;
  if (Is(pcs, kOldAnalogCard)) {
    AddWarning(
        Format("AB card in shelf number %d, slot %d is an old version (edition \"%s\") and it can NOT handle "
               "CLIP before first ringing \n",
               shelf, slot, edition));
  } else if (IsAny(pcs, kPreReleaseAnalogCards)) {
    AddWarning(
        Format("AB card in shelf number %d, slot %d is an very old pre-release version (edition \"%s\") AB "
               "card and should NOT be used \n",
               shelf, slot, edition));
  } else if (!HasPcsFormat(pcs)) {
    AddWarning(
        Format("AB card in shelf number %d, slot %d (edition \"%s\" - format error ): Seems to be an "
               "prototype\n",
               shelf, slot, edition));
  }
}

// The edition tests exclude each other, but the supply test at the end runs whatever they found,
// so one card can bring two warnings.
void CheckLineCard(const ShelfRecord& shelf, const ShelfEnvironment& environment, int slot,
                   const std::string& pcs) {
  const char* edition = pcs.c_str();
  if (Is(pcs, kPreReleaseLineCard)) {
    AddWarning(
        Format("BIF card in shelf number %d, slot %d is an very old pre-release version (edition \"%s\") BIF "
               "card and should NOT be used \n",
               shelf.number, slot, edition));
  } else if (Is(pcs, kShortRiskLineCard)) {
    AddWarning(
        Format("BIF card in shelf number %d, slot %d (edition \"%s\"): Shorting the RFP port(s) with cable "
               "length between 100 and 500 meters can destroy the card\n",
               shelf.number, slot, edition));
  } else if (!HasPcsFormat(pcs)) {
    AddWarning(
        Format("BIF card in shelf number %d, slot %d (edition \"%s\" - format error ): Seems to be an "
               "prototype\n",
               shelf.number, slot, edition));
  }
  // The extra supply powers the base stations of the first four slots of a full shelf.
  if (slot <= 4 && shelf.type == kFullShelf && !environment.extra_power && !environment.extra_backup) {
    AddWarning(
        Format("Error: Extra power supply for powering base stations connected to WN04 card in shelf number "
               "%d, slot "
               "%d is missing! \n",
               shelf.number, slot));
  }
}

void CheckMediaCard(int shelf, int slot, const std::string& pcs) {
  if (!IsAny(pcs, kBootRiskMediaCards)) return;
  AddWarning(
      Format("PV24 card in shelf number %d, slot %d is a version (edition \"%s\"). Some cards of this HW "
             "edition can "
             "fail in boot situations (it can hang) \n",
             shelf, slot, pcs.c_str()));
}

// What a card asks for and how it is checked, as its card-type cell is written.
void CheckCard(const ShelfRecord& shelf, int slot) {
  const std::string& type = shelf.card_type[slot - 1];
  const std::string& pcs = shelf.card_pcs[slot - 1];
  // The requests name the card by shelf and slot, both counted from 1, unlike the array indexes
  // above.
  const uint8_t where[] = {shelf.number, static_cast<uint8_t>(slot)};
  // Types are compared whole. A type not named in these branches, an empty one included, brings
  // neither a request nor a warning.
  if (type == "TL20" || type == "TL10") {
    CheckAnalogCard(shelf.number, slot, pcs);
    SendEmdRequest(CardConfigurationEvent, CARD_CONFIG_READ_REQ, where);
  } else if (type == "WN04") {
    CheckLineCard(shelf, Hardware().environment[shelf.number - 1], slot, pcs);
  } else if (type == "PV24") {
    CheckMediaCard(shelf.number, slot, pcs);
    QueueEmdRequest(SystemOptionsEvent, 0x88, where);
    // Adds up over the tables written, and returns to its start value with ClearHardwareTables.
    ++Hardware().pv24_cards;
  }
}

// Both formats make a cell 13 columns wide, "| %-10s " as 2 + 10 + 1 and "|%-12s" as 1 + 12, so
// that the bars stay in line with those of the other rows.
void WriteShelfTypeCell(ReportFile& file, uint8_t type) {
  switch (type) {
    case 0: return file.Print("| %-10s ", "    --  ");
    case 1: return file.Print("| %-10s ", "  5400 ");
    case 2: return file.Print("|%-12s", "  5400-300");
    case 3: return file.Print("|%-12s", " 5400-1700");
    case 4: return file.Print("| %-10s ", "  1700 ");
    default: return file.Print("| %-10s ", " ---- ");
  }
}

// Writes a row for each label and a cell for each shelf. Several cells also run a check, so
// dropping such a row would drop its warnings as well.
void WriteShelfRows(ReportFile& file, int shelves) {
  const HardwareTables& hw = Hardware();
  // Rows whose cells begin with their bar have a blank after the label.
  const auto row = [&](const char* label, const char* end, auto&& cell) {
    // The ending tells the style of the cells: "|\n" gives a label of 25 columns and " |\n" one of
    // 24, and in both cases the first bar stands in column 26.
    file.Print(end[0] == '|' ? "%-24s " : "%-24s", label);
    for (int i = 0; i < shelves; ++i) cell(hw.shelves[i], hw.environment[i]);
    file.Write(end);
  };
  using S = const ShelfRecord&;
  using E = const ShelfEnvironment&;
  row("Shelf number", " |\n", [&](S s, E) { file.Print(" |%6d     ", s.number); });
  file.Print("%-24s ", "Shelf type");
  for (int i = 0; i < shelves; ++i) WriteShelfTypeCell(file, hw.shelves[i].type);
  file.Write("|\n");
  row("Backplane HW pcs", " |\n", [&](S s, E) {
    file.Print(" | %-10s", s.backplane_pcs.c_str());
    CheckBackplane(s);
  });
  row("CPU Card type", "|\n", [&](S s, E) { file.Print("| %-11s", s.cpu_type.c_str()); });
  row("CPU Card pcs", "|\n", [&](S s, E) {
    file.Print("| %-11s", s.cpu_pcs.c_str());
    CheckCpuCard(s);
  });
  // The reading is in thousandths of a degree: 25000 shows as 298.1 here, and as 25.0 Celsius and
  // 77.0 Fahrenheit in the rows below.
  row("Temperature Kelvin ", " |\n",
      [&](S, E e) { file.Print(" | %8.1f  ", e.temperature / 1000.0 + 273.1); });
  row("Celsius (Centigrade)", " |\n", [&](S s, E e) {
    const double celsius = e.temperature / 1000.0;
    file.Print(" | %8.1f  ", celsius);
    // The unrounded reading is compared, so 53001 warns although its cell shows 53.0.
    if (e.temperature > kHottest) {
      AddWarning(
          Format("Shelf number %d is to hot (%5.1f Celsius), please reduce temperature, add "
                 "cooling/ventilation or move PS outside shelf\n",
                 s.number, celsius));
    }
  });
  row("Fahrenheit ", " |\n", [&](S, E e) { file.Print(" | %8.1f  ", e.temperature / 1000.0 * 9 / 5 + 32); });
  row("Main power supply ", " |\n", [&](S, E e) { file.Print(" | %-10s", OnOff(e.main_power)); });
  row("Backup of main ps ", " |\n", [&](S s, E e) {
    if (IsReduced(s.type)) return file.Print(" | %-10s", "--  ");
    file.Print(" | %-10s", OnOff(e.main_backup));
    if (e.main_backup && !e.main_power) {
      AddWarning(
          Format("Please check power supply - Shelf %d: Backup of main present, but no main power supply!\n",
                 s.number));
    }
  });
  row("Extra power supply ", " |\n",
      [&](S s, E e) { file.Print(" | %-10s", IsReduced(s.type) ? "--  " : OnOff(e.extra_power)); });
  row("Backup of extra ps ", " |\n", [&](S s, E e) {
    if (IsReduced(s.type)) return file.Print(" | %-10s", "--  ");
    file.Print(" | %-10s", OnOff(e.extra_backup));
    if (e.extra_backup && !e.extra_power) {
      AddWarning(Format(
          "Please check power supply - Shelf %d: Backup of extra PS present, but no extra power supply!\n",
          s.number));
    }
  });
}

void WriteCardRows(ReportFile& file, int shelves) {
  const HardwareTables& hw = Hardware();
  for (int slot = 1; slot <= kSlotsPerShelf; ++slot) {
    file.Write(std::string(24, ' '));
    for (int i = 0; i < shelves; ++i) file.Write(" |           ");
    file.Write(" |\n");
    // For a down-sized shelf the table shows slots 1 to 3; from slot 4 on it has dashes for the
    // type and a blank for the PCS.
    const auto missing = [&](const ShelfRecord& s) { return s.type == kDownSizedShelf && slot >= 4; };
    file.Print("Card %d - Card type       ", slot);
    for (int i = 0; i < shelves; ++i) {
      const ShelfRecord& s = hw.shelves[i];
      file.Print("| %-11s", missing(s) ? "--" : s.card_type[slot - 1].c_str());
      // Called from the type row alone, so that the PCS row below does not send the requests and
      // give the warnings a second time.
      CheckCard(s, slot);
    }
    file.Write("|\n");
    file.Print("Card %d - HW pcs          ", slot);
    for (int i = 0; i < shelves; ++i) {
      const ShelfRecord& s = hw.shelves[i];
      file.Print("| %-11s", missing(s) ? " " : s.card_pcs[slot - 1].c_str());
    }
    file.Write("|\n");
  }
  file.Write("\n");
}

void WriteHardwareTable(int shelves) {
  ReportFile file{kConfigurationFile};
  if (!file) return CannotOpen(__LINE__, kConfigurationFile);
  // The count comes from an answer and could exceed the tables, which hold kMaxShelves entries.
  shelves = std::min<int>(shelves, kMaxShelves);
  file.Write("---Hardware Configuration---\n");
  WriteShelfRows(file, shelves);
  WriteCardRows(file, shelves);
}

void WriteShelfNotes(uint8_t shelf, uint8_t shelves, uint8_t type) {
  ReportFile file{kConfigurationFile};
  if (!file) return CannotOpen(__LINE__, kConfigurationFile);
  // The link sentence is written only for a system of a single shelf.
  if (shelf == 1 && shelves == 1) {
    file.Write(platform::AttributeExists("/proc/nolink")
                   ? "CPU card in shelf number 1 is without link interface. \n\n"
                   : "CPU card in shelf number 1 has a link interface. \n\n");
  }
  if (type == 4) {
    file.Print(
        "corvanix DECT server 1700 (shelf number %d) is a down sized version of the corvanix DECT server "
        "5400\n\n",
        shelf);
  } else if (type == 3) {
    file.Print(
        "Shelf number %d is a reduced version of the corvanix DECT server 5400 shelf called corvanix DECT "
        "server 5400 Limited\n\n",
        shelf);
  } else if (type == 2) {
    file.Print(
        "Shelf number %d is a reduced version of the corvanix DECT server 5400 shelf called corvanix DECT "
        "server 5400 Light\n\n",
        shelf);
  }
}

// --- Production identities

bool IsZeroPid(std::string_view pid) {
  // The first eight characters decide, read as hex. Copying them into a string gives strtoul the
  // terminating NUL it relies on. An empty text also reads as 0.
  const std::string head{pid.substr(0, 8)};
  return std::strtoul(head.c_str(), nullptr, 16) == 0;
}

bool IsUnsetPid(std::string_view pid) { return StartsWithIgnoreCase(pid, "FFFFFFFF"); }

constexpr char kZeroPid[] = "---  ---  ---  ---";

std::string ProductionTimeLine(const std::string& time) {
  // The times are those stored by HandleProductionTimes. One that does not begin with "20", an
  // empty one included, gets the fixed sentence.
  return Format(" %s \n", time.starts_with("20")
                              ? time.c_str()
                              : "Either from before 2010-06-31 or between mid 2016 and mid 2018");
}

std::string PidCell(std::string_view pid) {
  // The dashes are 18 characters, and the added blank makes 19, the width of a full P-ID in four
  // groups.
  return IsZeroPid(pid) ? std::string{kZeroPid} + " " : FormatPid(pid);
}

// The warnings of one P-ID, whose texts differ only in how they name the part.
void WarnOfPid(std::string_view pid, const std::string& zero, const std::string& unset) {
  if (IsZeroPid(pid)) {
    AddWarning(zero);
  } else if (IsUnsetPid(pid)) {
    AddWarning(unset);
  }
}

// The P-IDs come as backplane, CPU card and then the slots, so slot 1 is at index 2 and
// kSlotsPerShelf must not exceed 8. The shelf indexes the tables and must have passed ValidShelf.
void WritePids(ReportFile& file, uint8_t shelf, const std::array<std::string_view, 10>& pids) {
  const ShelfRecord& record = ShelfOf(shelf);
  const ProductionTimes& times = Hardware().production[shelf - 1];
  file.Print("P-ID (Production serial numbers) & production time for shelf number: %d\n", shelf);
  file.Print("%-11s ( hardware %s ) : %s ", "backplane", record.backplane_pcs.c_str(),
             PidCell(pids[0]).c_str());
  file.Write(ProductionTimeLine(times.backplane));
  WarnOfPid(pids[0],
            Format("Shelf number %d has P-ID number %s; it is must likely an prototype \n", shelf, kZeroPid),
            Format("Shelf number %d hasn't a proper P-ID number \n", shelf));
  file.Print("%-11s ( hardware %s ) : %s ", "CPU card", record.cpu_pcs.c_str(), PidCell(pids[1]).c_str());
  file.Write(ProductionTimeLine(times.cpu));
  WarnOfPid(
      pids[1],
      Format("CPU card in shelf %d has P-ID number %s; it is must likely an prototype \n", shelf, kZeroPid),
      Format("CPU card in shelf %d hasn't a proper P-ID number \n", shelf));
  for (int slot = 1; slot <= kSlotsPerShelf; ++slot) {
    const std::string_view pid = pids[slot + 1];
    // Without this skip an empty text would read as a zero P-ID and warn of a prototype. The
    // backplane and the CPU card have no such skip, so an empty text does warn there.
    if (pid.empty()) continue;
    file.Print("Interface card %d (%-5s %s) : %-18s ", slot, record.card_type[slot - 1].c_str(),
               record.card_pcs[slot - 1].c_str(), PidCell(pid).c_str());
    file.Write(ProductionTimeLine(times.cards[slot - 1]));
    WarnOfPid(pid,
              Format("Card in position %d in shelf %d has P-ID number %s; it is must likely an prototype \n",
                     slot, shelf, kZeroPid),
              Format("Card in position %d in shelf %d hasn't a proper P-ID number \n", slot, shelf));
  }
  file.Write("\n");
}

// Must hold before ShelfOf or an index of shelf - 1 is used: the number comes from an answer, and
// 0 would point before the table.
bool ValidShelf(uint8_t shelf) { return shelf >= 1 && shelf <= kMaxShelves; }

}  // namespace

// Built on the first call; later calls return the same object, so what one handler stores the next
// one sees.
HardwareTables& Hardware() {
  static HardwareTables tables;
  return tables;
}

// Puts the letters of an edition into the case that HasPcsFormat and the edition rows expect,
// judging the layout by its first characters: pcs04bA becomes PCS04Ba, pcs 04bA becomes PCS 04Ba,
// and 04bA becomes 04Ba.
void NormalisePcs(std::string& text) {
  // A position past the end gives NUL, which fails all the tests below, so short and empty texts
  // need no length checks.
  const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  const auto capital = [&](size_t i) {
    // toupper is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast to unsigned char.
    if (i < text.size()) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  };
  const auto small = [&](size_t i) {
    if (i < text.size()) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  };
  // Each letter is raised on its own, so Pcs and pCS come out as PCS too. This has to come first,
  // because the branches below look for a capital P.
  for (size_t i = 0; i < 3; ++i) {
    if (at(i) == "pcs"[i]) capital(i);
  }
  if (at(0) == 'P' && IsDigit(at(3))) {
    capital(5);
    small(6);
  } else if (at(0) == 'P' && at(3) == ' ') {
    capital(6);
    small(7);
  } else if (IsDigit(at(0))) {
    capital(2);
    small(3);
  }
}

// 0123456789abcdef gives 0123 4567 89AB CDEF. What follows the sixteenth character is dropped, and
// a shorter text ends in a shorter group without a trailing blank.
std::string FormatPid(std::string_view text) {
  std::string pid;
  text = text.substr(0, 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % 4 == 0) pid += ' ';
    const char c = text[i];
    pid += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return pid;
}

}  // namespace hw

using namespace hw;

// An answer from any shelf writes its block, but only shelf 1 goes on to set the reference
// firmware, write the file headings and move the chain on. Other shelves end with the comparison.
void HandleSystemInfo(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  ReportFile file{kConfigurationFile};
  if (!file) return CannotOpen(__LINE__, kConfigurationFile);
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  const uint32_t mask = in.le32();
  if (shelf == 1) {
    file.Write(
        "IP address settings are saved on the card using the address.\nAll other settings are saved on "
        "master "
        "shelf's backplane.\n\n");
  }
  hw.highest_shelf_seen = std::max(hw.highest_shelf_seen, shelf);
  file.Print("%-28s : %d \n", "Shelf number", shelf);
  std::string part_number, pcs, build_time, ari;
  for (const InfoLine& line : kInfoLines) {
    const uint32_t bit = 1u << line.bit;
    if (!(kCarriedTexts & bit)) continue;
    // The text is taken before the mask is asked, since the answer carries it even when its bit is
    // clear. Without the read, the texts after it would land under the wrong labels.
    const std::string text{in.text()};
    if (!(mask & bit)) continue;
    if (line.bit == kSystemAriBit || line.bit == kShelfAriBit) {
      const uint64_t value = std::strtoull(text.c_str(), nullptr, 8);
      // If the part above the lowest 14 bits is 0x11234, EicOf takes off 65536, which is 0x10000,
      // and the line shows 1234.
      file.Print("%-28s : %s  [EIC: %04X] \n", line.label, text.c_str(), EicOf(value));
      if (line.bit == kSystemAriBit) {
        // Bits 2 to 5 of the ARI: octal 274 is 188, 188 >> 2 is 47, and 47 % 16 gives 15.
        hw.ari_digit = static_cast<uint8_t>((value >> 2) % 16);
        ari = text;
      }
      continue;
    }
    const std::string shown = line.bit == kBuildTimeBit ? BuildTimeText(text) : text;
    file.Print("%-28s : %s \n", line.label, shown.c_str());
    if (line.bit == 0) part_number = text;
    if (line.bit == 1) pcs = text;
    if (line.bit == kBuildTimeBit) build_time = shown;
  }
  file.Write("  \n  \n");
  file.Close();
  if (shelf != 1) return WarnOfDifferentFirmware(shelf, part_number, pcs);
  hw.sw_part_number = part_number;
  hw.sw_pcs = pcs;
  WriteFirmwareHeadings(build_time, ari);
  ReportSequencer();
}

void HandleHwConfiguration(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  uint8_t shelves = in.u8();
  const uint8_t type = in.u8();
  // An answer too short to count the shelves goes by the system size, so that the run is not held.
  if (!in.ok()) shelves = Run().shelves;
  hw.shelf_count = shelves;
  // Stands before the ValidShelf test, so that a last shelf whose number the tables cannot hold
  // still moves the chain on.
  if (shelf == shelves) ReportSequencer();
  if (!ValidShelf(shelf)) return;
  if (InCollectionRun()) WriteShelfNotes(shelf, shelves, type);
  ShelfRecord& record = ShelfOf(shelf);
  record.number = shelf;
  record.type = type;
  // The texts come in a fixed order that the reads must keep: backplane edition, CPU edition, a
  // type and an edition for each slot, and the CPU type last.
  record.backplane_pcs = Cut(in.text(), kShelfPcsSize);
  record.cpu_pcs = Cut(in.text(), kShelfPcsSize);
  // Done before the table is written, because the edition checks mind case.
  NormalisePcs(record.backplane_pcs);
  NormalisePcs(record.cpu_pcs);
  for (int slot = 0; slot < kSlotsPerShelf; ++slot) {
    record.card_type[slot] = Cut(in.text(), kCardTextSize);
    record.card_pcs[slot] = Cut(in.text(), kCardTextSize);
    NormalisePcs(record.card_pcs[slot]);
  }
  record.cpu_type = Cut(in.text(), kCardTextSize);
  // Counts answers and not shelves: with three shelves the third valid answer writes the table,
  // whichever shelf it is for. A fourth makes the count 4 and writes nothing, as the test is for
  // equality.
  if (++hw.hardware_answers == shelves && InCollectionRun()) WriteHardwareTable(shelves);
}

void HandleEnvironmentInfo(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  // Four bytes, of which the first two give the temperature; all four give -1 without a sensor.
  const auto temperature = static_cast<int32_t>(in.le32());
  const uint8_t main_power = in.u8();
  const uint8_t main_backup = in.u8();
  const uint8_t extra_power = in.u8();
  const uint8_t extra_backup = in.u8();
  if (ValidShelf(shelf)) {
    // The value 1 alone counts as present; any other byte reads as off. The whole record is
    // replaced, so nothing of an earlier answer remains.
    Hardware().environment[shelf - 1] = {.temperature = temperature,
                                         .main_power = main_power == 1,
                                         .main_backup = main_backup == 1,
                                         .extra_power = extra_power == 1,
                                         .extra_backup = extra_backup == 1};
  }
  // Answers for other shelves are only stored; the one for the last shelf moves the chain on.
  if (shelf == Run().shelves) ReportSequencer();
}

void HandleProductionTimes(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  // Text 0 is for the backplane, 2 for the CPU card and 4 onwards for the slots. Texts 1 and 3 are
  // read only to reach the ones after them.
  std::array<std::string, 12> texts;
  for (std::string& text : texts) text = Cut(in.text(), kProductionTimeSize);
  // The CPU card's time may come padded, but keeps at least its first five characters.
  std::string& cpu = texts[2];
  while (cpu.size() > 5 && static_cast<unsigned char>(cpu.back()) < '!') cpu.pop_back();
  // Has to follow the trimming above, because padding after a Z would hide it from this test.
  for (std::string& text : texts) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  }
  if (ValidShelf(shelf)) {
    ProductionTimes& times = Hardware().production[shelf - 1];
    times.backplane = texts[0];
    times.cpu = texts[2];
    for (int slot = 0; slot < kSlotsPerShelf; ++slot) times.cards[slot] = texts[4 + slot];
  }
  ReportSequencer();
}

void HandlePidInfo(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t shelf = in.u8();
  std::array<std::string_view, 10> pids;
  for (std::string_view& pid : pids) pid = in.text();
  if (InCollectionRun() && ValidShelf(shelf)) {
    if (ReportFile file{kConfigurationFile}) {
      WritePids(file, shelf, pids);
    } else {
      CannotOpen(__LINE__, kConfigurationFile);
    }
  }
  // Reached for a bad shelf number and for a file that did not open as well, so neither holds up
  // the run.
  ReportSequencer();
}

// To be called before a new round of configuration answers. With 3 left over from the last one,
// the next answer would make 4, and a system of three shelves would get no table.
void ResetShelfAnswerCount() { Hardware().hardware_answers = 0; }

void ClearHardwareTables() {
  // The new object is built in the same storage, so references handed out by Hardware() go on
  // naming the tables. What they held is lost.
  HardwareTables& hw = Hardware();
  // In place: the tables are too large for a temporary.
  std::destroy_at(&hw);
  std::construct_at(&hw);
  bool configured = false;
  // The value read is dropped, along with its default of 250; only whether the key is configured
  // is kept.
  ConfigGetInt("tx_power.rfp", 250, &configured);
  hw.tx_power_configured = configured;
}

// Both numbers count from 0 here, so slot 3 of shelf 1 is CardTypeAt(0, 2). A position outside the
// tables gives an empty text.
std::string CardTypeAt(int shelf, int card) {
  if (shelf < 0 || shelf >= kMaxShelves || card < 0 || card >= kSlotsPerShelf) return "";
  return Hardware().shelves[shelf].card_type[card];
}

// The type from the latest configuration answer of shelf 1, or the record's start value if none
// has come since the tables were cleared.
uint8_t SystemTypeOfShelf1() { return Hardware().shelves[0].type; }

}  // namespace filegen
