// The tables of the analog lines' settings, their defaults, and the look-ups of call control.
#include <algorithm>

#include "server/admin/analog/analog.h"
#include "server/admin/scm/scm.h"
#include "server/db/db.h"

namespace admin {
namespace {

constexpr auto kDialToneTimeoutOfNoLine = 2s;
constexpr auto kRingTimeoutOfNoLine = 10s;

AbLineSettings SetAbDefaults() {
  // clang-format off
  return {
      .channel = {
          .clip_type = kClipFskBellcore, .fsk_clip_seizure = 100, .fsk_clip_mark = 50,
          .dtmf_tx_pulse_time = 80, .dtmf_tx_pause_time = 80, .dtmf_tx_level_offset = -12,
          .recall_loop_break_time = 100, .ring_timeout = 10000, .dial_tone_detect_timeout = 1500,
          .frequency_band = 0, .number_of_busy_tone_periods = 4, .gain_tx = 0, .gain_rx = 0,
          .ecan_on = 1, .nlp_on = 0, .nlp_mode = 0,

          .cpt_busy_low_freq = 420, .cpt_busy_high_freq = 500, .cpt_busy_pulse_time = 200, .cpt_busy_pause_time = 200,
          .cpt_dial_low_freq = 425, .cpt_dial_high_freq = 475, .cpt_dial_pulse_time = 425, .cpt_dial_pause_time = 425,
          .cpt_detect_tollerance = 150,

          .len = 8, .power = -60, .delta_p = -10, .delta_q = 3, .gain_xi = 0, .gain_xo = 0, .gain_ri = 0,

          .c_pow_inc = 6, .c_pow_dec = 1,
          .c_bn_lev_x = -45, .c_bn_lev_r = -44, .c_bn_inc = 24, .c_bn_dec = 94, .c_bn_max = -47, .c_bn_adj = -3,
          .c_re_min_erll = 13, .c_re_est_erll = 9,
          .c_sd_lev_x = -58, .c_sd_lev_r = -55, .c_sd_lev_bn = 10, .c_sd_lev_re = 20, .c_sd_ot_dt = 128,
          .c_erl_lpf = 16, .c_erl_lps = 2048, .c_ct_lev_re = 18,
      },
      .card = {.max_ring_frequency = 65, .min_ring_frequency = 14, .number_of_period = 4, .fsk_clip_timeout = 2500},
      .extra = {.FSK_rx_gain = -14, .DTMF_rx_gain = -18},
  };
  // clang-format on
}

template <typename T>
void FillCards(PerCard<T>& table, const T& value) {
  for (auto& shelf : table) shelf.fill(value);
}

template <typename T>
void FillLines(PerLine<T>& table, const T& value) {
  std::array<T, kLinesPerAnalogCard> card;
  card.fill(value);
  FillCards(table, card);
}

const AbChannelConfig* ChannelOf(AnalogPortKey key) {
  const unsigned shelf_index = AnalogShelf(key) - 1U;
  const unsigned slot_index = AnalogCard(key) - 1U;
  if (shelf_index >= kMaxShelves || slot_index >= kSlotsPerShelf || AnalogPort(key) >= kLinesPerAnalogCard)
    return nullptr;
  return &analog_tables().channels[shelf_index][slot_index][AnalogPort(key)];
}

const AbChannelConfig* ChannelOf(const Pmid& handset) {
  return ChannelOf(db_get_AnalogPort_PPID(DleiToPpid(handset)));
}

}  // namespace

AnalogTables& analog_tables() {
  static AnalogTables tables;
  return tables;
}

const AbLineSettings& AbDefaults() {
  static const AbLineSettings defaults = SetAbDefaults();
  return defaults;
}

AbLineSettings AbSettingsOf(AnalogLine line) {
  const AnalogTables& tables = analog_tables();
  const unsigned shelf = IndexOf(line.shelf);
  const unsigned slot = IndexOf(line.slot);
  const unsigned channel = line.channel % kLinesPerAnalogCard;
  return {tables.channels[shelf][slot][channel], tables.cards[shelf][slot],
          tables.extras[shelf][slot][channel]};
}

void ResetAbChannelsAndCards() {
  FillLines(analog_tables().channels, AbDefaults().channel);
  FillCards(analog_tables().cards, AbDefaults().card);
}

void ResetAbExtra() { FillLines(analog_tables().extras, AbDefaults().extra); }

AbLineSettings GetAbSystemSettings() { return AbSettingsOf({.shelf = 1, .slot = 1, .channel = 0}); }

void SetAbSystemSettings(const AbLineSettings& settings) {
  FillLines(analog_tables().channels, settings.channel);
  FillCards(analog_tables().cards, settings.card);
  FillLines(analog_tables().extras, settings.extra);
}

void ApplyAbConfig(uint8_t shelf, uint8_t slot, const AbChannelConfig& channel, const AbCardConfig& card) {
  for (uint8_t each_shelf = 1; each_shelf <= kMaxShelves; ++each_shelf) {
    for (uint8_t each_slot = 1; each_slot <= kSlotsPerShelf; ++each_slot) {
      if (shelf != kEvery && (each_shelf != shelf || (slot != kEvery && each_slot != slot))) continue;
      analog_tables().cards[each_shelf - 1][each_slot - 1] = card;
      analog_tables().channels[each_shelf - 1][each_slot - 1].fill(channel);
      RefreshCardChannels(each_shelf, each_slot);
    }
  }
  ScheduleNvmWrite(kChannelFile);
  ScheduleNvmWrite(kCardFile);
}

void ResetAbConfigToDefaults() { ApplyAbConfig(kEvery, kEvery, AbDefaults().channel, AbDefaults().card); }

}  // namespace admin

uint8_t GetAbChannelClipType(AnalogPortKey line) {
  const AbChannelConfig* channel = admin::ChannelOf(line);
  const bool known = channel && channel->clip_type >= kClipFskBellcore && channel->clip_type <= kClipFskV23;
  return known ? channel->clip_type.value() : kNoClipType;
}

std::chrono::milliseconds GetAbChannelDialToneDetectTimeout(const Pmid& handset) {
  const AbChannelConfig* channel = admin::ChannelOf(handset);
  return channel ? channel->dial_tone_detect_timeout.value() * 1ms : admin::kDialToneTimeoutOfNoLine;
}

std::chrono::milliseconds GetAbChannelRingTimeout(const Pmid& handset) {
  const AbChannelConfig* channel = admin::ChannelOf(handset);
  return channel ? channel->ring_timeout.value() * 1ms : admin::kRingTimeoutOfNoLine;
}

int8_t ClampGain12(int8_t gain) { return std::clamp<int8_t>(gain, -12, 12); }
