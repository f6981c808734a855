// fuzz options: -max_len=4096
// What the shelf's supervisor reads of the shelf and its cards for its reports to the server: the version
// and factory files of the CPU board and the software, and what the backplane's driver gives of the
// backplane's and a card's own memory (their attributes, files of the sandbox here, as there is no board).
// The input is a byte that picks the card's type, slot and the shelf's number, then the files and the
// attributes in the order of kSources below, each ended by a NUL; one that the input does not reach is
// missing. The reports go nowhere, as the process has no link. The clock stands still, so that the link's
// attempts to come back never run.
#include <unistd.h>

#include "fuzz/support/process.h"
#include "host/platform/board_link.h"
#include "host/platform/clock_control.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "proto/signal/identities.h"
#include "qif/supervisor/reports.h"

namespace {

constexpr unsigned kBackplaneSlot = 10;

struct Source {
  const char* name;
  bool card_attribute;  // of the card's slot rather than the backplane's
};

// A name with a slash is a file; the others are attributes of a slot.
constexpr Source kSources[] = {
    {"/data/sysinfo/pcs", false},
    {"/etc/swpartno", false},
    {"/etc/swpcs", false},
    {"/bp_data/sysinfo/ari", false},
    {"/etc/versions", false},
    {"/data/sysinfo/factoryid", false},
    {"/data/sysinfo/productiontimestamp", false},
    {"pcs", false},
    {"device", false},
    {"n_sub_dev", false},
    {"serial_no", false},
    {"serial_crc32", false},
    {"ptimestamp", false},
    {"pcs", true},
    {"n_sub_dev", true},
    {"serial_no", true},
    {"serial_crc32", true},
    {"ptimestamp", true},
};

constexpr CardType kCardTypes[] = {WN04, TL20, PV24};

std::string PathOf(const Source& source, unsigned card_slot) {
  if (source.name[0] == '/') return source.name;
  const unsigned slot = source.card_attribute ? card_slot : kBackplaneSlot;
  return Format("%s/sys/devices/qbp0/0:%u:100/%s", board_link::kAttributeFolder, slot - 1, source.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (platform::FreezeMonotonicClock(), true);
  (void)started;
  fuzz::InitProcess("qif_scm");
  wire::Reader in{ByteView{data, size}};
  const uint8_t choice = in.u8();
  if (!in.ok()) return 0;
  CardRecord card{};
  card.type = kCardTypes[choice % std::size(kCardTypes)];
  card.slot = static_cast<uint8_t>(1 + (choice >> 2) % kSlotsPerShelf);
  card.present = 1;
  SetMyShelfNo(static_cast<uint8_t>(1 + (choice >> 5)));

  ByteView rest = in.rest();
  for (const Source& source : kSources) {
    const std::string path = PathOf(source, card.slot);
    unlink(path.c_str());
    const auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
    if (end == rest.end()) continue;
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFile(path, wire::AsText({rest.begin(), end}));
    rest = {end + 1, rest.end()};
  }

  supervisor::ReadShelfVersions();
  supervisor::ReportShelf();
  supervisor::ReadCardEdition(card);
  supervisor::ReportCardAdded(card);
  supervisor::ReportCardRemoved(card);
  fuzz::Settle();
  return 0;
}
