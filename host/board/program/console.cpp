/*
 * Turns a line of text into one action on the board: Operate finds the first word in kCommands and
 * runs that row's method with the words after it. An empty string means success with nothing to
 * show, and nullopt means that the command was refused. Send, Hear and Listen do not touch the
 * voice streams themselves; they share sent_, heard_ and listened_ with the callback that the
 * constructor registers, which fills and drains them frame by frame.
 */
#include "host/board/program/console.h"

#include "host/kernel/user_space.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"

namespace board {
namespace {

constexpr unsigned kPins = 32;
constexpr unsigned kFpgaOutputs = 16;
constexpr unsigned kReceiveStatuses = 16;
constexpr size_t kMostListenedFrames = 500;  // 5 s, the newest

// Decimal, or hexadecimal after "0x".
std::optional<unsigned> NumberBelow(std::string_view word, size_t limit) {
  // The limit itself is refused: below 32, "0x1f" gives 31 and "0x20" gives nothing.
  const auto number =
      word.starts_with("0x") ? ParseNumber<unsigned>(word.substr(2), 16) : ParseNumber<unsigned>(word);
  return number && *number < limit ? number : std::nullopt;
}

}  // namespace

struct Console::Command {
  std::string_view name;
  // Counted without the command's name. It is a minimum, so a method may look for optional words
  // after these.
  size_t required_words;
  Output (Console::*run)(Words words);
  const char* arguments;
  const char* purpose;
};

// clang-format off
const Console::Command Console::kCommands[] = {
    {"insert",          2, &Console::Insert,               "SLOT KIND",        "push a card into a slot, 0 to 7"},
    {"pull",            1, &Console::Pull,                 "SLOT",             "pull a card"},
    {"card",            2, &Console::OperateCard,          "SLOT WORDS...",    "give a card a command of its kind"},
    {"trigger",         0, &Console::Trigger,              "",                 "repeat the hot-plug events"},
    {"pin",             1, &Console::Pin,                  "PIN [LEVEL]",      "show a pin of the CPU, or drive an input"},
    {"pulses",          1, &Console::Pulses,               "BIT",              "count the pulses of an output of the main FPGA"},
    {"tsi",             1, &Console::SecondaryTsiRegister, "INDEX",            "show a register of the secondary TSI"},
    {"link",            1, &Console::LinkRegister,         "OFFSET",           "show a register of the link FPGA"},
    {"multilink",       1, &Console::MultilinkRegister,    "OFFSET",           "show a register of the multi-link controller"},
    {"multilink-error", 1, &Console::MultilinkError,       "STATUS",           "let a damaged frame arrive"},
    {"send",            1, &Console::Send,                 "TIME_SLOT [HEX]",  "send these octets in every frame, or stop"},
    {"hear",            1, &Console::Hear,                 "TIME_SLOT",        "show the last frame that a time slot heard"},
    {"listen",          1, &Console::Listen,               "TIME_SLOT",        "show what a time slot heard since the last listen"},
    {"off",             0, &Console::SwitchOff,            "",                 "unload the drivers and end"},
};
// clang-format on

Console::Console(Board& board) : board_(board) {
  // The callback holds this console's address, so the console must stay in place for as long as
  // the board calls it.
  board.AddVoiceUser([this](const VoiceStream& heard, VoiceStream& sent) {
    heard_ = heard;
    for (auto& [slot, frames] : listened_) {
      const VoiceFrame& frame = heard.Get(slot);
      frames.insert(frames.end(), frame.begin(), frame.end());
      // Each call adds one frame, so dropping one from the front is enough to keep the newest 500.
      if (frames.size() > kMostListenedFrames * frame.size())
        frames.erase(frames.begin(), frames.begin() + frame.size());
    }
    // NextFrame moves the run on, so it is called once per frame for each slot.
    for (auto& [slot, run] : sent_) sent.Set(slot, run.NextFrame());
  });
}

std::optional<std::string> Console::Operate(const std::string& line) {
  const std::vector<std::string_view> pieces = Split(line, ' ');
  const std::vector<std::string> words{pieces.begin(), pieces.end()};
  for (const Command& command : kCommands) {
    // words includes the name, hence the strict comparison: "insert 3 KIND" has three words
    // against two required. With too few words the line is refused like an unknown command.
    if (words.size() > command.required_words && words[0] == command.name)
      return (this->*command.run)(Words{words}.subspan(1));
  }
  return std::nullopt;
}

std::string Console::Help() {
  std::string text;
  for (const Command& command : kCommands) {
    text += Format("  %-26s %s\n", (std::string{command.name} + ' ' + command.arguments).c_str(),
                   command.purpose);
  }
  return text;
}

Console::Output Console::Insert(Words words) {
  const auto slot = NumberBelow(words[0], kSlots);
  // A card is made only for a valid slot that is empty, so an occupied one has to be pulled first.
  // A bad slot, an occupied one and a null result from MakeCard all end in the same refusal.
  std::unique_ptr<Card> card = slot && !board_.backplane().card(*slot) ? MakeCard(words[1], *slot) : nullptr;
  if (!card) return std::nullopt;
  board_.backplane().SetCard(*slot, std::move(card));
  return "";
}

Console::Output Console::Pull(Words words) {
  const auto slot = NumberBelow(words[0], kSlots);
  if (!slot || !board_.backplane().card(*slot)) return std::nullopt;
  board_.backplane().SetCard(*slot, nullptr);
  return "";
}

Console::Output Console::OperateCard(Words words) {
  Card* card = board_.backplane().card(NumberBelow(words[0], kSlots).value_or(kSlots));
  return card ? card->Operate(words.subspan(1)) : std::nullopt;
}

Console::Output Console::Trigger(Words) {
  kernel::TriggerUevents();
  return "";
}

Console::Output Console::Pin(Words words) {
  const auto pin = NumberBelow(words[0], kPins);
  if (!pin) return std::nullopt;
  if (words.size() == 1) return std::to_string(Board::pin(*pin));
  // Any level other than "0" drives the pin high.
  Board::SetInputPin(*pin, words[1] != "0");
  return "";
}

Console::Output Console::Pulses(Words words) {
  const auto bit = NumberBelow(words[0], kFpgaOutputs);
  return bit ? Output{std::to_string(board_.backplane().RisingEdgesOfOutput(*bit))} : std::nullopt;
}

Console::Output Console::SecondaryTsiRegister(Words words) {
  const std::vector<uint16_t>& registers = board_.secondary_tsi().registers();
  const auto index = NumberBelow(words[0], registers.size());
  return index ? Output{std::to_string(registers[*index])} : std::nullopt;
}

Console::Output Console::LinkRegister(Words words) {
  const auto offset = NumberBelow(words[0], kSerdesData.size);
  // The offset counts bytes and the registers are two bytes apart, so offsets 6 and 7 both show
  // entry 3.
  return offset ? Output{std::to_string(board_.link_board().registers()[*offset / 2])} : std::nullopt;
}

Console::Output Console::MultilinkRegister(Words words) {
  const auto offset = NumberBelow(words[0], kMultilink.size);
  return offset ? Output{std::to_string(board_.multilink().Peek(*offset))} : std::nullopt;
}

Console::Output Console::MultilinkError(Words words) {
  const auto status = NumberBelow(words[0], kReceiveStatuses);
  if (!status) return std::nullopt;
  board_.multilink().ReceiveError(*status);
  return "";
}

// A run that fits a frame is repeated to fill each frame; a longer one goes out a frame at a time, and from
// its start again after its end.
VoiceFrame Console::Run::NextFrame() {
  VoiceFrame frame;
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = octets[(at + i) % octets.size()];
  // With frames of 80 octets, a run of 200 starts its frames at 0, 80, 160 and then 40, the third
  // having wrapped round. A run no longer than a frame starts every frame at 0.
  at = octets.size() > frame.size() ? (at + frame.size()) % octets.size() : 0;
  return frame;
}

Console::Output Console::Send(Words words) {
  const auto slot = NumberBelow(words[0], kTimeSlots);
  // Without HEX the slot stays in sent_ and goes on sending, with 0xFF in every octet.
  std::optional<Bytes> octets = wire::FromHex(words.size() > 1 ? words[1] : "ff");
  // An empty run is refused because NextFrame divides by its length.
  if (!slot || !octets || octets->empty()) return std::nullopt;
  // Replacing the whole run also puts its position back to 0.
  sent_[*slot] = {.octets = std::move(*octets)};
  return "";
}

Console::Output Console::Hear(Words words) {
  const auto slot = NumberBelow(words[0], kTimeSlots);
  return slot ? Output{wire::ToHex(heard_.Get(*slot))} : std::nullopt;
}

// The first listen to a time slot starts keeping what it hears.
Console::Output Console::Listen(Words words) {
  const auto slot = NumberBelow(words[0], kTimeSlots);
  // The index creates the slot's entry, which is what makes the callback keep its frames. The
  // exchange empties the entry but leaves it there, so keeping goes on, and the next listen gives
  // only what came after this one.
  return slot ? Output{wire::ToHex(std::exchange(listened_[*slot], {}))} : std::nullopt;
}

Console::Output Console::SwitchOff(Words) {
  QSFShutdown();
  return "";
}

}  // namespace board
