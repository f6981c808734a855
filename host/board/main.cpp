// board: the simulated CPU board of a machine, with the real drivers on it; and the command that operates it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

#include "host/board/board.h"
#include "host/board/models/card_cable.h"
#include "host/board/program/console.h"
#include "host/board/program/serial_line.h"
#include "host/board/program/server.h"
#include "host/kernel/kernel.h"
#include "host/platform/board_link.h"
#include "lib/qsf/file.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"

namespace board {
namespace {

// Messages of this level and above are dropped; those below it go to stderr.
constexpr int kKernelDebugLevel = 7;
constexpr unsigned kMaxShelves = 8;

// The sandbox's substitutes for what the drivers now show or withhold.
constexpr const char* kSupersededAttributes[] = {"/proc/nolink", "/proc/housekeeping"};

struct Arguments {
  Options options;
  unsigned media_card_slot = 0;
  std::vector<std::string> cards;  // "SLOT KIND"
};

int Usage() {
  fprintf(stderr,
          "usage: board [--link-board] [--shelf N/SHELVES] [--card SLOT=KIND]...\n"
          "   or: board --media-card SLOT [--dsps], the CPU of the media-resource card in that slot\n"
          "   or: board COMMAND, to operate the one that runs:\n%s",
          Console::Help().c_str());
  return 2;
}

// "2/3" is shelf 2 of 3; "0/2", "4/3" and "1/9" are refused. Giving a place also turns the link
// board on, since a chain needs one.
bool ParsePlace(const std::string& place, Options& options) {
  options.link_board = true;
  return sscanf(place.c_str(), "%u/%u", &options.shelf, &options.shelves) == 2 && options.shelf >= 1 &&
         options.shelf <= options.shelves && options.shelves <= kMaxShelves;
}

std::optional<Arguments> Parse(Words words) {
  Arguments arguments;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool has_value = i + 1 < words.size();
    if (words[i] == "--link-board") {
      arguments.options.link_board = true;
    } else if (words[i] == "--media-card" && has_value) {
      arguments.options.media_card = true;
      const auto slot = ParseNumber<unsigned>(words[++i]);
      if (!slot || *slot >= kSlots) return std::nullopt;
      arguments.media_card_slot = *slot;
    } else if (words[i] == "--dsps") {
      arguments.options.dsps_fitted = true;
    } else if (words[i] == "--card" && has_value) {
      // "3=KIND" becomes "3 KIND", ready to follow "insert " in a console command.
      arguments.cards.push_back(ReplaceAll(words[++i], "=", " "));
    } else if (words[i] != "--shelf" || !has_value || !ParsePlace(words[++i], arguments.options)) {
      // An unknown word, an option lacking its value and a bad place all end here. The value of
      // --shelf is consumed in the condition itself, so a good one needs no branch.
      return std::nullopt;
    }
  }
  return arguments;
}

// A media card's serial port and time slots lead to its slot on the backplane.
class CardCpuEnd {
 public:
  // The handler uses port_, so it is declared after it and is destroyed first. The callbacks hold
  // this: the object must not move, and must exist whenever voice is switched.
  CardCpuEnd(Board& board, unsigned slot)
      : cable_(slot, CardCable::End::kCpu),
        port_(open(kSerialPortFarEnd, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
        on_readable_(RegisterIOHandler(
            port_.get(), EPOLLIN, [this](uint32_t) { Pass(); }, "card serial")) {
    cable_.on_serial = [this](ByteView bytes) {
      // The port does not block; bytes that it does not take are dropped, and the board runs on.
      [[maybe_unused]] const ssize_t written = write(port_.get(), bytes.data(), bytes.size());
    };
    board.AddVoiceUser([this](const VoiceStream& from_card, VoiceStream& to_card) {
      cable_.SendVoice(from_card);
      const VoiceStream from_slot = cable_.TakeVoice();
      // Only sounding channels are copied; the others stay as they are in to_card.
      for (const auto& [channel, frame] : from_slot.sounding()) to_card.Set(channel, frame);
    });
  }

 private:
  void Pass() {
    uint8_t bytes[4096];
    const ssize_t count = read(port_.get(), bytes, sizeof bytes);
    // End of file and an empty port, 0 and -1, pass nothing on.
    if (count > 0) cable_.SendSerial({bytes, static_cast<size_t>(count)});
  }

  CardCable cable_;
  Fd port_;
  IoHandler on_readable_;
};

int RunBoard(const Arguments& arguments) {
  QSFInit("board");
  kernel::SetLog([](int level, const std::string& text) {
    if (level < kKernelDebugLevel) fputs(text.c_str(), stderr);
  });
  Board board{arguments.options};
  Console console{board};
  // Cards are inserted before the drivers load; the interrupt that LoadModules raises first lets
  // card detection find them.
  for (const std::string& card : arguments.cards) {
    if (!console.Operate("insert " + card)) return Usage();
  }
  if (!board.LoadModules()) return 1;

  for (const char* path : kSupersededAttributes) RemoveFile(board_link::kAttributeFolder + std::string{path});
  // Must come before CardCpuEnd, whose constructor opens the far end of this line.
  const SerialLine serial_line{kSerialPort, kSerialPortFarEnd};
  std::optional<CardCpuEnd> card_end;
  // Built in place, because its callbacks keep its address.
  if (arguments.options.media_card) card_end.emplace(board, arguments.media_card_slot);
  Server server{std::bind_front(&Console::Operate, &console)};
  if (!server.Listen()) {
    perror(board_link::kSocket);
    return 1;
  }
  QSFMain();
  return 0;
}

// Joins the words with single spaces, so that insert, 3 and KIND become "insert 3 KIND", and sends
// the line to the running board. The exit status is 0 on success, 1 on failure and 2 after the
// usage text.
int Operate(Words words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  const board_link::Message answer =
      board_link::CallOnce({.kind = board_link::Kind::kOperateHardware, .data = line});
  // Tested before the other negative values, or a command that the board refuses would be reported
  // as no board running.
  if (answer.value == -EINVAL) return Usage();
  if (answer.value < 0) fprintf(stderr, "board: none is running\n");
  if (!answer.data.empty()) puts(answer.data.c_str());
  return answer.value < 0 ? 1 : 0;
}

}  // namespace
}  // namespace board

int main(int argc, char** argv) {
  const std::vector<std::string> words{argv + 1, argv + argc};
  // A first word without a dash makes this a client of the running board. No words at all start a
  // board with the default options: shelf 1 of 1, without a link board.
  if (!words.empty() && !words[0].starts_with('-')) return board::Operate(words);
  const std::optional<board::Arguments> arguments = board::Parse(words);
  return arguments ? board::RunBoard(*arguments) : board::Usage();
}
