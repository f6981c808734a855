/*
 * Turns the udev events of the line card drivers into cards added to or removed from their
 * modules. Each time the monitor's descriptor is readable, one event is received and matched by
 * driver name against a table, which gives the card type, the module that serves it and its minors
 * per card. The shared monitor record has to be filled by StartUdevMonitor before events can
 * arrive.
 */
#include "qif/supervisor/card_detection.h"

#include "lib/qsf/io.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/identities.h"
#include "qif/supervisor/modules.h"
#include "qif/supervisor/reports.h"

namespace supervisor {
namespace {

struct CardDriver {
  std::string_view name;
  const char* label;
  CardType type;
  Module module;
  unsigned minors_per_card;
};

// clang-format off
constexpr CardDriver kCardDrivers[] = {
    {"rfp",       "RFP",    WN04, Module::kBif,    kPortsPerRfpCard},
    {"ana16card", "ANALOG", TL20, Module::kAnalog, 1},
    {"mr",        "MR",     PV24, Module::kMr,     1},
};
// clang-format on

struct Monitor {
  std::optional<platform::CardEvents> events;
  IoHandler readable;
} monitor;

CardRecord RecordOf(const CardDriver& driver, const platform::CardEvent& event) {
  CardRecord card{};
  card.type = driver.type;
  card.present = 1;
  card.variant = kFullCard;
  // Slots count from 1. With one minor a card, minor 3 is slot 4; with four a card, minor 5 would
  // give 5 / 4 + 1 = 2.
  card.slot = event.minor_number / driver.minors_per_card + 1;
  card.shelf = GetMyShelfNo();
  // RFP ports keep their minor number, by which the module tells the ports of one card apart.
  card.minor = driver.type == WN04 ? event.minor_number : 0;
  card.device_path = event.node;
  return card;
}

void OnCardEvent(const CardDriver& driver, const platform::CardEvent& event) {
  const bool removed = event.action == "remove";
  if (!removed && event.action != "add" && event.action != "change") return;
  // Keeps the slot computed from the minor within kSlotsPerShelf.
  if (event.minor_number >= kSlotsPerShelf * driver.minors_per_card)
    return LogMessage(kLogError, "INVALID %s MINOR %d", driver.label, event.minor_number);
  CardRecord card = RecordOf(driver, event);
  // A removal returns before the edition is read, as that needs the attributes of a card that is
  // present.
  if (removed) return RemoveCard(driver.module, card);
  ReadCardEdition(card);
  AddCard(driver.module, card);
}

void OnReadable(uint32_t) {
  if (const auto event = monitor.events->Receive()) HandleUdevEvent(*event);
}

}  // namespace

void HandleUdevEvent(const platform::CardEvent& event) {
  for (const CardDriver& driver : kCardDrivers) {
    if (driver.name == event.driver) OnCardEvent(driver, event);
  }
}

void StartUdevMonitor() {
  using Failure = platform::CardEvents::Failure;
  switch (monitor.events.emplace().failure()) {
    case Failure::kNone:
      monitor.readable =
          RegisterIOHandler(monitor.events->descriptor(), EPOLLIN, OnReadable, "zol_udev_monitor_fd");
      return;
    case Failure::kNoContext: LogMessage(kLogError, "Can't create udev"); break;
    case Failure::kNoDescriptor: LogMessage(kLogError, "error getting udev monitor socket fd: %m"); break;
  }
  // Reached after a failure alone, and leaves no half-made monitor behind.
  monitor.events.reset();
}

void StopUdevMonitor() {
  // The handler goes first, because the next line destroys the monitor whose descriptor it
  // watches.
  RemoveIOHandler(monitor.readable);
  monitor.events.reset();
}

}  // namespace supervisor
