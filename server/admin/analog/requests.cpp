// Reading and changing the analog cards' settings and gains.
#include <algorithm>

#include "proto/emd/inventory.h"
#include "server/admin/analog/analog.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr char kSourceUnit[] = "scm_iwu_cards.c";
constexpr uint8_t kEachSlotInTurn = 0xFF;
constexpr size_t kResetRequestLength = 4;
constexpr size_t kConfigAnswerLength = 115;

// A written value outside low..high is replaced.
struct Range {
  int low;
  int high;
  int if_below;
  int if_above;
};

// The values of a configuration block, in their order.
template <typename Visit>
void ForEachBlockValue(AbLineSettings& settings, Visit visit) {
  AbCardConfig& card = settings.card;
  AbChannelConfig& line = settings.channel;
  // clang-format off
  //                                            low   high  below  above
  visit(card.max_ring_frequency,          Range{  10,   400,   14,    65});
  visit(card.min_ring_frequency,          Range{  10,   400,   14,    14});
  visit(card.number_of_period,            Range{   1, 65535,    4,     4});
  visit(line.clip_type,                   Range{   0,     3,    1,     1});
  visit(card.fsk_clip_timeout,            Range{   0,  5000, 5000,  5000});
  visit(line.fsk_clip_seizure,            Range{   0,  1000,  200,   200});
  visit(line.fsk_clip_mark,               Range{   0,  1000,  150,   150});
  visit(line.dtmf_tx_pulse_time,          Range{   0,   127,  127,   127});
  visit(line.dtmf_tx_pause_time,          Range{   0,   127,  127,   127});
  visit(line.dtmf_tx_level_offset,        Range{ -20,     0,  -20,     0});
  visit(line.recall_loop_break_time,      Range{  10,  3000,   10,  3000});
  visit(line.ring_timeout,                Range{2000, 25000, 2000,  2000});
  visit(line.dial_tone_detect_timeout,    Range{  50,  8000,   50,  8000});
  visit(line.frequency_band,              Range{   0, 65535,    0,     0});
  visit(line.number_of_busy_tone_periods, Range{   1,   255,    1,   255});
  visit(line.gain_tx,                     Range{ -12,    12,    0,     0});
  visit(line.gain_rx,                     Range{ -12,    12,    0,     0});
  visit(line.ecan_on,                     Range{   0,     1,    1,     1});
  visit(line.nlp_on,                      Range{   0,     1,    1,     1});
  visit(line.nlp_mode,                    Range{   0,     3,    0,     0});
  visit(line.cpt_busy_low_freq,           Range{  70,  4000,  400,   500});
  visit(line.cpt_busy_high_freq,          Range{  70,  4000,   70,  4000});
  visit(line.cpt_busy_pulse_time,         Range{  48, 65500,   48, 65500});
  visit(line.cpt_busy_pause_time,         Range{  48, 65500,  350,   350});
  visit(line.cpt_dial_low_freq,           Range{  70,  4000,  425,   425});
  visit(line.cpt_dial_high_freq,          Range{  70,  4000,  425,   475});
  visit(line.cpt_dial_pulse_time,         Range{  48, 65500,  450,   450});
  visit(line.cpt_dial_pause_time,         Range{  48, 65500,  450,   450});
  visit(line.cpt_detect_tollerance,       Range{  48,   255,   48,   255});
  // clang-format on
}

// The cards that a request names. Where it names all, the first speaks for them in the answer.
struct Selection {
  explicit Selection(wire::Reader& in) : shelf(std::min(in.u8(), kMaxShelves)) {
    const uint8_t slot_byte = in.u8();
    slot = std::min(slot_byte, kSlotsPerShelf);
    each_slot_in_turn = slot_byte == kEachSlotInTurn;
    if (!in.empty()) in.skip(1);
  }

  AnalogLine first() const { return {std::max<uint8_t>(shelf, 1), std::max<uint8_t>(slot, 1), 0}; }

  uint8_t shelf;  // or kEvery
  uint8_t slot;   // or kEvery
  bool each_slot_in_turn;
};

void SendConfigBlock(const Signal& request, AnalogLine line, uint8_t slot_byte) {
  wire::Writer out;
  out.u8(line.shelf).u8(slot_byte).u8(0);
  AbLineSettings settings = AbSettingsOf(line);
  ForEachBlockValue(settings, [&](const auto& field, Range) { out.le16(field.value()); });
  out.fill(kConfigAnswerLength - out.size());
  SendScmEmdAnswer(request, CardConfigurationEvent, CARD_CONFIG_CFM, out.view());
}

void AnswerConfig(const Signal& request, const Selection& cards) {
  const AnalogLine first = cards.first();
  if (!cards.each_slot_in_turn) return SendConfigBlock(request, first, first.slot);
  for (uint8_t slot = 1; slot <= kSlotsPerShelf; ++slot)
    SendConfigBlock(request, {first.shelf, slot, 0}, kEachSlotInTurn);
}

