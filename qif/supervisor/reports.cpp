/*
 * Gathers what sysfs and a few text files tell of the shelf and its cards, and sends it to the
 * server. The shared shelf_record is filled in two steps: ReadShelfVersions sets the versions and
 * has to run before the first report, and RefreshShelfIdentity renews serial numbers and time
 * stamps before the shelf or an added card is reported. SendReport puts the whole record into each
 * report, a removal included. A source that cannot be read is logged, and the report goes out
 * without it.
 */
#include "qif/supervisor/reports.h"

#include "lib/platform/attribute.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/signal/scm.h"
#include "qif/common/client.h"

namespace supervisor {
namespace {

constexpr unsigned kBackplaneSlot = 10;  // as the bus counts it, behind the cards
constexpr size_t kSerialDigits = 8;

constexpr long long kHalfSizeBackplaneDevice = 0x600;
constexpr uint8_t kHalfSizeBackplaneKind = 4;
constexpr long long kMostSubDevicesOfUnknownKind = 5;

using Text = std::optional<std::string>;

ShelfRecord shelf_record;

Text LogIfMissing(Text text, const std::string& path) {
  if (!text) LogMessage(kLogError, "Unable to open file %s.", path.c_str());
  return text;
}

Text File(const std::string& path) { return LogIfMissing(ReadFile(path), path); }

Text Attribute(unsigned slot, const char* name) {
  // Slots count from 1 and the bus from 0: slot 1 is 0:0:100 and the backplane, slot 10, is
  // 0:9:100. A slot of 0 would wrap round, as the type is unsigned.
  const std::string path = Format("/sys/devices/qbp0/0:%u:100/%s", slot - 1, name);
  return LogIfMissing(platform::ReadAttribute(path), path);
}

// Without a newline find gives npos, and substr then takes the whole text.
std::string FirstLine(const Text& text) { return text ? text->substr(0, text->find('\n')) : ""; }

std::string FirstWord(const Text& text) {
  const std::string_view rest = text ? Trim(*text) : "";
  // Copied into a string because rest merely points into the caller's text. From "  AB 12" it
  // gives "AB".
  return std::string{rest.substr(0, rest.find_first_of(" \t\r\n"))};
}

long long Number(const Text& text, int base) { return LeadingNumber(text.value_or(""), base); }

std::string Serial(unsigned slot) {
  std::string serial = FirstLine(Attribute(slot, "serial_no"));
  // Cut or filled to 8 characters, so that the checksum begins at a fixed place: a serial of 10
  // loses its last two, and one of 5 gains three NUL characters.
  serial.resize(kSerialDigits);
  return serial + FirstLine(Attribute(slot, "serial_crc32"));
}

// A board whose time stamp was never written holds whatever its memory came with.
std::string ProductionTime(const Text& text) {
  const std::string line = FirstLine(text);
  // Passes a line that starts with 2 or has a 0 as its second character: "20..." meets both tests,
  // "10..." the second, and an empty line neither.
  const bool plausible = line.starts_with('2') || (line.size() > 1 && line[1] == '0');
  return plausible ? line : "No production time stamp";
}

std::string BuildTime() {
  constexpr std::string_view kLabel = "Build time: ";
  const std::string versions = File("/etc/versions").value_or("");
  const size_t label = versions.find(kLabel);
  // Takes the word after the label: "Build time: abc def" gives "abc". Without the label the
  // result is empty.
  return label == std::string::npos ? "" : FirstWord(versions.substr(label + kLabel.size()));
}

// 0 stands for a kind not yet known, which ReportCardAdded tries to read again. On a backplane
// that is not half-size, 5 sub-devices still give 0 and 6 give 1.
uint8_t read_shelf_version() {
  if (Number(Attribute(kBackplaneSlot, "device"), 16) == kHalfSizeBackplaneDevice)
    return kHalfSizeBackplaneKind;
  return Number(Attribute(kBackplaneSlot, "n_sub_dev"), 16) > kMostSubDevicesOfUnknownKind ? 1 : 0;
}

void RefreshShelfIdentity() {
  shelf_record.backplane_serial = Serial(kBackplaneSlot);
  shelf_record.factory_id = FirstLine(File("/data/sysinfo/factoryid"));
  shelf_record.backplane_production_time = ProductionTime(Attribute(kBackplaneSlot, "ptimestamp"));
  shelf_record.cpu_production_time = ProductionTime(File("/data/sysinfo/productiontimestamp"));
}

std::string GetCardPcs(unsigned slot) { return FirstWord(Attribute(slot, "pcs")); }

// Type and slot must be set already. A WN04 with 6 to 11 sub-devices is small and one with 12 is
// not; a type without a range of its own counts as full.
bool IsSmallCard(const CardRecord& card) {
  const long long sub_devices = Number(Attribute(card.slot, "n_sub_dev"), 10);
  switch (card.type) {
    case WN04: return sub_devices >= 6 && sub_devices <= 11;
    case TL20: return sub_devices == 8 || sub_devices == 9;
    default: return false;
  }
}

void SendReport(SubEvent sub_event, uint8_t to_shelf, CardAction action, const CardRecord& card) {
  auto report = NewSignal<CardReport>();
  report->header.DstShelfNo = to_shelf;
  report->action = action;
  report->card = card;
  report->shelf = shelf_record;
  QifClientSend(std::move(report), SCM_PROCESS_ID, SCM_PRIMITIVE, sub_event);
}

}  // namespace

void ReadShelfVersions() {
  // A backplane whose pcs cannot be read is reported as PCS____, while the other texts stay empty.
  shelf_record.backplane_pcs = FirstWord(Attribute(kBackplaneSlot, "pcs").value_or("PCS____"));
  shelf_record.backplane_kind = read_shelf_version();
  shelf_record.cpu_pcs = FirstWord(File("/data/sysinfo/pcs"));
  shelf_record.software_part_number = FirstWord(File("/etc/swpartno"));
  shelf_record.software_pcs = FirstWord(File("/etc/swpcs"));
  shelf_record.ari = FirstWord(File("/bp_data/sysinfo/ari"));
  shelf_record.build_time = BuildTime();
}

void ReadCardEdition(CardRecord& card) {
  card.pcs = GetCardPcs(card.slot);
  card.variant = IsSmallCard(card) ? kSmallCard : kFullCard;
}

void ReportShelf() {
  RefreshShelfIdentity();
  // The card part is left empty, since this report is about the shelf.
  SendReport(SHELF_REPORT_ind, kMasterShelf, kCardAdded, {});
}

// The card is taken by value, so the serial and time stamp are filled into a copy. They are read
// afresh for each report, also when a restarted module's card is announced again.
void ReportCardAdded(CardRecord card) {
  RefreshShelfIdentity();
  if (shelf_record.backplane_kind == 0) shelf_record.backplane_kind = read_shelf_version();
  card.serial = Serial(card.slot);
  card.production_time = ProductionTime(Attribute(card.slot, "ptimestamp"));
  SendReport(CARD_REPORT_ind, kMasterShelf, kCardAdded, card);
  const uint8_t own_shelf = GetMyShelfNo();
  // A slave shelf gets a report of its own besides the master's. The master has had it already,
  // and an unknown number cannot be addressed.
  if (own_shelf != kMasterShelf && own_shelf != kUnknownShelf)
    SendReport(LOCAL_CARD_REPORT_ind, own_shelf, kCardAdded, card);
}

void ReportCardRemoved(const CardRecord& card) {
  // Sent as passed in: nothing is read from the slot, as the card is gone.
  SendReport(CARD_REPORT_ind, kMasterShelf, kCardRemoved, card);
}

}  // namespace supervisor
