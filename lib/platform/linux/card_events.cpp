// Card events on the board: a udev monitor.
#include "lib/platform/card_events.h"

#include <libudev.h>
#include <sys/sysmacros.h>

namespace platform {
namespace {

// Listens on a udev monitor for events of subsystem "tlv" and copies what each one says into a
// CardEvent. The constructor stops at the first step that fails and notes it; descriptor and
// Receive check that note first, since the monitor may be null then.
struct Unref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

// libudev gives null for a property that the device lacks, and a std::string must not be built
// from null.
std::string TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

struct CardEvents::State {
  // Declared first, so that it is released after the monitor made from it.
  std::unique_ptr<udev, Unref> context;
  std::unique_ptr<udev_monitor, Unref> monitor;
};

CardEvents::CardEvents() : state_(std::make_unique<State>()) {
  state_->context.reset(udev_new());
  if (!state_->context) {
    failure_ = Failure::kNoContext;
    return;
  }
  // The source "udev" sends events after the daemon has run its rules, "kernel" before.
  state_->monitor.reset(udev_monitor_new_from_netlink(state_->context.get(), "udev"));
  udev_monitor* monitor = state_->monitor.get();
  // The filter comes before receiving, so that no other subsystem's events are queued.
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tlv", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    failure_ = Failure::kNoDescriptor;
  }
}

CardEvents::~CardEvents() = default;

int CardEvents::descriptor() const {
  return failure_ == Failure::kNone ? udev_monitor_get_fd(state_->monitor.get()) : -1;
}

std::optional<CardEvent> CardEvents::Receive() {
  if (failure_ != Failure::kNone) return std::nullopt;
  const std::unique_ptr<udev_device, Unref> device{udev_monitor_receive_device(state_->monitor.get())};
  if (!device) return std::nullopt;
  return CardEvent{.action = TextOrEmpty(udev_device_get_action(device.get())),
                   .driver = TextOrEmpty(udev_device_get_property_value(device.get(), "PHYSDEVDRIVER")),
                   .node = TextOrEmpty(udev_device_get_devnode(device.get())),
                   .minor_number = minor(udev_device_get_devnum(device.get()))};
}

}  // namespace platform
