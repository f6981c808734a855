// The command line that the interface processes share.
#pragma once

#include <cstdint>
#include <string>

struct QifOptions {
  std::string server = "localhost";
  uint8_t card = 0;
};

// Where the programs differ.
struct QifCommandLine {
  enum Quiet { kQuietWorks, kQuietIgnored, kQuietUnknown };

  const char* usage_name = "Interface";
  bool prints_host = false;
  bool prints_card = true;
  bool usage_shows_card = true;
  Quiet quiet = kQuietWorks;
  bool takes_pid_file = false;
  uint8_t lowest_card = 0;           // 1 for a program that serves the card of a slot
  bool checks_card = false;          // true: a number that no slot has ends the program
  const char* card_line_end = "\n";  // after the number in "cardNo is set to"
  bool unknown_on_stderr = false;
};

// Ends the program after --help, for a pid file that it cannot write, and where the program checks it, for a
// card number that no slot has; elsewhere such a number is logged and kept.
QifOptions ParseQifOptions(int argc, char** argv, const QifCommandLine& style = {});
