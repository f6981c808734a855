// The simulated CPU board: its models, and the drivers running on them over host/kernel. A program has one at
// a time. It stands still until its owner calls kernel::Run or kernel::Advance.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/board/models/backplane.h"
#include "host/board/models/chain.h"
#include "host/board/models/link_board.h"
#include "host/board/models/media_board.h"
#include "host/board/models/multilink.h"
#include "host/board/models/secondary_tsi.h"

namespace board {

struct Options {
  bool link_board = false;
  unsigned shelf = 1;  // its place in a chain, which needs link boards
  unsigned shelves = 1;
  bool media_card = false;  // the CPU of a media-resource card, not a shelf's
  bool dsps_fitted = false;
};

class Board {
 public:
  explicit Board(const Options& options);
  Board(const Board&) = delete;
  ~Board();  // no file may be open

  static Board& Get();

  // All of the board's modules, in the order of their dependencies. False, and logged, when one fails.
  bool LoadModules();
  bool UnloadModules();

  Backplane& backplane() { return backplane_; }
  Multilink& multilink() { return multilink_; }
  LinkBoard& link_board() { return link_board_; }
  SecondaryTsi& secondary_tsi() { return secondary_tsi_; }
  MediaBoard* media() { return media_ ? &*media_ : nullptr; }

  static bool pin(unsigned number);
  static void SetInputPin(unsigned number, bool level);

  // For users of time slots that are not cards; see Card::ExchangeVoice.
  using VoiceUser = std::function<void(const VoiceStream& heard, VoiceStream& sent)>;
  void AddVoiceUser(VoiceUser user) { voice_users_.push_back(std::move(user)); }

 private:
  void AddCpuRegisters();
  void SwitchVoice();
  void SwitchMediaCardVoice();

  Chain chain_;
  Backplane backplane_;
  Multilink multilink_;
  LinkBoard link_board_;  // its window answers even when it is not mounted, or a driver would wait for ever
  SecondaryTsi secondary_tsi_;
  std::optional<MediaBoard> media_;
  uint16_t reset_causes_;
  std::vector<VoiceUser> voice_users_;
  VoiceStream heard_;
  std::vector<std::string> loaded_;
};

}  // namespace board
