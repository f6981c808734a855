// Card events on a PC: messages from the simulated board. Without a board there are no cards, and so no
// events.
#include "lib/platform/card_events.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "host/platform/board_link.h"

namespace platform {

struct CardEvents::State {
  Fd link = board_link::Connect();
  // Stands between the caller and the link, so that it falls silent instead of hanging up when the board
  // goes.
  Fd pollable{epoll_create1(EPOLL_CLOEXEC)};
};

CardEvents::CardEvents() : state_(std::make_unique<State>()) {
  if (!state_->pollable) failure_ = Failure::kNoDescriptor;
  if (!state_->link) return;
  board_link::Call(state_->link.get(), {.kind = board_link::Kind::kListenForCards});
  epoll_event readable{.events = EPOLLIN};
  epoll_ctl(state_->pollable.get(), EPOLL_CTL_ADD, state_->link.get(), &readable);
}

CardEvents::~CardEvents() = default;

int CardEvents::descriptor() const { return state_->pollable.get(); }

std::optional<CardEvent> CardEvents::Receive() {
  const auto message = board_link::Receive(state_->link.get(), MSG_DONTWAIT);
  if (!message) {
    if (errno != EAGAIN) state_->link.reset();
    return std::nullopt;
  }
  const std::string& lines = message->data;
  const size_t driver = lines.find('\n') + 1;
  const size_t node = lines.find('\n', driver) + 1;
  return CardEvent{.action = lines.substr(0, driver - 1),
                   .driver = lines.substr(driver, node - driver - 1),
                   .node = lines.substr(node),
                   .minor_number = static_cast<unsigned>(message->value)};
}

}  // namespace platform
