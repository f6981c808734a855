// The automatic restart of the wired base stations in the settings report, read from the files in which the
// restart settings are kept. It follows the outgoing line prefix, whose answer it comes behind.
#include "filegen/sections.h"
#include "filegen/settings_file.h"
#include "lib/qsf/file.h"
#include "proto/rfp_auto_reset.h"

namespace filegen {
namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// A file shorter than its record counts as missing.
template <typename T>
std::optional<T> ReadSetting(const char* path) {
  const std::optional<std::string> content = ReadFile(path);
  if (!content || content->size() < sizeof(T)) return std::nullopt;
  wire::Reader in{wire::AsBytes(*content)};
  return in.record<T>();
}

void WriteSelected(ReportFile& file, const Octets<kWiredRfpCount>& selected) {
  for (size_t rfp = 0; rfp < selected.size(); ++rfp) {
    if (selected[rfp]) file.Print(" %zu, ", rfp);
  }
  file.Write("\n");
}

void WriteFixedTime(ReportFile& file, const RfpAutoResetB& b) {
  if (!b.enabled) return file.Write("Reset of RFP on fixed time & day is disabled \n");
  file.Write("Automatic restart of base stations on fixed day & time is enabled ");
  switch (b.period) {
    case RfpAutoResetB::kWeekly:
      file.Print("Each week on %ss at %02d:%02d ", kWeekdays[b.weekday % 7], b.hour, b.minute);
      break;
    case RfpAutoResetB::kMonthly:
      file.Print("Each month on day number %d at %02d:%02d ", b.day_of_month, b.hour, b.minute);
      break;
    case RfpAutoResetB::kDaily: file.Print("Each day at %d:%02d ", b.hour, b.minute); break;
    default: break;
  }
  if (b.all) return file.Write("Enabled for all RFPs\n");
  file.Write("RFP numbers: ");
  WriteSelected(file, b.selected);
}

void WriteWithoutTraffic(ReportFile& file, const RfpAutoResetC& c) {
  if (!c.enabled) return file.Write("Reset of RFP after xx hours without traffic is disabled \n");
  file.Print("Function for resetting a base station after %d hours without traffic is enabled for:",
             c.hours.value());
  if (c.all) return file.Write("Enabled for all RFPs \n");
  file.Write("\nRFP numbers: ");
  WriteSelected(file, c.selected);
}

}  // namespace

void OnAutomaticRfpReset(const EmdMessage&) {
  if (!InCollectionRun()) return;
  const std::optional<RfpAutoResetB> fixed_time = ReadSetting<RfpAutoResetB>(kRfpAutoResetBPath);
  const std::optional<RfpAutoResetC> without_traffic = ReadSetting<RfpAutoResetC>(kRfpAutoResetCPath);
  if (!fixed_time || !without_traffic) return;
  ReportFile file = OpenSettings();
  WriteFixedTime(file, *fixed_time);
  WriteWithoutTraffic(file, *without_traffic);
  file.Write(" \n \n");
}

}  // namespace filegen
