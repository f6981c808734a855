// The EMD requests that ask what the system is made of.
#include <algorithm>

#include "lib/platform/attribute.h"
#include "proto/emd/inventory.h"
#include "server/admin/scm/scm.h"
#include "server/build_settings.h"
#include "server/core/trace.h"

namespace admin {
namespace {

// The slots that a smaller chassis does not have, by GetCpuCardKind.
struct MissingSlots {
  uint8_t kind;
  int first;
  int last;
};
constexpr MissingSlots kMissingSlots[] = {{2, 2, 7}, {3, 1, 5}, {4, 4, 8}};

struct Route {
  ProcessId process;
  SubEvent sub_event;
};
constexpr Route kToSystemOptions{SYSTEM_OPTION_PROCESS_ID, EMD_TO_SYSTEM_OPTION};
constexpr Route kToFileGenerator{FILE_GEN_PROCESS_ID, EMD_TO_FILE_GEN};

// Who serves the download that was asked for last.
Route download_route = kToFileGenerator;

Bytes SystemSoftware(uint8_t shelf_number) {
  const ShelfRecord& master = ShelfRecordOf(kMasterShelf);
  const ShelfRecord& shelf = ShelfRecordOf(shelf_number);
  if (shelf.software_pcs.view() != master.software_pcs.view()) {
    TracePrint(
        0, " ",
        "CPU cards in shelf 1 and %d have firmware with different PCS: \"%s\" & \"%s\" - please correct\n",
        shelf_number, master.software_pcs.str().c_str(), shelf.software_pcs.str().c_str());
  }
  const std::pair<uint16_t, std::string_view> texts[] = {
      {kHasSoftwarePartNumber, shelf.software_part_number.view()},
      {kHasSoftwarePcs, shelf.software_pcs.view()},
      {kHasSystemAri, master.ari.view()},
      {kHasShelfAri, shelf.ari.view()},
      {kHasBuildTime, shelf.build_time.view()},
  };
  uint16_t present = 0;
  for (const auto& [bit, text] : texts) present |= text.empty() ? 0 : bit;
  wire::Writer out;
  out.u8(shelf_number).le16(present).le16(0);
  for (const auto& [bit, text] : texts) out.text(text);
  return out.ToBytes();
}

Bytes ProductionTimes(uint8_t shelf_number) {
  const ShelfRecord& shelf = ShelfRecordOf(shelf_number);
  wire::Writer out;
  out.u8(shelf_number).text(shelf.backplane_production_time.view()).text("");
  out.text(shelf.cpu_production_time.view()).text("");
  for (int slot = 1; slot <= kSlotsPerShelf; ++slot)
    out.text(CardIn(shelf_number, slot).production_time.view());
  return out.ToBytes();
}

Bytes SerialNumbers(uint8_t shelf_number) {
  const ShelfRecord& shelf = ShelfRecordOf(shelf_number);
  wire::Writer out;
  out.u8(shelf_number).text(shelf.backplane_serial.view()).text(shelf.factory_id.view());
  for (int slot = 1; slot <= kSlotsPerShelf; ++slot) {
    const CardRecord& card = CardIn(shelf_number, slot);
    out.text(card.type == EMPTY ? "" : card.serial.view());
  }
  return out.ToBytes();
}

std::string_view CardName(const CardRecord& card) {
  const bool full = card.variant == kFullCard;
  const bool small = card.variant == kSmallCard;
  switch (card.type) {
    case TL20: return full ? "TL20" : small ? "TL10" : "TL?";
    case WN04: return full ? "WN04" : small ? "WN01" : "WN?";
    case PV24: return "PV24";
    default: return "EMPTY";
  }
}

std::string_view CpuCardName(const ShelfRecord& shelf) {
  if (GetActualNumberOfShelfs() == 1 && platform::AttributeExists("/proc/nolink")) return "ZUZ AR solo";
  return shelf.software_part_number.view().starts_with(kSecondGenerationCpuPartNumber) ? "ZUZ AR link"
                                                                                       : "CPU link";
}

bool SlotIsMissing(uint8_t kind, int slot) {
  return std::any_of(std::begin(kMissingSlots), std::end(kMissingSlots), [&](const MissingSlots& missing) {
    return missing.kind == kind && slot >= missing.first && slot <= missing.last;
  });
}

Bytes HardwareOf(uint8_t shelf_number) {
  const ShelfRecord& shelf = ShelfRecordOf(shelf_number);
  const uint8_t kind = GetCpuCardKind(IndexOf(shelf_number));
  wire::Writer out;
  out.u8(shelf_number).u8(GetActualNumberOfShelfs()).u8(kind);
  out.text(shelf.backplane_pcs.view()).text(shelf.cpu_pcs.view());
  for (int slot = 1; slot <= kSlotsPerShelf; ++slot) {
    const CardRecord& card = CardIn(shelf_number, slot);
    if (card.type == EMPTY && SlotIsMissing(kind, slot)) {
      out.text("Unavailable").text("impossible");
    } else {
      out.text(CardName(card)).text(card.pcs.view());
    }
  }
  return out.text(CpuCardName(shelf)).ToBytes();
}

}  // namespace

void HandleEmdSysOptionEvent(const Signal& signal, const EmdMessage& request) {
  const auto answer = [&](const Bytes& payload) {
    SendScmEmdAnswer(signal, SystemOptionsEvent, request.sub_event + 1, payload);
  };
  const auto answer_for_each_shelf = [&](Bytes (*describe)(uint8_t)) {
    for (int shelf = 1; shelf <= GetActualNumberOfShelfs(); ++shelf) answer(describe(shelf));
  };
  const uint8_t asked_shelf = wire::Reader{request.payload}.u8();

  switch (request.sub_event) {
    case SYSTEM_SOFTWARE_REQ: return answer_for_each_shelf(SystemSoftware);
    case HARDWARE_CONFIG_REQ: return answer_for_each_shelf(HardwareOf);
    case PRODUCTION_TIME_REQ: return answer(ProductionTimes(asked_shelf));
    case SERIAL_NUMBERS_REQ: return answer(SerialNumbers(asked_shelf));
    case FILE_DOWNLOAD_REQ:
      download_route = request.payload.size() == 1 ? kToSystemOptions : kToFileGenerator;
      [[fallthrough]];
    case FILE_DATA_RES:
      return SendSignal(signal.Clone(), download_route.process, APP_EMD_PRIMITIVE, download_route.sub_event);
    default:
      LogMessage(kLogWarning, "Sys option event( EMD Signal) rec in %s (%s) with unknown subevent 0x%02x",
                 __func__, "scm.c", request.sub_event);
  }
}

}  // namespace admin
