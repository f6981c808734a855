// A serial cable: two pseudo-terminals back to back. The board's end is a node such as /dev/ttyS1; a test or
// a terminal program opens the other.
#pragma once

#include <array>
#include <string>

#include "lib/qsf/io.h"

namespace board {

inline constexpr char kSerialPort[] = "/dev/ttyS1";
inline constexpr char kSerialPortFarEnd[] = "/var/board/serial";

class SerialLine {
 public:
  SerialLine(const std::string& near_path, const std::string& far_path);
  SerialLine(const SerialLine&) = delete;
  ~SerialLine();

 private:
  struct End {
    std::string path;
    Fd master;
    Fd terminal;  // held open, or the master would report a hang-up whenever nobody else has it
    IoHandler on_readable;
  };

  static void Open(End& end, const End& other);

  std::array<End, 2> ends_;
};

}  // namespace board
