/* A VIN voice chip of the analog line card, reached through two data registers of its window: short
 * commands for its interrupt and status registers, and mailbox commands, queued here per box,
 * written into the chip's inbox as room allows and answered through its outbox. */
#pragma once

#include "drivers/qbp/qbp.h"

#define VIN_CMD1_READ 0x8000
#define VIN_MAX_ANSWER 257 /* two header words and up to 255 data words */

struct vin_chip;
struct vin_msg;

/* Runs on the answer to a read, or on an unsolicited packet with its header. */
typedef void (*vin_action)(struct vin_chip *chip, const u16 *answer);

struct vin_msg {
	struct list_head link;
	vin_action action;
	u16 count; /* data words + 2 */
	/* CMD1, CMD2 with the data words, or the words that a read asks for, in its low byte, then
	 * the data */
	u16 words[];
};

struct vin_box {
	const char *name;
	u16 read_command; /* of its outbox */
	struct list_head send;
	struct list_head pending;
	u16 answer[VIN_MAX_ANSWER];
	u16 index;
	u16 expected;
};

#define VIN_CHANNELS 4
#define VIN_SETTINGS_SIZE 156
#define VIN_CID_MAX 200
#define VIN_CID_HEAD 3 /* length, line id and type of the message to user space */

/* Line states */
enum { VIN_LINE_IDLE = 0, VIN_LINE_WAIT_DIAL_TONE = 1, VIN_LINE_RINGING_IN = 2, VIN_LINE_TONE = 3 };

/* DTMF transmitter states and flags */
enum { VIN_DTMF_TX_IDLE = 0, VIN_DTMF_TX_SENDING = 1, VIN_DTMF_TX_WAITING = 2 };
#define VIN_DTMF_NEW_DIGITS BIT(0)
#define VIN_DTMF_GEN_EVENT BIT(1)
#define VIN_DTMF_GEN_ACK BIT(2)
#define VIN_DTMF_POLL BIT(3)

/* What user space sets for a line, as the settings message lays it out (big-endian there). */
struct ab_lec_coeff {
	u16 len, power, delta_p, delta_q, gain_xi, gain_xo, gain_ri;
};

struct ab_lec_nlp_coeff {
	u16 c_pow_inc, c_pow_dec, c_bn_lev_x, c_bn_lev_r, c_bn_inc, c_bn_dec, c_bn_max, c_bn_adj,
		c_re_min_erll, c_re_est_erll, c_sd_lev_x, c_sd_lev_r, c_sd_lev_bn, c_sd_lev_re,
		c_sd_ot_dt, c_erl_lpf, c_erl_lps, c_ct_lev_re;
};

struct ab_channel_config {
	u16 clip_type, fsk_clip_seizure, fsk_clip_mark, dtmf_tx_pulse_time, dtmf_tx_pause_time,
		dtmf_tx_level_offset, recall_loop_break_time, ring_timeout,
		dial_tone_detect_timeout, frequency_band, number_of_busy_tone_periods, gain_tx,
		gain_rx, ecan_on, nlp_on, nlp_mode, cpt_busy_low_freq, cpt_busy_high_freq,
		cpt_busy_pulse_time, cpt_busy_pause_time, cpt_dial_low_freq, cpt_dial_high_freq,
		cpt_dial_pulse_time, cpt_dial_pause_time, cpt_detect_tollerance, spare_25;
	struct ab_lec_coeff lec_coeff;
	u16 spare_33;
	struct ab_lec_nlp_coeff lec_nlp_coeff;
};

struct ab_card_config {
	u16 max_ring_frequency, min_ring_frequency, number_of_period, fsk_clip_timeout;
};

struct ab_rx_config {
	u16 cid_rx_gain, dtmf_rx_gain;
	u16 spare[20];
};

struct vin_dtmf_entry {
	struct list_head link;
	u16 index;
	u16 count;
	u16 codes[];
};

struct vin_timer {
	bool running;
	unsigned long due;
};

struct vin_channel {
	struct ab_channel_config config;
	struct ab_rx_config rx;
	struct list_head dtmf_queue;
	struct vin_timer dtmf_timer;
	u8 lid;
	u8 channel;
	u8 hook_state; /* 1 on hook */
	u8 cpt_a;      /* 0 dial tone, 1 busy tone */
	u8 cpt_b;      /* 1 detector on */
	u32 line_state;
	u8 test_mode;
	u8 dtmf_digit;
	/* A completed caller-ID sequence goes to user space as it lies, behind its head. */
	struct {
		u8 head[VIN_CID_HEAD];
		u8 data[VIN_CID_MAX];
	} __packed cid;
	u32 cid_length;
	u8 cid_complete;
	u8 cid_overflow;
	bool hook_report_pending;
	unsigned long hook_report_due;
	u8 hook_reported;
	bool tone_flag;
	bool digit_flag;
	u32 dtmf_tx_state;
	u16 dtmf_tx_flags;
	/* the last status words read */
	u16 srs1, isre1, isrs1, sre1;
};

