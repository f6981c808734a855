// The hardware inventory: the service asks the system control manager for the cards of every shelf and their
// serial numbers, as a client would, and writes them to /tmp/inventory.csv.
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/inventory.h"
#include "proto/signal/identities.h"

namespace emdd {
namespace {

constexpr char kInventoryFile[] = "/tmp/inventory.csv";
constexpr auto kInventoryTime = 10s;
constexpr uint8_t kProductionIdentities = 1;

enum InventoryStatus : uint8_t {
  kWritten = 0,
  kInvalidType = 1,
  kTimeout = 2,
  kPending = 3,
  kInternal = 255
};

struct Card {
  std::string name;
  std::string pcs;
  std::string serial;
};

struct Shelf {
  std::string backplane_pcs;
  std::string backplane_serial;
  std::string cpu_name;
  std::string cpu_pcs;
  std::string factory_id;
  std::array<Card, kSlotsPerShelf> cards;
  bool has_cards = false;
  bool has_serials = false;
};

struct Inventory {
  std::optional<EmdOrigin> client;
  unsigned shelves = 0;
  std::map<uint8_t, Shelf> found;
  Timer timer;
} inventory;

void Ask(EmdSubEvent sub_event, ByteView payload = {}) {
  const Bytes bytes = wire::ToBytes(payload);
  RouteRequest({SystemOptionsEvent, sub_event, bytes, OwnRequestOrigin()});
}

void Finish(InventoryStatus status) {
  if (!inventory.client) return;
  Deliver({AdminOptionsEvent, INVENTORY_CFM, wire::Writer{}.u8(status).view(), *inventory.client});
  inventory = {};
}

void WriteIfComplete() {
  if (inventory.found.size() < inventory.shelves) return;
  std::string csv = "Shelf;Slot;Card;PCS;Serial number\n";
  for (const auto& [number, shelf] : inventory.found) {
    if (!shelf.has_cards || !shelf.has_serials) return;
    csv +=
        Format("%u;-;Backplane;%s;%s\n", number, shelf.backplane_pcs.c_str(), shelf.backplane_serial.c_str());
    csv += Format("%u;0;%s;%s;%s\n", number, shelf.cpu_name.c_str(), shelf.cpu_pcs.c_str(),
                  shelf.factory_id.c_str());
    for (size_t slot = 0; slot < shelf.cards.size(); ++slot) {
      const Card& card = shelf.cards[slot];
      if (card.serial.empty() && card.name == "EMPTY") continue;
      csv += Format("%u;%zu;%s;%s;%s\n", number, slot + 1, card.name.c_str(), card.pcs.c_str(),
                    card.serial.c_str());
    }
  }
  Finish(ReplaceFile(kInventoryFile, csv) ? kWritten : kInternal);
}

// {shelf, shelves, CPU kind, backplane PCS, CPU PCS, name and PCS of each slot, CPU card name}
void OnHardware(ByteView payload) {
  wire::Reader in{payload};
  const uint8_t number = in.u8();
  inventory.shelves = in.u8();
  in.u8();
  Shelf& shelf = inventory.found[number];
  shelf.backplane_pcs = in.text();
  shelf.cpu_pcs = in.text();
  for (Card& card : shelf.cards) {
    card.name = in.text();
    card.pcs = in.text();
  }
  shelf.cpu_name = in.text();
  if (!in.ok() || number < 1 || number > kMaxShelves) return Finish(kInternal);
  shelf.has_cards = true;
  Ask(SERIAL_NUMBERS_REQ, wire::Writer{}.u8(number).view());
}

// {shelf, backplane serial, factory identity, the serial of each slot}
void OnSerials(ByteView payload) {
  wire::Reader in{payload};
  const uint8_t number = in.u8();
  Shelf& shelf = inventory.found[number];
  shelf.backplane_serial = in.text();
  shelf.factory_id = in.text();
  for (Card& card : shelf.cards) card.serial = in.text();
  if (!in.ok()) return Finish(kInternal);
  shelf.has_serials = true;
  WriteIfComplete();
}

}  // namespace

void StartInventory(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t type = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  const auto answer = [&](InventoryStatus status) {
    Answer(request, INVENTORY_CFM, wire::Writer{}.u8(status).view());
  };
  if (type != kProductionIdentities) return answer(kInvalidType);
  if (inventory.client) return answer(kPending);
  inventory.client = request.origin;
  inventory.timer = NewTimeout([] { Finish(kTimeout); }, kInventoryTime);
  Ask(HARDWARE_CONFIG_REQ);
}

void OnInventoryAnswer(const EmdMessage& answer) {
  if (!inventory.client || answer.event != SystemOptionsEvent) return;
  if (answer.sub_event == HARDWARE_CONFIG_REQ + 1) return OnHardware(answer.payload);
  if (answer.sub_event == SERIAL_NUMBERS_REQ + 1) return OnSerials(answer.payload);
}

}  // namespace emdd
