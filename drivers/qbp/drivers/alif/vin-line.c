/* A VIN chip's lines: their defaults, the settings from user space, the hook and the line echo
 * canceller. */
#include "drivers/qbp/drivers/alif/vinchip.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

#define CMD_CTRL 0x0600
#define CMD_LINE 0x0100
#define READ_LINE 0x8100
#define LINE_WORD_HOOK 0x0100
#define LEC_ADAPTATION_STOPPED 0x0080
#define HOOK_REPORT_TICKS 38
#define RING_IRQ_SOURCES 0x300

static const struct ab_channel_config channel_defaults = {
	.clip_type = 1,
	.fsk_clip_seizure = 200,
	.fsk_clip_mark = 150,
	.dtmf_tx_pulse_time = 80,
	.dtmf_tx_pause_time = 80,
	.dtmf_tx_level_offset = 0x2020,
	.recall_loop_break_time = 100,
	.number_of_busy_tone_periods = 4,
	.gain_tx = 96,
	.gain_rx = 96,
	.ecan_on = 1,
	.cpt_busy_low_freq = 31165,
	.cpt_busy_high_freq = 30276,
	.cpt_busy_pulse_time = 350,
	.cpt_busy_pause_time = 350,
	.cpt_dial_low_freq = 31165,
	.cpt_dial_high_freq = 31165,
	.cpt_dial_pulse_time = 450,
	.cpt_dial_pause_time = 450,
	.cpt_detect_tollerance = 150,
	.lec_coeff = { .len = 8,
		       .power = 47,
		       .delta_p = 243,
		       .delta_q = 4,
		       .gain_xi = 96,
		       .gain_xo = 96,
		       .gain_ri = 96 },
	.lec_nlp_coeff = { .c_pow_inc = 21,
			   .c_pow_dec = 2,
			   .c_bn_lev_x = 69,
			   .c_bn_lev_r = 64,
			   .c_bn_inc = 12,
			   .c_bn_dec = 64,
			   .c_bn_max = 65,
			   .c_bn_adj = 128,
			   .c_re_min_erll = 17,
			   .c_re_est_erll = 6,
			   .c_sd_lev_x = 80,
			   .c_sd_lev_r = 80,
			   .c_sd_lev_bn = 13,
			   .c_sd_lev_re = 16,
			   .c_sd_ot_dt = 100,
			   .c_erl_lpf = 128,
			   .c_erl_lps = 8,
			   .c_ct_lev_re = 4 },
};

static const struct ab_card_config card_defaults = { 65, 14, 4, 2500 };

void vin_channel_defaults(struct vin_chip *chip)
{
	for (int i = 0; i < VIN_CHANNELS; i++) {
		struct vin_channel *ch = &chip->channels[i];

		vin_dtmf_queue_free(ch);
		memset(ch, 0, sizeof(*ch));
		ch->config = channel_defaults;
		ch->lid = chip->index * VIN_CHANNELS + i;
		ch->channel = i;
		ch->hook_state = 1;
		ch->line_state = VIN_LINE_IDLE;
		vin_dtmf_queue_init(ch);
		vin_cid_prepare_next(ch);
	}
	chip->card_config = card_defaults;
}

static void send1(struct vin_chip *chip, u16 cmd1, u16 cmd2, u16 word)
{
	vin_cmd_send_array(chip, NULL, cmd1, cmd2, 1, &word);
}

void vin_line_mode(struct vin_chip *chip, int channel)
{
	const struct vin_channel *ch = &chip->channels[channel];
	const u16 clip = ch->config.clip_type;
	const bool fsk = (clip == 1 || clip == 3) && ch->hook_state == 1;
	const u16 mode[4] = { (channel * 2 + 41) | 0x8000,
			      fsk ? (u16)(ch->rx.cid_rx_gain * 256 + 0x92) : 0x6092, 0, 0 };

	send1(chip, CMD_CTRL | channel, 0x2000, 0x8000);
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0x2100, 4, mode);
}

void vin_pcm_channel(struct vin_chip *chip, int channel)
{
	const struct vin_channel *ch = &chip->channels[channel];
	const u16 words[5] = {
		((channel << 8) & 0x0700) | 0xE080 | (((channel + 20) * 2) & 0x3e),
		(ch->lid & 0x7f) | ((ch->lid << 8) & 0x7f00),
		ch->config.gain_tx << 8 | (ch->config.gain_rx & 0xff),
		0,
		0,
	};

	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0x0100, 5, words);
}

static void lec_coefficients(struct vin_chip *chip, int channel)
{
	const struct ab_channel_config *c = &chip->channels[channel].config;
	const struct ab_lec_coeff *l = &c->lec_coeff;
	const u16 words[4] = { l->len << 8 | (l->power & 0xff),
			       l->delta_p << 8 | (l->delta_q & 0xff),
			       l->gain_xi << 8 | (l->gain_xo & 0xff), l->gain_ri & 0xff };

	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xC000, 4, words);
}

