// The model of shelves, slots and cards. A card is handed to the process that drives it once both have
// reported, in either order: the first sets a flag, and the second finds it set.
#include <algorithm>
#include <cctype>

#include "proto/signal/app_db.h"
#include "server/admin/scm/scm.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"

namespace admin {
namespace {

constexpr int kCardTraceLevel = 2;
constexpr int kDetailTraceLevel = 5;

// One for each port of an RFP line card; other cards have only the first.
struct Entry {
  CardRecord card;
  bool bif_ready;
  bool analog_ready;
  bool media_ready;
};

using Slot = std::array<Entry, kPortsPerRfpCard>;

struct Shelf {
  ShelfRecord record;
  std::array<Slot, kSlotsPerShelf> slots;
};

struct Hardware {
  std::array<Shelf, kMaxShelves> shelves;
  Ari ari;  // the system's, as this shelf knows it
} hardware;

Shelf& ShelfAt(unsigned shelf) { return hardware.shelves[IndexOf(shelf)]; }
Slot& SlotAt(unsigned shelf, unsigned slot) { return ShelfAt(shelf).slots[IndexOf(slot)]; }
unsigned PortOf(const CardRecord& card) { return card.minor % kPortsPerRfpCard; }

template <typename Visit>
void ForEachEntry(unsigned shelf, Visit visit) {
  for (Slot& slot : ShelfAt(shelf).slots) std::for_each(slot.begin(), slot.end(), visit);
}

// "pcs05a_" and "PCS05A_" are the same edition.
void NormalisePcs(FixedText<8>& pcs) {
  for (const int i : {0, 1, 2, 5}) pcs.bytes[i] = std::toupper(pcs.bytes[i]);
  pcs.bytes[6] = std::tolower(pcs.bytes[6]);
}

// `what` is such as "BIF-card added to".
void TraceCard(int level, const char* what, const CardRecord& card) {
  TracePrint(level, " ", "%s shelf %d, %s %d\n", what, card.shelf,
             card.type == PV24 ? "slot" : "card position", card.slot);
}

template <SignalLayout T>
SignalOf<T> NewWithDevicePath(const CardRecord& card) {
  return NewSignal<T>(wire::Writer{}.text(card.device_path.view()).view());
}

void SendLineRfpPort(CardAction action, const CardRecord& card, uint8_t shelf) {
  auto ind = ToShelf(shelf, NewWithDevicePath<LineRfpPortInd>(card));
  ind->action = action;
  ind->index = card.minor;
  SendSignal(std::move(ind), BIF_PROCESS_ID);
}

uint8_t AnalogLinesOf(const CardRecord& card) {
  if (card.type != TL20) return 0;
  return card.variant == kFullCard    ? kLinesPerAnalogCard
         : card.variant == kSmallCard ? kLinesPerAnalogCard / 2
                                      : 0;
}

void SendAnalogLineTable() {
  auto ind = NewSignal<AnalogLineTableInd>();
  for (int shelf = 1; shelf <= GetActualNumberOfShelfs(); ++shelf) {
    for (int slot = 1; slot <= kSlotsPerShelf; ++slot)
      ind->lines[shelf - 1][slot - 1] = AnalogLinesOf(CardIn(shelf, slot));
  }
  SendSignal(std::move(ind), APP_DB_PROCESS_ID);
}

void HandOverRfpPort(const CardRecord& card) {
  SendLineRfpPort(kCardAdded, card, card.shelf);
  if (PortOf(card) == 0) TraceCard(kCardTraceLevel, "BIF-card added to", card);
  if (PortOf(card) == kPortsPerRfpCard - 1) DisableSwitchedOffPorts(card.shelf, card.slot);
}

void HandOverAnalogCard(const CardRecord& card) {
  auto request = ToCard(card.shelf, card.slot, NewWithDevicePath<AnalogCardSetupReq>(card));
  request->card = card.slot;
  request->variant = card.variant;
  SendSignal(std::move(request), QAP_IF_ADDANALOG_PROCESS_ID);
  TraceCard(kCardTraceLevel, "Single line (ANALOG)-card added to", card);
}

void HandOverMediaCard(const CardRecord& card) {
  auto request = ToCard(card.shelf, card.slot, NewWithDevicePath<MediaCardSetupReq>(card));
  request->card = card.slot;
  request->variant = card.variant;
  request->ari = hardware.ari;
  SendSignal(std::move(request), QAP_IF_MR_PROCESS_ID);
  TraceCard(kCardTraceLevel, "PV24-card added to", card);
}

// Called for each of the two partners: whether the other one has been here before.
bool PartnerIsReady(bool& flag) { return std::exchange(flag, true); }

void OfferCard(Entry& entry) {
  switch (entry.card.type) {
    case WN04:
      if (PartnerIsReady(entry.bif_ready)) HandOverRfpPort(entry.card);
      return;
    case TL20:
      if (PartnerIsReady(entry.analog_ready)) HandOverAnalogCard(entry.card);
      return SendAnalogLineTable();
    case PV24:
      if (PartnerIsReady(entry.media_ready)) HandOverMediaCard(entry.card);
      return;
    default: return TraceCard(kCardTraceLevel, "UNKNOWN-card added to", entry.card);
  }
}

void AddCard(Entry& entry, const CardReport& report) {
  entry.card = report.card;
  ShelfRecord& shelf = ShelfRecordOf(report.card.shelf) = report.shelf;
  for (auto* pcs : {&entry.card.pcs, &shelf.backplane_pcs, &shelf.cpu_pcs, &shelf.software_pcs})
    NormalisePcs(*pcs);
  if (IsMasterShelf()) OfferCard(entry);
}

void AnnounceRemoval(const CardRecord& card, const CardReport& report) {
  switch (card.type) {
    case WN04:
      SendLineRfpPort(kCardRemoved, card, report.header.OrgSrcShelfNo);
      HandleLineRfpStateChange(card.shelf, card.minor, kRfpDown);
      if (PortOf(card) == 0) TraceCard(kCardTraceLevel, "BIF-card removed from", card);
      return;
    case TL20: return TraceCard(kCardTraceLevel, "Analogue-card removed from", card);
    case PV24: return TraceCard(kCardTraceLevel, "PV24-card removed from", card);
    default: return TraceCard(kCardTraceLevel, "UNKNOWN-card removed from", report.card);
  }
}

bool HoldsRfpCard(const Shelf& shelf) {
  return std::any_of(shelf.slots.begin(), shelf.slots.end(),
                     [](const Slot& slot) { return slot[0].card.type == WN04; });
}

void RemoveCard(Entry& entry, const CardReport& report) {
  const CardRecord card = entry.card;
  if (IsMasterShelf()) AnnounceRemoval(card, report);

  // One qif_bif serves all RFP cards of a shelf, and ends with the last of them.
  if (card.type == WN04 && !HoldsRfpCard(ShelfAt(card.shelf))) {
    ForEachEntry(card.shelf, [](Entry& other) { other.bif_ready = false; });
  }
  entry.card = {};
  if (card.type == WN04 && PortOf(card) == 0) {
    TraceCard(kDetailTraceLevel, "Base station card removed from", card);
  } else if (card.type == TL20) {
    entry.analog_ready = false;
    TraceCard(kDetailTraceLevel, "Analogue interface card removed from", card);
    SendAnalogLineTable();
  } else if (card.type == PV24) {
    entry.media_ready = false;
    TraceCard(kDetailTraceLevel, "Media resource card removed from", card);
  }
}

}  // namespace

void ClearCardTables() { hardware = {}; }

const CardRecord& CardIn(unsigned shelf, unsigned slot) { return SlotAt(shelf, slot)[0].card; }

ShelfRecord& ShelfRecordOf(unsigned shelf) { return ShelfAt(shelf).record; }

void SetShelfAri(const Ari& ari) { hardware.ari = ari; }

void OnCardReport(const Signal& signal) {
  const auto* report = signal.As<CardReport>();
  if (!report) return;
  Entry& entry = SlotAt(report->card.shelf, report->card.slot)[PortOf(report->card)];
  if (report->action == kCardAdded) AddCard(entry, *report);
  if (report->action == kCardRemoved) RemoveCard(entry, *report);
}

void OnShelfReport(const Signal& signal) {
  const auto* report = signal.As<CardReport>();
  if (!report) return;
  const uint8_t sender = signal.header().OrgSrcShelfNo;
  ShelfRecord& shelf = ShelfRecordOf(sender >= 1 && sender <= kMaxShelves ? sender : kMasterShelf) =
      report->shelf;
  NormalisePcs(shelf.software_pcs);
}

void OnLineRfpServerReady(uint8_t shelf) {
  ForEachEntry(shelf, [](Entry& entry) {
    if (PartnerIsReady(entry.bif_ready) && entry.card.type == WN04) HandOverRfpPort(entry.card);
  });
}

void OnCardInterfaceReady(CardType kind, uint8_t shelf, uint8_t slot) {
  Entry& entry = SlotAt(shelf, slot)[0];
  if (PartnerIsReady(kind == TL20 ? entry.analog_ready : entry.media_ready) && entry.card.type == kind)
    OfferCard(entry);
}

void ForgetReadiness(uint8_t shelf) {
  ForEachEntry(shelf, [](Entry& entry) { entry.bif_ready = entry.analog_ready = entry.media_ready = false; });
}

}  // namespace admin

CardType is_card_present(unsigned shelf_index, unsigned slot_index) {
  if (shelf_index >= kMaxShelves || slot_index >= kSlotsPerShelf) {
    LogMessage(kLogError, "%s - Invalid Shelf/Slot %u/%u", __func__, shelf_index, slot_index);
    return EMPTY;
  }
  return static_cast<CardType>(admin::CardIn(shelf_index + 1, slot_index + 1).type.value());
}

// A backplane that does not say which kind it is gives itself away by the slots that are in use.
uint8_t GetCpuCardKind(unsigned shelf_index) {
  const auto holds = [shelf_index](unsigned slot_index) {
    return is_card_present(shelf_index, slot_index) != EMPTY;
  };
  if (const uint8_t kind = admin::ShelfRecordOf(shelf_index + 1).backplane_kind) return kind;
  if (holds(3) || holds(4)) return 1;
  if (holds(0)) return 2;
  return holds(6) || holds(5) ? 3 : 0;
}
