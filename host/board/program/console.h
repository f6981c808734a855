// What an operator or a test can do to the hardware of a running board: "board COMMAND ARGUMENTS...".
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/board/board.h"

namespace board {

class Console {
 public:
  explicit Console(Board& board);
  Console(const Console&) = delete;

  // The command's output; nothing when the command or an argument is wrong.
  std::optional<std::string> Operate(const std::string& line);

  // One line for each command.
  static std::string Help();

 private:
  using Output = std::optional<std::string>;
  struct Command;
  static const Command kCommands[];

  struct Run {
    Bytes octets;
    size_t at = 0;

    VoiceFrame NextFrame();
  };

  Output Insert(Words words);
  Output Pull(Words words);
  Output OperateCard(Words words);
  Output Trigger(Words words);
  Output Pin(Words words);
  Output Pulses(Words words);
  Output SecondaryTsiRegister(Words words);
  Output LinkRegister(Words words);
  Output MultilinkRegister(Words words);
  Output MultilinkError(Words words);
  Output Send(Words words);
  Output Hear(Words words);
  Output Listen(Words words);
  Output SwitchOff(Words words);

  Board& board_;
  std::map<unsigned, Run> sent_;
  VoiceStream heard_;
  std::map<unsigned, Bytes> listened_;  // the frames one after the other
};

}  // namespace board
