// The ports of the RFP line cards: which are switched off, and what kind of base station is on one.
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "proto/rfp_models.h"
#include "proto/signal/rfp_management.h"
#include "server/admin/scm/scm.h"
#include "server/core/identity.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"

namespace {

constexpr int kPortsPerConnector = 4;
constexpr int kPortsPerShelf = kSlotsPerShelf * kPortsPerRfpCard;
constexpr int kChannelsPerPort = 4;

std::string EnableKey(RfpNo rfp) {
  return Format("wn04.shelf%d.card%d.port%s.enable", rfp / kPortsPerShelf + 1,
                rfp % kPortsPerShelf / kPortsPerRfpCard + 1, LineRfpConnector(rfp).c_str());
}

}  // namespace

void admin::DisableSwitchedOffPorts(uint8_t shelf, uint8_t slot) {
  const RfpNo first = IndexOf(shelf) * kPortsPerShelf + IndexOf(slot) * kPortsPerRfpCard;
  for (RfpNo rfp = first; rfp < first + kPortsPerRfpCard; ++rfp) {
    if (ConfigGetBool(EnableKey(rfp), true)) continue;
    auto request = NewSignal<RfpDisableReq>();
    request->rfp = rfp;
    SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
    GetLineRfpTable()[rfp].state = kRfpDisabledByUser;
    TracePrint(2, " ", "RFP port %d/%03Xh (shelf %d, card %d, connector %s) is disabled \n", rfp, rfp, shelf,
               slot, LineRfpConnector(rfp).c_str());
  }
}

std::string LineRfpConnector(RfpNo rfp) {
  return Format("%c%d", 'A' + rfp % kPortsPerRfpCard / kPortsPerConnector, rfp % kPortsPerConnector + 1);
}

void SetLineRfpPortEnable(RfpNo rfp, uint8_t enable) {
  if (rfp >= kWiredRfpCount || enable > 1) return;
  ConfigSetBool(EnableKey(rfp), enable);
  LineRfpState& state = GetLineRfpTable()[rfp].state;
  if (!enable) {
    state = kRfpDisabledByUser;
  } else if (state == kRfpDisabledByUser) {
    state = kRfpDown;
  }
}

uint8_t GetLineRfpState(RfpNo rfp) { return rfp < kWiredRfpCount ? GetLineRfpTable()[rfp].state : kRfpDown; }

bool IsLineRfpSpecialModel(RfpNo rfp) {
  return rfp < kWiredRfpCount && GetLineRfpTable()[rfp].part_number.starts_with(kSpecialRfpModelPartNumber);
}

int GetRfpGeneration(RfpNo rfp) {
  if (GetLineRfpState(rfp) != kRfpUp) return 0;
  for (const RfpModel& model : RfpModelTable) {
    if (GetLineRfpTable()[rfp].model_name == model.name) return model.generation;
  }
  return kOldestRfpGeneration;
}

int GetRfpChannelCount(RfpNo rfp) {
  if (rfp >= kWiredRfpCount && rfp < kRfpCount) return GetIpRfpChannelCount();
  return IsRfpPaired(rfp) ? 2 * kChannelsPerPort : kChannelsPerPort;
}