static void lec_nlp_coefficients(struct vin_chip *chip, int channel)
{
	const u16 *fields = (const u16 *)&chip->channels[channel].config.lec_nlp_coeff;
	u16 words[9];

	for (int i = 0; i < 9; i++)
		words[i] = fields[2 * i] << 8 | (fields[2 * i + 1] & 0xff);
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xC300, 9, words);
}

void lec_stop(struct vin_chip *chip, int channel)
{
	send1(chip, CMD_CTRL | channel, 0x2200, channel & 7);
}
EXPORT_SYMBOL(lec_stop);

/* With the adaptation running; the control word carries the mode bits either way. */
static void lec_start(struct vin_chip *chip, int channel, bool adapting)
{
	const struct ab_channel_config *c = &chip->channels[channel].config;
	u16 word = (channel & 7) | ((c->nlp_mode << 4) & 0x30);

	if (!adapting)
		word |= LEC_ADAPTATION_STOPPED;
	if (c->ecan_on)
		word |= 0x8000;
	if (c->nlp_on)
		word |= 0x0040;
	send1(chip, CMD_CTRL | channel, 0x2200, word);
}

void lec_start_stop_adoption(struct vin_chip *chip, int channel)
{
	lec_start(chip, channel, false);
}
EXPORT_SYMBOL(lec_start_stop_adoption);

void lec_start_start_adoption(struct vin_chip *chip, int channel)
{
	lec_coefficients(chip, channel);
	if (chip->channels[channel].config.nlp_on)
		lec_nlp_coefficients(chip, channel);
	lec_start(chip, channel, true);
}
EXPORT_SYMBOL(lec_start_start_adoption);

/* Stopped, coefficients, then on with the adaptation stopped until the line is seized. */
void vin_lec_setup(struct vin_chip *chip, int channel)
{
	lec_stop(chip, channel);
	lec_coefficients(chip, channel);
	if (chip->channels[channel].config.nlp_on)
		lec_nlp_coefficients(chip, channel);
	lec_start_stop_adoption(chip, channel);
}

/* The answer carries the line's operating word; it goes back with the hook state in bit 8. */
static void line_word_answer(struct vin_chip *chip, const u16 *answer)
{
	const int channel = answer[0] & 3;
	const struct vin_channel *ch = &chip->channels[channel];

	send1(chip, CMD_LINE | channel, 0x0600, ch->hook_state << 8 | (answer[2] & 0xfeff));
}

void vin_read_line_word(struct vin_chip *chip, int channel)
{
	vin_cmd_send(chip, line_word_answer, READ_LINE | channel, 0x0601);
}

void set_hook_status(struct vin_channel *ch, bool flag)
{
	ch->hook_report_pending = flag;
	if (flag)
		ch->hook_report_due = jiffies + HOOK_REPORT_TICKS;
}
EXPORT_SYMBOL(set_hook_status);

void vin_hook_state_set(struct vin_chip *chip, int channel, int state)
{
	struct vin_channel *ch = &chip->channels[channel];

	ch->hook_state = state != 0;
	vin_read_line_word(chip, channel);
	if (ch->hook_state) {
		vin_cpt_set_ctrl(chip, channel, 0, 0);
		ch->line_state = VIN_LINE_IDLE;
		lec_start_stop_adoption(chip, channel);
	} else {
		if (ch->line_state != VIN_LINE_RINGING_IN) {
			ch->line_state = VIN_LINE_WAIT_DIAL_TONE;
			vin_cpt_set_ctrl(chip, channel, 0, 1);
		} else {
			vin_cpt_set_ctrl(chip, channel, 1, 1);
		}
		lec_start_start_adoption(chip, channel);
	}
	vin_line_mode(chip, channel);
	set_hook_status(ch, true);
}
EXPORT_SYMBOL(vin_hook_state_set);

u16 vin_on_hook_get(struct vin_chip *chip)
{
	u16 bits = 0;

	for (int i = 0; i < VIN_CHANNELS; i++)
		bits |= chip->channels[i].hook_state == 1 ? BIT(i) : 0;
	return bits;
}
EXPORT_SYMBOL(vin_on_hook_get);

static void read_words(const u8 *data, u16 *words, int count)
{
	for (int i = 0; i < count; i++)
		words[i] = get_unaligned_be16(data + 2 * i);
}

#define CHANNEL_WORDS (sizeof(struct ab_channel_config) / 2)
#define CARD_WORDS (sizeof(struct ab_card_config) / 2)
#define RX_WORDS (sizeof(struct ab_rx_config) / 2)