bool WriteConfig(wire::Reader& in, const Selection& cards) {
  AbLineSettings settings = AbSettingsOf(cards.first());
  ForEachBlockValue(settings, [&](auto& field, Range range) {
    const int value = static_cast<decltype(field.value())>(in.le16());
    field = value < range.low ? range.if_below : value > range.high ? range.if_above : value;
  });
  if (in.ok()) ApplyAbConfig(cards.shelf, cards.slot, settings.channel, settings.card);
  return in.ok();
}

AbGains& GainsOf(uint8_t shelf, uint8_t slot) {
  return analog_tables().card_gains[IndexOf(shelf)][IndexOf(slot)];
}

void AnswerCardGains(const Signal& request, const Selection& cards) {
  const AnalogLine first = cards.first();
  const AbGains& gains = GainsOf(first.shelf, first.slot);
  SendScmEmdAnswer(request, GainSettingEvent, CARD_GAIN_CFM,
                   wire::Writer{}.u8(first.shelf).u8(first.slot).u8(kUnset).u8(gains.tx).u8(gains.rx).view());
}

bool WriteCardGains(wire::Reader& in, const Selection& cards) {
  const int8_t tx = ClampGain12(static_cast<int8_t>(in.u8()));
  const int8_t rx = ClampGain12(static_cast<int8_t>(in.u8()));
  if (!in.ok()) return false;
  const bool every_shelf = cards.shelf == kEvery;
  const int last_shelf = every_shelf ? GetActualNumberOfShelfs() : cards.shelf;
  for (uint8_t shelf = cards.first().shelf; shelf <= last_shelf; ++shelf) {
    for (uint8_t slot = 1; slot <= kSlotsPerShelf; ++slot) {
      if (!every_shelf && cards.slot != kEvery && cards.slot != slot) continue;
      GainsOf(shelf, slot) = {.tx = tx, .rx = rx};
      RefreshCardChannels(shelf, slot);
    }
  }
  ScheduleNvmWrite(kCardGainFile);
  return true;
}

// The answer to a read of one line, or an empty one when no analog card is in that slot.
template <typename Cfm>
SignalOf<Cfm> NewReadAnswer(const Signal& signal) {
  const auto* request = signal.As<AnalogReadReq>();
  if (!request || CardIn(request->line.shelf, request->line.slot).type != TL20) return SignalOf<Cfm>{{}};
  auto cfm = NewCfmResSignal<Cfm>(signal);
  cfm->line = request->line;
  return cfm;
}

}  // namespace

void HandleEmdIwuCardConfEvent(const Signal& signal, const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Selection cards{in};
  switch (request.sub_event) {
    case CARD_CONFIG_READ_REQ: break;
    case CARD_CONFIG_WRITE_REQ:
      if (!WriteConfig(in, cards)) LogMalformedEmd(request);
      break;
    case CARD_CONFIG_RESET_REQ:
      if (request.payload.size() == kResetRequestLength)
        ApplyAbConfig(cards.shelf, cards.slot, AbDefaults().channel, AbDefaults().card);
      break;
    default:
      return LogMessage(kLogWarning,
                        "IwuCardConfigurationEvent( EMD Signal) rec in %s (%s) with unknown subevent 0x%02x",
                        __func__, kSourceUnit, request.sub_event);
  }
  AnswerConfig(signal, cards);
}

void HandleEmdGainSettingEvent(const Signal& signal, const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Selection cards{in};
  const AbGains& system = analog_tables().system_gains;
  switch (request.sub_event) {
    case SYSTEM_GAIN_READ_REQ:
      return SendScmEmdAnswer(signal, GainSettingEvent, SYSTEM_GAIN_CFM,
                              wire::Writer{}.u8(system.tx).u8(system.rx).view());
    case CARD_GAIN_READ_REQ: return AnswerCardGains(signal, cards);
    case CARD_GAIN_WRITE_REQ:
      if (!WriteCardGains(in, cards)) LogMalformedEmd(request);
      return AnswerCardGains(signal, cards);
    case CARD_GAIN_RESET_REQ:
      ResetCardGains();
      return SendScmEmdAnswer(signal, GainSettingEvent, CARD_GAIN_RESET_CFM);
    default:
      LogMessage(kLogWarning, "GainSettingEvent( EMD Signal) rec in %s (%s) with unknown subevent 0x%02x",
                 __func__, kSourceUnit, request.sub_event);
  }
}

void AnswerCardGainRead(const Signal& signal) {
  auto cfm = NewReadAnswer<CardGainReadCfm>(signal);
  if (!cfm) return;
  cfm->gains = GainsOf(cfm->line.shelf, cfm->line.slot);
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId);
}

void AnswerAbChannelRead(const Signal& signal) {
  auto cfm = NewReadAnswer<AbChannelReadCfm>(signal);
  if (!cfm) return;
  cfm->channel = AbSettingsOf(cfm->line).channel;
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId);
}

}  // namespace admin
