// Hot-plug events of the line cards: those of the device class "tlv".
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct CardEvent {
  std::string action;  // "add", "change" or "remove"
  std::string driver;  // the property PHYSDEVDRIVER: "rfp", "ana16card" or "mr"
  std::string node;    // such as "/dev/rpn3"
  unsigned minor_number = 0;
};

class CardEvents {
 public:
  enum class Failure { kNone, kNoContext, kNoDescriptor };

  // Listens from now on; cards that are already there show only after "udevadm trigger".
  CardEvents();
  ~CardEvents();

  Failure failure() const { return failure_; }

  // Readable while an event waits; -1 after a failure.
  int descriptor() const;

  // The next event, if any. It never blocks.
  std::optional<CardEvent> Receive();

 private:
  struct State;

  std::unique_ptr<State> state_;
  Failure failure_ = Failure::kNone;
};

}  // namespace platform
