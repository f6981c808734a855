// The index of a collection, /tmp/read_me: which files belong together, how editions are written, how the
// counters are to be read, and the busy hour.
#include "filegen/hardware.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/file.h"

namespace filegen::hw {
namespace {

// The rows of the report file table that the index walks; the next one is the packet-capture archive.
constexpr size_t kIndexedRows = 25;

constexpr const char* kExplanation[] = {
    "--------------------- -----  \n",
    "PCS (Product Change Status) is the edition of a part number\n",
    "The PCS is formated according to following roles:\n",
    "'pcsXXYz' or 'PCSXXYz', where 'XX' are two digits, 'Y' is a Capital letter and 'z' is a low letter\n",
    "The 'XX' runs from '01' to '99'. The 'Y' can be any Capital letter or '_'. The 'z' can be any low "
    "letter "
    "or '_'\n",
    "The two digit 'XX' are change with major function changes or bug  fix\n",
    "The Capital ('Y') letter changes with minor function changes or bug fix \n",
    "If only the lower ('z') letter is changed, then the change is a production or documentation change, "
    "that "
    "does not effect the user or customer.\n\n",
    "Dropped call is only counted on system and PP level, if PP was in connected voice state.\n",
    "Dropped call is counted on RFP and added to ABNORMAL RELEAASE LIST independent of PP call state.\n",
    "On RFP level there is no difference between voice and MSF calls.\n",
    "A handover counts an extra call on RFP, but not on system & PP level.\n",
    "Some counters are increased on setup, others on release.\n",
    "A handset can be switched off without the DECT server knowing that\n",
    "If you have a combined voice and MSF call, then it is two different call on system level and PP level, "
    "but "
    "only one call on RFP level.\n\n",
    "Base stations of generation 5 and 6 (BSG5-Q, BSG6-Q) keep lists of the base stations they hear.\n",
    "Only these can detect base stations of other DECT systems (alien base stations).\n",
    "The firmware of generation 5 and 6 base stations can be upgraded through the DECT server.\n",
    "Base stations of generation 3 and 4 (BSG3-Q, BSG4-Qx) keep the firmware they were delivered with.\n",
    "IP base stations list what they hear and are upgraded through the DECT server.\n\n",
    "By design the repeaters are kept secret for the corvanix DECT server. \n",
    "Only use repeaters when absolutely needed, that is in situations where a base station can NOT do the "
    "job\n",
    "If it is technical possible then plan the installation without use of repeaters.\n",
    "If a significant number of repeater is add to an installation, then the build-in statistics and service "
    "\n",
    "tools do no longer give an overview of the system performance. \n",
    "If a significant number of repeater exist on an installation, then the only way to investigate\n",
    "the performance is to put on walking shoes and spend time on site! \n",
    "So if ex. 10 repeaters exist on an installation with 40 base station, then walking shoes are needed! \n",
    "(PS: remember hotel bookings. To investigate an installation with 10 repeater and 40 base station is \n",
    "typical more than a full days work) \n\n",
};

std::string_view WithoutDirectory(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void WriteReportIndex(ReportFile& file) {
  const bool logs_run = Run().logs_run;
  const std::string prefix = logs_run ? State().file_prefix : "";
  file.Write("\nThis collection of files consist of:  \n");
  int number = 0;
  const auto list = [&](const ReportFileRow& row) {
    file.Print("%2d: \"%s%s\"   \n", ++number, prefix.c_str(),
               std::string{WithoutDirectory(row.report)}.c_str());
  };
  const std::span<const ReportFileRow> rows = ReportFileTable();
  for (size_t i = 0; i < kIndexedRows && i < rows.size(); ++i) {
    if (logs_run || rows[i].mailed) list(rows[i]);
  }
  if (rows.size() > kIndexedRows) {
    const ReportFileRow& capture = rows[kIndexedRows];
    if (FileExists(capture.report) && (logs_run || capture.mailed)) list(capture);
  }
  // Shelf 1 answers first, so the index also counts the shelves that the system size names.
  const int shelves = std::max<int>(Hardware().highest_shelf_seen, Run().shelves);
  for (int shelf = 1; shelf <= shelves; ++shelf) {
    ++number;
    if (logs_run) {
      file.Print("%2d: \"%seng%d.tar.gz\" \n", number, prefix.c_str(), shelf);
    } else {
      file.Print("%2d: \"eng%d.tar.gz\" \n", number, shelf);
    }
  }
  file.Print("Always keep the %d files in the collection together  ! ! !  \n", number);
  file.Print(
      "If you want to report a problem, then attach all %d files in the collection to the case. \n\n\n",
      number);
  for (const char* line : kExplanation) file.Write(line);
  file.Print("%s \n\n\n", BusyHourText().c_str());
}

}  // namespace filegen::hw
