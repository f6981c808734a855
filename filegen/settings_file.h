// The settings report, which the settings, network and serial sections append to one answer at a time.
#pragma once

#include <string>
#include <string_view>

#include "filegen/filegen.h"

namespace filegen {

inline constexpr char kSettingsFile[] = "/tmp/em_settings";

// Opened for appending; a file that will not open is told to the debug log.
ReportFile OpenSettings();

// A line of a table with the text in the place of its one %s; the text itself is never read as a format.
inline std::string WithText(std::string_view line, std::string_view text) {
  const size_t at = line.find("%s");
  if (at == std::string_view::npos) return std::string{line};
  return std::string{line.substr(0, at)} + std::string{text} + std::string{line.substr(at + 2)};
}

}  // namespace filegen
