// The settings of the analog lines. They are stored in engineering units (ms, Hz, dB) and travel to a card in
// the same layouts, with gains, levels and frequencies turned into the voice chip's codes.
#pragma once

#include "lib/wire/fields.h"

enum ClipType : uint8_t { kClipNone = 0, kClipFskBellcore = 1, kClipDtmf = 2, kClipFskV23 = 3 };

struct AbChannelConfig {
  be16 clip_type;
  be16 fsk_clip_seizure;
  be16 fsk_clip_mark;
  be16 dtmf_tx_pulse_time;
  be16 dtmf_tx_pause_time;
  signed_be16 dtmf_tx_level_offset;
  be16 recall_loop_break_time;
  be16 ring_timeout;
  be16 dial_tone_detect_timeout;
  be16 frequency_band;
  be16 number_of_busy_tone_periods;
  signed_be16 gain_tx;  // stored: added to the FSK receive gain; sent: the voice gain from the line
  signed_be16 gain_rx;  // stored: added to the DTMF receive gain; sent: the voice gain to the line
  be16 ecan_on;
  be16 nlp_on;
  be16 nlp_mode;

  // Call-progress tone detection.
  be16 cpt_busy_low_freq;
  be16 cpt_busy_high_freq;
  be16 cpt_busy_pulse_time;
  be16 cpt_busy_pause_time;
  be16 cpt_dial_low_freq;
  be16 cpt_dial_high_freq;
  be16 cpt_dial_pulse_time;
  be16 cpt_dial_pause_time;
  be16 cpt_detect_tollerance;
  Spare<2> spare_25;

  // The line echo canceller.
  be16 len;
  signed_be16 power;
  signed_be16 delta_p;
  be16 delta_q;
  signed_be16 gain_xi;
  signed_be16 gain_xo;
  signed_be16 gain_ri;
  Spare<2> spare_33;

  // The non-linear processor.
  be16 c_pow_inc;
  be16 c_pow_dec;
  signed_be16 c_bn_lev_x;
  signed_be16 c_bn_lev_r;
  be16 c_bn_inc;
  be16 c_bn_dec;
  signed_be16 c_bn_max;
  signed_be16 c_bn_adj;
  signed_be16 c_re_min_erll;
  signed_be16 c_re_est_erll;
  signed_be16 c_sd_lev_x;
  signed_be16 c_sd_lev_r;
  signed_be16 c_sd_lev_bn;
  signed_be16 c_sd_lev_re;
  be16 c_sd_ot_dt;
  be16 c_erl_lpf;
  be16 c_erl_lps;
  signed_be16 c_ct_lev_re;
};
static_assert(sizeof(AbChannelConfig) == 104);

struct AbCardConfig {
  be16 max_ring_frequency;
  be16 min_ring_frequency;
  be16 number_of_period;
  be16 fsk_clip_timeout;
};
static_assert(sizeof(AbCardConfig) == 8);

struct AbExtraConfig {
  signed_be16 FSK_rx_gain;
  signed_be16 DTMF_rx_gain;
  Spare<40> spare;
};
static_assert(sizeof(AbExtraConfig) == 44);

// Of the system or of one card.
struct AbGains {
  int8_t tx;
  int8_t rx;
  Spare<2> spare;
};
static_assert(sizeof(AbGains) == 4);

// All that a card is told about one of its lines.
struct AbLineSettings {
  AbChannelConfig channel;
  AbCardConfig card;
  AbExtraConfig extra;
};
static_assert(sizeof(AbLineSettings) == 156);