struct vin_boot {
	u8 index;
	u8 count; /* 0: no list running */
	unsigned long due;
};

struct vin_chip {
	struct qbp_device *kd;
	struct vin_boot boot;
	u8 boot_flags;
	u64 chip_id;
	struct vin_channel channels[VIN_CHANNELS];
	u16 dram_crc;
	u16 pram_crc;
	u8 index; /* on the card */
	struct vin_box cbox;
	struct vin_box pbox;
	struct ab_card_config card_config;
	u32 rdyq_failures;
	u32 dtmf_missing_acks;
	u32 dtmf_tx_completions;
};

/* The boot, stepped by vin_poll: 1 while work is left. */
void vin_boot_register_tasks(struct vin_chip *chip);
int vin_poll(struct vin_chip *chip);
void vin_channel_defaults(struct vin_chip *chip);

/* Lines */
struct analog_card_head;
void vin_setting_set(struct vin_chip *chip, int channel, int length, const u8 *data,
		     struct analog_card_head *card);
void vin_hook_state_set(struct vin_chip *chip, int channel, int state);
void set_hook_status(struct vin_channel *ch, bool flag);
u16 vin_on_hook_get(struct vin_chip *chip);
void vin_line_mode(struct vin_chip *chip, int channel);
void vin_pcm_channel(struct vin_chip *chip, int channel);
void vin_lec_setup(struct vin_chip *chip, int channel);
void lec_stop(struct vin_chip *chip, int channel);
void lec_start_start_adoption(struct vin_chip *chip, int channel);
void lec_start_stop_adoption(struct vin_chip *chip, int channel);
void vin_read_line_word(struct vin_chip *chip, int channel);

/* Tones, DTMF and caller identity */
char vin_convert_dtmf_digit(u16 code);
int vin_dtmf_send_enqueue(struct vin_channel *ch, const u8 *characters, int count, int mode);
bool vin_dtmf_digit_queue_empty(struct list_head *queue);
void vin_dtmf_queue_init(struct vin_channel *ch);
void vin_dtmf_queue_free(struct vin_channel *ch);
u16 vin_dtmf_tx_sm(struct vin_chip *chip, struct vin_channel *ch);
u16 vin_dtmf_send_pending(struct vin_chip *chip, struct vin_channel *ch, int most);
bool vin_dtmf_waits_in_element(const struct vin_channel *ch);
void vin_dtmf_generator_activate(struct vin_chip *chip, int channel);
void vin_dtmf_generator_release(struct vin_chip *chip, int channel);
void vin_dtmf_generator_mute_dtmf(struct vin_chip *chip, int channel, bool mute);
void vin_dtmf_set_gen_coef(struct vin_chip *chip, int channel);
void vin_dtmf_disable(struct vin_chip *chip, int channel);
void set_dtmf_receiver_coefficients(struct vin_chip *chip, int channel);
void vin_cid_disable(struct vin_chip *chip, int channel);
void vin_cid_set_receiver_coef(struct vin_chip *chip, int channel);
void vin_cpt_set_detector_coef(struct vin_chip *chip, int channel);
void vin_cpt_release(struct vin_chip *chip, int channel);
void vin_cpt_activate(struct vin_chip *chip, int channel, bool dial_tone);
void vin_cpt_set_ctrl(struct vin_chip *chip, int channel, u8 a, u8 b);
bool vin_cpt_detected(u16 word);
void vin_cid_receiver_add(struct vin_chip *chip);
void vin_cid_prepare_next(struct vin_channel *ch);

void vin_mbox_inits(struct vin_chip *chip);
void vin_mbox_free(struct vin_chip *chip);
void vin_mbox_manager(struct vin_chip *chip);
bool vin_mbox_empty(struct vin_chip *chip);
bool vin_mbox_is_empty(struct vin_box *box);

int vin_cmd_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data);
int vin_cmd_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);
int vin_pkg_send_array(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2, int count,
		       const u16 *data);
int vin_pkg_send(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);
int vin_pkg_add_action(struct vin_chip *chip, vin_action action, u16 cmd1, u16 cmd2);

/* Short commands; `channel` is the chip's channel 0 to 3. */
u16 vin_read_sc(struct vin_chip *chip, u16 command, int channel, int count, u16 *words);
void vin_write_sc(struct vin_chip *chip, u16 command, int channel);
u16 vin_get_inbox_free(struct vin_chip *chip);
u16 vin_get_outbox_length(struct vin_chip *chip);
int vin_get_inbox_empty(struct vin_chip *chip);
int vin_get_dwl_rdy(struct vin_chip *chip);

void vin_dump_msg(const char *title, const u16 *words, int count);