static const char *const channel_field_names[] = {
	"clip_type",
	"fsk_clip_seizure",
	"fsk_clip_mark",
	"dtmf_tx_pulse_time",
	"dtmf_tx_pause_time",
	"dtmf_tx_level_offset",
	"recall_loop_break_time",
	"ring_timeout",
	"dial_tone_detect_timeout",
	"frequency_band",
	"number_of_busy_tone_periods",
	"gain_tx",
	"gain_rx",
	"ecan_on",
	"nlp_on",
	"nlp_mode",
	"cpt_busy_low_freq",
	"cpt_busy_high_freq",
	"cpt_busy_pulse_time",
	"cpt_busy_pause_time",
	"cpt_dial_low_freq",
	"cpt_dial_high_freq",
	"cpt_dial_pulse_time",
	NULL,
	"cpt_detect_tollerance",
	NULL,
	"lec_coeff.len",
	"lec_coeff.power",
	"lec_coeff.delta_p",
	"lec_coeff.delta_q",
	"lec_coeff.gain_xi",
	"lec_coeff.gain_xo",
	"lec_coeff.gain_ri",
	NULL,
	"lec_nlp_coeff.c_pow_inc",
	"lec_nlp_coeff.c_pow_dec",
	"lec_nlp_coeff.c_bn_lev_x",
	"lec_nlp_coeff.c_bn_lev_r",
	"lec_nlp_coeff.c_bn_inc",
	"lec_nlp_coeff.c_bn_dec",
	"lec_nlp_coeff.c_bn_max",
	"lec_nlp_coeff.c_bn_adj",
	"lec_nlp_coeff.c_re_min_erll",
	"lec_nlp_coeff.c_re_est_erll",
	"lec_nlp_coeff.c_sd_lev_x",
	"lec_nlp_coeff.c_sd_lev_r",
	"lec_nlp_coeff.c_sd_lev_bn",
	"lec_nlp_coeff.c_sd_lev_re",
	"lec_nlp_coeff.c_sd_ot_dt",
	"lec_nlp_coeff.c_erl_lpf",
	"lec_nlp_coeff.c_erl_lps",
	"lec_nlp_coeff.c_ct_lev_re",
};

static_assert(sizeof(channel_field_names) / sizeof(channel_field_names[0]) == CHANNEL_WORDS, "");
static_assert(2 * (CHANNEL_WORDS + CARD_WORDS + RX_WORDS) == VIN_SETTINGS_SIZE, "");

static void log_settings(const struct vin_channel *ch)
{
	const u16 *words = (const u16 *)&ch->config;

	pr_info("LID = %d\n", 0);
	for (size_t i = 0; i < CHANNEL_WORDS; i++) {
		if (channel_field_names[i])
			pr_info("c.%s = %d\n", channel_field_names[i], words[i]);
	}
}

static void set_up_ring_detectors(struct vin_chip *chip, struct analog_card_head *card)
{
	const struct ab_card_config *c = &chip->card_config;

	if (!card || !card->ring || !card->csr)
		return;
	anaring_detect_init(card->ring, c->min_ring_frequency, c->max_ring_frequency,
			    c->number_of_period, c->fsk_clip_timeout);
	pr_info("%s - unmask ring detect interrupt slot: %d\n", __func__, chip->kd->slot);
	card->fpga_mask |= RING_IRQ_SOURCES;
	anacsr_fpga_irq_sources(card->csr, card->fpga_mask);
}

void vin_setting_set(struct vin_chip *chip, int channel, int length, const u8 *data,
		     struct analog_card_head *card)
{
	struct vin_channel *ch = &chip->channels[channel];
	u16 clip;

	if (length != VIN_SETTINGS_SIZE) {
		pr_err("%s failed (l+j+k=%d len=%d lid=%d)\n", __func__, VIN_SETTINGS_SIZE, length,
		       ch->lid);
		return;
	}
	read_words(data, (u16 *)&ch->config, CHANNEL_WORDS);
	read_words(data + 2 * CHANNEL_WORDS, (u16 *)&chip->card_config, CARD_WORDS);
	read_words(data + 2 * (CHANNEL_WORDS + CARD_WORDS), (u16 *)&ch->rx, RX_WORDS);
	if (ch->lid == 0)
		log_settings(ch);
	vin_pcm_channel(chip, channel);
	vin_line_mode(chip, channel);
	vin_lec_setup(chip, channel);
	clip = ch->config.clip_type;
	if (clip == 1 || clip == 3) {
		vin_dtmf_disable(chip, channel);
		vin_cid_set_receiver_coef(chip, channel);
	} else if (clip == 2) {
		vin_cid_disable(chip, channel);
		set_dtmf_receiver_coefficients(chip, channel);
	}
	if (ch->lid == 0)
		set_up_ring_detectors(chip, card);
	vin_dtmf_generator_release(chip, channel);
	vin_dtmf_set_gen_coef(chip, channel);
	vin_dtmf_generator_activate(chip, channel);
}
EXPORT_SYMBOL(vin_setting_set);
