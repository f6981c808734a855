// What the report knows of handset models by their software part numbers: the model and its maker, whether
// it suits a standard server, and which software must be upgraded or lacks full SIP support.
#include <array>

#include "filegen/sections.h"

namespace filegen {
namespace {

// One row of the model table. A pattern must be exactly 8 characters long, because Matches reads
// its positions 6 and 7 without checking the length.
struct ModelRow {
  // 8 digits; or 7 and 'X', or 6 and "XX", for all the part numbers that begin alike.
  const char* pattern;
  const char* model;
  const char* brand;
  bool standard_server;
};

// Searched in order.
// clang-format off
constexpr ModelRow HandsetModelTable[] = {
    {"14100101", "H100", "Corvanix", true},
    {"14100102", "H100", "Corvanix", true},
    {"1410011X", "H100", "Corvanix", true},
    {"141001XX", "H100", "Corvanix", true},
    {"14100201", "H110", "Corvanix", true},
    {"14100202", "H110", "Corvanix", true},
    {"1410021X", "H110", "Corvanix", true},
    {"141002XX", "H110", "Corvanix", true},
    {"14100301", "H120", "Corvanix", true},
    {"14100302", "H120", "Corvanix", true},
    {"1410031X", "H120", "Corvanix", true},
    {"141003XX", "H120", "Corvanix", true},
    {"14100401", "H130", "Corvanix", true},
    {"14100402", "H130", "Corvanix", true},
    {"1410041X", "H130", "Corvanix", true},
    {"141004XX", "H130", "Corvanix", true},
    {"14100501", "H140", "Corvanix", true},
    {"14100502", "H140", "Corvanix", true},
    {"1410051X", "H140", "Corvanix", true},
    {"141005XX", "H140", "Corvanix", true},
    {"14100601", "H200", "Corvanix", true},
    {"14100602", "H200", "Corvanix", true},
    {"1410061X", "H200", "Corvanix", true},
    {"141006XX", "H200", "Corvanix", true},
    {"14100701", "H210", "Corvanix", true},
    {"14100702", "H210", "Corvanix", true},
    {"1410071X", "H210", "Corvanix", true},
    {"141007XX", "H210", "Corvanix", true},
    {"14100801", "H220", "Corvanix", true},
    {"14100802", "H220", "Corvanix", true},
    {"1410081X", "H220", "Corvanix", true},
    {"141008XX", "H220", "Corvanix", true},
    {"14100901", "H230", "Corvanix", true},
    {"14100902", "H230", "Corvanix", true},
    {"1410091X", "H230", "Corvanix", true},
    {"141009XX", "H230", "Corvanix", true},
    {"14101001", "H240", "Corvanix", true},
    {"14101002", "H240", "Corvanix", true},
    {"1410101X", "H240", "Corvanix", true},
    {"141010XX", "H240", "Corvanix", true},
    {"14101101", "H300", "Corvanix", true},
    {"14101102", "H300", "Corvanix", true},
    {"1410111X", "H300", "Corvanix", true},
    {"141011XX", "H300", "Corvanix", true},
    {"14101201", "H310", "Corvanix", true},
    {"14101202", "H310", "Corvanix", true},
    {"1410121X", "H310", "Corvanix", true},
    {"141012XX", "H310", "Corvanix", true},
    {"14101301", "H320", "Corvanix", true},
    {"14101302", "H320", "Corvanix", true},
    {"1410131X", "H320", "Corvanix", true},
    {"141013XX", "H320", "Corvanix", true},
    {"14101401", "H330", "Corvanix", true},
    {"14101402", "H330", "Corvanix", true},
    {"1410141X", "H330", "Corvanix", true},
    {"141014XX", "H330", "Corvanix", true},
    {"14101501", "R100", "Corvanix", true},
    {"14101502", "R100", "Corvanix", true},
    {"1410151X", "R100", "Corvanix", true},
    {"141015XX", "R100", "Corvanix", true},
    {"14101601", "R200", "Corvanix", true},
    {"14101602", "R200", "Corvanix", true},
    {"1410161X", "R200", "Corvanix", true},
    {"141016XX", "R200", "Corvanix", true},
    {"14101701", "M10",  "Corvanix", true},
    {"14101702", "M10",  "Corvanix", true},
    {"1410171X", "M10",  "Corvanix", true},
    {"141017XX", "M10",  "Corvanix", true},
    {"14101801", "M20",  "Corvanix", true},
    {"14101802", "M20",  "Corvanix", true},
    {"1410181X", "M20",  "Corvanix", true},
    {"141018XX", "M20",  "Corvanix", true},
    {"14101901", "G1",   "Generic",  false},
    {"14101902", "G1",   "Generic",  false},
    {"1410191X", "G1",   "Generic",  false},
    {"141019XX", "G1",   "Generic",  false},
    {"14102001", "G2",   "Generic",  false},
    {"14102002", "G2",   "Generic",  false},
    {"1410201X", "G2",   "Generic",  false},
    {"141020XX", "G2",   "Generic",  false},
    {"14102101", "N50",  "Nordlite", false},
    {"14102102", "N50",  "Nordlite", false},
    {"1410211X", "N50",  "Nordlite", false},
    {"141021XX", "N50",  "Nordlite", false},
    {"14102201", "N60",  "Nordlite", false},
    {"14102202", "N60",  "Nordlite", false},
    {"1410221X", "N60",  "Nordlite", false},
    {"141022XX", "N60",  "Nordlite", false},
    {"14102301", "C30",  "Corvanix", true},
    {"14102302", "C30",  "Corvanix", true},
    {"1410231X", "C30",  "Corvanix", true},
    {"141023XX", "C30",  "Corvanix", true},
};
// clang-format on
static_assert(std::size(HandsetModelTable) == 92);

// A part number whose software has a lowest acceptable PCS. Part numbers missing from this table
// are never reported as needing an upgrade.
struct UpgradeRow {
  // Compared whole, so the X wildcards of the model table have no effect here.
  const char* part_number;
  const char* lowest_pcs;  // compared on its first three characters
};

// clang-format off
constexpr UpgradeRow FirmwareUpgradeTable[] = {
    {"14100601", "14A"}, {"14100701", "14H"}, {"14100702", "14H"}, {"14100801", "14H"},
    {"14100802", "14H"}, {"14100901", "14H"}, {"14101001", "14H"}, {"14101002", "14H"},
};
// clang-format on

// The beginnings of the part numbers whose software does not fully support SIP.
constexpr const char* NonSipFirmwareTable[] = {"141001", "141002", "141003", "141019", "141020"};

// LookupHandsetModel checks this length before it calls Matches, which keeps the reading of
// part_number[6] within bounds.
constexpr size_t kPartNumberLength = 8;

bool IsWild(char c) { return c == 'X' || c == 'x'; }

// The first six digits must always agree; only the last two places can be wild. Pattern "1410011X"
// takes "14100117", since both have '1' at position 6, but refuses "14100127", which falls through
// to "141001XX".
bool Matches(std::string_view pattern, std::string_view part_number) {
  if (pattern.substr(0, 6) != part_number.substr(0, 6)) return false;
  // Position 7 decides whether the pattern is wild at all. An X at position 6 alone would be
  // compared as a literal character, so a wildcard has to be written at the end.
  if (IsWild(pattern[7])) return IsWild(pattern[6]) || pattern[6] == part_number[6];
  return pattern == part_number;
}

}  // namespace

// Gives the model, maker and server suitability of the first matching row, or nullopt if the
// length is not 8 or no row fits. The table says which handsets suit a standard server, while the
// result says which do not, so the flag is turned round on the way out.
std::optional<HandsetModel> LookupHandsetModel(std::string_view part_number) {
  if (part_number.size() != kPartNumberLength) return std::nullopt;
  // The first match wins, so within a family the exact numbers must stay above the 7-digit
  // pattern, and that above the 6-digit one. "14100155" passes the first three rows and is caught
  // by "141001XX". A new exact number with a model of its own has no effect if it is placed below
  // a pattern that covers it.
  for (const ModelRow& row : HandsetModelTable) {
    if (Matches(row.pattern, part_number))
      return HandsetModel{.model = row.model, .brand = row.brand, .not_standard = !row.standard_server};
  }
  return std::nullopt;
}

// True only for a listed part number whose PCS is below the row's lowest. For "14100701" the limit
// is "14H": "14G" needs the upgrade, "14H" and "14K" do not. An empty PCS sorts before every limit
// and so gives true for a listed number.
bool NeedsFirmwareUpgrade(std::string_view part_number, std::string_view pcs) {
  for (const UpgradeRow& row : FirmwareUpgradeTable) {
    if (part_number != row.part_number) continue;
    // This is a comparison of text, not of numbers, so it orders versions rightly only while both
    // sides have two digits and a capital letter. Anything after the third character is ignored:
    // "14H2" counts as "14H". The first row with the part number settles the answer, so a second
    // row for the same number would never be read.
    return pcs.substr(0, 3) < std::string_view{row.lowest_pcs}.substr(0, 3);
  }
  return false;
}

// Goes by the first six digits alone, so unlike LookupHandsetModel it accepts part numbers of
// other lengths from six up. "14101902" begins with "141019" and gives true. False also covers
// part numbers that are too short or unknown, so it does not prove that SIP is supported.
bool LacksSipSupport(std::string_view part_number) {
  if (part_number.size() < 6) return false;
  for (const char* prefix : NonSipFirmwareTable) {
    if (part_number.substr(0, 6) == prefix) return true;
  }
  return false;
}

}  // namespace filegen
