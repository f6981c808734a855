// Tells an analog card how to run its lines.
#include "server/admin/analog/analog.h"
#include "server/admin/analog/chip_codes.h"
#include "server/admin/scm/scm.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace admin {
namespace {

// The card's interface process needs this long to open its device.
constexpr auto kSetupDelay = 500ms;

// One line speaks for the card in the trace.
constexpr uint8_t kTracedChannel = 1;

PerCard<Timer> setup_timers;

// Gains add up in eight bits.
int8_t LimitedGain(int sum) { return ClampGain12(static_cast<int8_t>(sum)); }

struct VoiceGains {
  int8_t tx;
  int8_t rx;
};

VoiceGains VoiceGainsOf(AnalogLine line) {
  const AbGains& system = analog_tables().system_gains;
  const AbGains& card = analog_tables().card_gains[IndexOf(line.shelf)][IndexOf(line.slot)];
  const UserId user = db_get_UserId_by_AnalogPort(MakeAnalogPortKey(line.shelf, line.slot, line.channel));
  const VoiceGains own{db_get_tx_gain(user), db_get_rx_gain(user)};
  if (line.channel == kTracedChannel) {
    TracePrint(5, " ", "System tx gain %d, Card tx gain(shelf=%d, slot=%d) %d, User tx gain %d\n", system.tx,
               line.shelf, line.slot, card.tx, own.tx);
    TracePrint(5, " ", "System rx gain %d, Card rx gain(shelf=%d, slot=%d) %d, User rx gain %d\n", system.rx,
               line.shelf, line.slot, card.rx, own.rx);
  }
  return {LimitedGain(system.tx + card.tx + own.tx), LimitedGain(system.rx + card.rx + own.rx)};
}

}  // namespace

void SendAbChannelConfigFull(AnalogLine line) {
  if (CardIn(line.shelf, line.slot).type != TL20) return;
  const AbLineSettings stored = AbSettingsOf(line);
  const VoiceGains voice = VoiceGainsOf(line);
  const int8_t fsk_adjustment = LimitedGain(stored.channel.gain_tx);
  const int8_t dtmf_adjustment = LimitedGain(stored.channel.gain_rx);
  if (line.channel == kTracedChannel) {
    TracePrint(
        3, " ",
        "Shelf %d, Slot %d, AB card gains: voice TX: %d RX: %d; CLIP FSK: (%d) + %d dB, DTMF: (%d) + %d dB\n",
        line.shelf, line.slot, voice.tx, voice.rx, stored.extra.FSK_rx_gain.value(), fsk_adjustment,
        stored.extra.DTMF_rx_gain.value(), dtmf_adjustment);
  }

  auto request = ToCard(line.shelf, line.slot, NewSignal<AbChannelConfigReq>());
  request->line = line;
  AbLineSettings& sent = request->settings = {ToChipCodes(stored.channel), stored.card, stored.extra};
  sent.channel.gain_tx = GainCode(voice.rx);  // the chip's directions are the reverse of the user's
  sent.channel.gain_rx = GainCode(voice.tx);
  sent.extra.FSK_rx_gain = GainCode(stored.extra.FSK_rx_gain + fsk_adjustment);
  sent.extra.DTMF_rx_gain = GainCode(stored.extra.DTMF_rx_gain + dtmf_adjustment);
  SendSignal(std::move(request), QAP_IF_ADDANALOG_PROCESS_ID);
}

void RefreshCardChannels(uint8_t shelf, uint8_t slot) {
  for (uint8_t channel = 0; channel < kLinesPerAnalogCard; ++channel)
    SendAbChannelConfigFull({shelf, slot, channel});
}

void SendAllAbChannelConfigs(bool save) {
  for (uint8_t shelf = 1; shelf <= kMaxShelves; ++shelf) {
    for (uint8_t slot = 1; slot <= kSlotsPerShelf; ++slot) RefreshCardChannels(shelf, slot);
  }
  if (!save) return;
  for (const NvmFile file : {kChannelFile, kCardFile, kExtraFile}) ScheduleNvmWrite(file);
}

void ScheduleAnalogSetup(uint8_t shelf, uint8_t slot) {
  Timer& timer = setup_timers[IndexOf(shelf)][IndexOf(slot)];
  if (IsTimerRunning(timer)) return;
  timer = NewTimer(SCM_PROCESS_ID, kAnalogSetupTimer, MakeAnalogPortKey(shelf, slot, 0));
  StartTimer(timer, kSetupDelay);
}

void OnAnalogSetupTimer(const Signal& signal) {
  if (const auto* expiry = signal.As<TimerExpiry>())
    RefreshCardChannels(AnalogShelf(expiry->context), AnalogCard(expiry->context));
}

}  // namespace admin

void SendAbChannelConfig(uint8_t shelf, uint8_t slot, uint8_t channel) {
  admin::SendAbChannelConfigFull({shelf, slot, channel});
}
