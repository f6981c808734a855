// The models of wired base stations, which name themselves by a part-number text. The server derives an
// RFP's model and generation from it, and the reports name the models the same way.
#pragma once

#include <string_view>

struct RfpModel {
  std::string_view part_number;  // as the RFP sends it
  std::string_view name;
  int generation;
};

// clang-format off
inline constexpr RfpModel RfpModelTable[] = {
    {"PN:90000600", "BSG6-Q",  6},
    {"PN:90000500", "BSG5-Q",  5},
    {"PN:90000440", "BSG4-QC", 4},  // the 2.4 GHz one
    {"PN:90000430", "BSG4-QB", 4},
    {"PN:90000420", "BSG4-QA", 4},
    {"PN:90000310", "BSG3-Q",  3},
    {"PN:90000300", "BSG3-Q",  3},
};
// clang-format on

inline constexpr std::string_view kRfpPartNumberTag = "PN:";
inline constexpr std::string_view kUnknownRfpModel = "BSGx-fail";
inline constexpr std::string_view kVeryOldRfpModel = "BSG2x";  // named by its debug text alone
inline constexpr std::string_view kSpecialRfpModelPartNumber = "PN:90000440";
inline constexpr int kOldestRfpGeneration = 2;

// The digits of a part number, as reports show it.
constexpr std::string_view RfpPartNumberDigits(const RfpModel& model) {
  return model.part_number.substr(kRfpPartNumberTag.size());
}
