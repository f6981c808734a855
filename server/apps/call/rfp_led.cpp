// The LED of a wired base station flashes for as long as it carries a connection.
#include "lib/qsf/log.h"
#include "proto/signal/bif.h"
#include "server/apps/apps.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"

namespace {

constexpr uint8_t kChannelsPerPort = 4;

std::array<uint8_t, kWiredRfpCount> connections;

void SendRfpLedReq(RfpNo rfp, uint8_t state) {
  auto request = NewSignal<RfpLedReq>();
  request->rfp = rfp;
  request->state = state;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
}

void CountStart(RfpNo rfp) {
  if (connections[rfp] == kChannelsPerPort)
    return TracePrint(2, "r", rfp, "RFP %d/0x%03X RFP_LED_FLASH, but already 4\n", rfp, rfp);
  if (connections[rfp]++ == 0) SendRfpLedReq(rfp, RFP_LED_FLASH);
}

void CountEnd(RfpNo rfp) {
  if (connections[rfp] == 0)
    return TracePrint(2, "r", rfp, "RFP %d/0x%03X RFP_LED_STEADY, but already 0\n", rfp, rfp);
  if (--connections[rfp] == 0) SendRfpLedReq(rfp, RFP_LED_STEADY);
}

}  // namespace

void rfp_led_auto(RfpNo rfp, uint8_t channel, RfpConnectionChange change) {
  const RfpNo carrier = GetRfpNoForChannel(rfp, channel);
  if (carrier >= kWiredRfpCount)
    return LogMessage(kLogDebug, "%s invalid rfp number %d; \n", __func__, carrier);
  change == RfpConnectionChange::kStarted ? CountStart(carrier) : CountEnd(carrier);
}

uint8_t rfp_led_auto_count(RfpNo rfp) { return rfp < kWiredRfpCount ? connections[rfp] : 0; }
