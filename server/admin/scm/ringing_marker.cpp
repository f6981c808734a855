// Leaves a note for the service report when line D1 of an early analog card has seen ringing voltage.
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr std::string_view kFirstUnaffectedDay = "2011-10-01";

bool IsEarlyAnalogCard(const CardRecord& card) {
  const std::string_view made = card.production_time.view();
  const bool early =
      !made.starts_with('2') || made.substr(0, kFirstUnaffectedDay.size()) < kFirstUnaffectedDay;
  const std::string_view pcs = card.pcs.view();
  return card.type == TL20 && card.variant == kFullCard && early &&
         (pcs.starts_with("PCS05A_") || pcs.starts_with("PCS05C_"));
}

}  // namespace

void OnRingingLineD1(const Signal& signal) {
  const auto line = wire::Reader{wire::BytesOf(signal.header().Address)}.record<AnalogLine>();
  const CardRecord& card = CardIn(line.shelf, line.slot);
  if (!IsEarlyAnalogCard(card)) return;

  // The serial comes from the card's EEPROM and must not lead out of the folder.
  const std::string path =
      Format("bp_data/config/TL20CH_D1_%s_inc_call_seen", ReplaceAll(card.serial.view(), "/", "_").c_str());
  if (FileExists(path)) return;
  std::string identity = card.serial.str();
  if (card.production_time.view().starts_with("20")) identity += ", " + card.production_time.str();
  WriteFile(path,
            Format("Inc ringing voltage seen on line D1 on TL20 card (%s) in shelf %d card position %d\n",
                   identity.c_str(), line.shelf, line.slot));
}

}  // namespace admin
