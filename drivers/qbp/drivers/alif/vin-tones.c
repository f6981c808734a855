/* The signalling of a VIN chip's lines: dialling out with the DTMF generator, the DTMF and
 * caller-ID receivers, and the call-progress tone detector that hears dial and busy tone. */
#include "drivers/qbp/drivers/alif/vinchip.h"

#define CMD_CTRL 0x0600
#define READ_CTRL 0x8600
#define CID_PACKET 0x9400
#define CID_ODD_LENGTH 0x2000
#define CID_MORE 0x8000
#define CPT_WORDS 22
/* Sizes the codes array in vin_dtmf_send_pending and caps each command there, so the two stay in
   step. */
#define DTMF_BATCH 10
/* Shares the return value with a count of digits, which is at most DTMF_BATCH, so the two cannot
   collide. */
#define WAITING 0xFFFF

enum { CODE_PAUSE = 31, CODE_RECALL = 82, CODE_WAIT_DIAL_TONE = 119, CODE_NONE = 255 };

static const char digits[] = "0123456789*#ABCD";

static void send1(struct vin_chip *chip, int channel, u16 cmd2, u16 word)
{
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, cmd2, 1, &word);
}

/* The mask keeps any u16 inside the 16 digits: 11 gives '#', and so does 27. */
char vin_convert_dtmf_digit(u16 code)
{
	return digits[code & 15];
}
EXPORT_SYMBOL(vin_convert_dtmf_digit);

/* The inverse of the digits table for 0 to 15. Every character yields exactly one code, so an
   entry's count equals the number of characters. */
static u16 code_of(u8 character)
{
	if (character >= '0' && character <= '9')
		return character - '0';
	if (character >= 'A' && character <= 'D')
		return character - 'A' + 12;
	if (character >= 'a' && character <= 'd')
		return character - 'a' + 12;
	switch (character) {
	case '*':
		return 10;
	case '#':
		return 11;
	case 'S':
		return 16;
	case 's':
		return 17;
	case 'T':
		return 18;
	case 'P':
	case 'p':
		return CODE_PAUSE;
	case 'R':
		return CODE_RECALL;
	default:
		return CODE_NONE;
	}
}

/* Both modes queue a code for each character; the second is the line prefix, sent before the
 * server releases the rest of the number. */
int vin_dtmf_send_enqueue(struct vin_channel *ch, const u8 *characters, int count, int mode)
{
	struct vin_dtmf_entry *entry;

	if (count <= 0)
		return 0;
	/* Atomic because the event thread gets here with the card's spinlock held. The zeroed memory
	   also starts index at the first code. */
	entry = kzalloc(sizeof(*entry) + count * sizeof(u16), GFP_ATOMIC);
	if (!entry) {
		pr_err("%s: Could not alloc lid=%i ndigit=%i\n", __func__, ch->lid, count);
		return -ENOMEM;
	}
	entry->count = count;
	for (int i = 0; i < count; i++)
		entry->codes[i] = code_of(characters[i]);
	list_add_tail(&entry->link, &ch->dtmf_queue);
	return 0;
}
EXPORT_SYMBOL(vin_dtmf_send_enqueue);

bool vin_dtmf_digit_queue_empty(struct list_head *queue)
{
	return list_empty(queue);
}
EXPORT_SYMBOL(vin_dtmf_digit_queue_empty);

void vin_dtmf_queue_init(struct vin_channel *ch)
{
	INIT_LIST_HEAD(&ch->dtmf_queue);
	/* A stopped timer tells element_done that the next element has not begun. */
	ch->dtmf_timer.running = false;
}
EXPORT_SYMBOL(vin_dtmf_queue_init);

/* The queue must not be empty, for list_first_entry would then make an entry out of the list head
   itself. */
static void drop_head(struct vin_channel *ch)
{
	struct vin_dtmf_entry *head =
		list_first_entry(&ch->dtmf_queue, struct vin_dtmf_entry, link);

	list_del(&head->link);
	kfree(head);
}

/* A record that has never been set up has no queue yet. Only once the card's interrupt and thread
 * have stopped, so nothing else walks it. */
void vin_dtmf_queue_free(struct vin_channel *ch)
{
	struct vin_dtmf_entry *entry, *following;

	if (!ch->dtmf_queue.next)
		return;
	list_for_each_entry_safe(entry, following, &ch->dtmf_queue, link)
		kfree(entry);
	INIT_LIST_HEAD(&ch->dtmf_queue);
}

/* Only notes a deadline. Nothing fires when it passes; it is noticed when a later pass asks
   timer_due. */
static void timer_start(struct vin_timer *timer, unsigned int ms)
{
	timer->running = true;
	timer->due = jiffies + msecs_to_jiffies(ms);
}

static bool timer_due(const struct vin_timer *timer)
{
	return time_after_eq(jiffies, timer->due);
}

static bool is_element(u16 code)
{
	return code == CODE_RECALL || code == CODE_WAIT_DIAL_TONE || code == CODE_PAUSE;
}

/* A recall, a wait for dial tone or a pause at the current code: false while it lasts. */
static bool element_done(struct vin_chip *chip, struct vin_channel *ch, u16 code)
{
	const struct ab_channel_config *c = &ch->config;
	struct vin_timer *timer = &ch->dtmf_timer;

	/* The running flag marks an element as begun, so the first call starts it and returns false
	   even for a zero time. The acknowledgement deadline uses the same timer and must be stopped
	   before an element is reached. */
	if (!timer->running) {
		if (code == CODE_RECALL) {
			timer_start(timer, c->recall_loop_break_time);
			/* Goes on hook for the break; the call that finds the time over goes off hook again. */
			vin_hook_state_set(chip, ch->channel, 1);
		} else if (code == CODE_WAIT_DIAL_TONE) {
			/* The longest wait. tone_heard moves the deadline to now when the tone comes sooner. */
			timer_start(timer, c->cpt_detect_tollerance);
			vin_cpt_set_ctrl(chip, ch->channel, 0, 1);
		} else {
			/* A pause code lasts ten times the gap between digits: a dtmf_tx_pause_time of 80
			   gives 800 ms. */
			timer_start(timer, (c->dtmf_tx_pause_time * 10) & 0xfffe);
		}
		return false;
	}
	if (!timer_due(timer))
		return false;
	timer->running = false;
	if (code == CODE_RECALL)
		vin_hook_state_set(chip, ch->channel, 0);
	return true;
}

/* Works on the head entry only and returns the digits sent, 0, or WAITING. With the codes 5, 31, 6
   the first call sends 5, the next starts the pause and returns WAITING, and the first call after
   its end sends 6 and frees the entry. An entry that ends in an element is freed with 0 returned,
   though others may follow it. */
u16 vin_dtmf_send_pending(struct vin_chip *chip, struct vin_channel *ch, int most)
{
	struct vin_dtmf_entry *entry;
	u16 codes[DTMF_BATCH];
	int n = 0;

	if (list_empty(&ch->dtmf_queue))
		return 0;
	entry = list_first_entry(&ch->dtmf_queue, struct vin_dtmf_entry, link);
	while (entry->index < entry->count && is_element(entry->codes[entry->index])) {
		if (!element_done(chip, ch, entry->codes[entry->index]))
			return WAITING;
		entry->index++;
	}
	most = min(most, DTMF_BATCH);
	/* Stops before an element, so the digits ahead of it are sent and acknowledged before its time
	   starts. */
	while (n < most && entry->index < entry->count && !is_element(entry->codes[entry->index]))
		codes[n++] = entry->codes[entry->index++];
	if (n)
		vin_cmd_send_array(chip, NULL, CMD_CTRL | ch->channel, 0xCB00, n, codes);
	/* The entry goes once its last code is handed over, not once it is acknowledged. */
	if (entry->index >= entry->count)
		drop_head(ch);
	return n;
}
EXPORT_SYMBOL(vin_dtmf_send_pending);

/* After n digits the generator's acknowledgement is due within three times their length. */
static void expect_ack(struct vin_channel *ch, u16 n)
{
	const struct ab_channel_config *c = &ch->config;

	/* With pulse and pause of 70 ms, ten digits get 3 * 140 * 10 = 4200 ms. */
	timer_start(&ch->dtmf_timer, 3 * (c->dtmf_tx_pulse_time + c->dtmf_tx_pause_time) * n);
}

/* Sends the next digits and takes the state that follows. */
static u16 send_next(struct vin_chip *chip, struct vin_channel *ch)
{
	const u16 n = vin_dtmf_send_pending(chip, ch, DTMF_BATCH);

	/* Nothing is left to send, so the mute set when the transmitter left idle is lifted. */
	if (n == 0) {
		vin_dtmf_generator_mute_dtmf(chip, ch->channel, false);
		ch->dtmf_tx_state = VIN_DTMF_TX_IDLE;
		chip->dtmf_tx_completions++;
	} else if (n == WAITING) {
		ch->dtmf_tx_state = VIN_DTMF_TX_WAITING;
	} else {
		expect_ack(ch, n);
		ch->dtmf_tx_state = VIN_DTMF_TX_SENDING;
	}
	return n;
}

/* No acknowledgement came: the entry that was under way is given up, and those behind it go on.
 * An entry that was sent whole has left the queue already. */
static u16 missed_ack(struct vin_chip *chip, struct vin_channel *ch)
{
	ch->dtmf_timer.running = false;
	chip->dtmf_missing_acks++;
	/* An index above 0 marks an entry partly sent; a head still at 0 is the next one, untouched,
	   and must stay. */
	if (!list_empty(&ch->dtmf_queue) &&
	    list_first_entry(&ch->dtmf_queue, struct vin_dtmf_entry, link)->index > 0)
		drop_head(ch);
	return send_next(chip, ch);
}

/* Reads the channel's flags but leaves them set; the callers clear them after the call. Digits
   queued while it is sending or waiting need no event of their own, for the queue is looked at
   again after each acknowledgement or element. */
u16 vin_dtmf_tx_sm(struct vin_chip *chip, struct vin_channel *ch)
{
	const u16 flags = ch->dtmf_tx_flags;
	u16 n;

	if (!(flags &
	      (VIN_DTMF_NEW_DIGITS | VIN_DTMF_GEN_EVENT | VIN_DTMF_GEN_ACK | VIN_DTMF_POLL)))
		return 0;
	switch (ch->dtmf_tx_state) {
	case VIN_DTMF_TX_IDLE:
		if (!(flags & VIN_DTMF_NEW_DIGITS))
			return 0;
		vin_dtmf_generator_mute_dtmf(chip, ch->channel, true);
		return send_next(chip, ch);
	case VIN_DTMF_TX_SENDING:
		/* Tested before the deadline, so an acknowledgement that arrives together with a late poll
		   still counts. */
		if (flags & VIN_DTMF_GEN_ACK) {
			ch->dtmf_timer.running = false;
			return send_next(chip, ch);
		}
		if ((flags & VIN_DTMF_POLL) && ch->dtmf_timer.running && timer_due(&ch->dtmf_timer))
			return missed_ack(chip, ch);
		return 0;
	case VIN_DTMF_TX_WAITING:
		if (!(flags & VIN_DTMF_POLL))
			return 0;
		n = vin_dtmf_send_pending(chip, ch, DTMF_BATCH);
		if (n == WAITING)
			return n;
		/* element_done has stopped the timer by now, so it is free to time the acknowledgement. */
		if (n) {
			expect_ack(ch, n);
			ch->dtmf_tx_state = VIN_DTMF_TX_SENDING;
			return n;
		}
		/* The element was the last code of its entry. This starts the entry behind it, or goes
		   idle if there is none. */
		return send_next(chip, ch);
	default:
		pr_err("Unknown vin_dtmf_tx state %d\n", ch->dtmf_tx_state);
		return 0;
	}
}
EXPORT_SYMBOL(vin_dtmf_tx_sm);

bool vin_dtmf_waits_in_element(const struct vin_channel *ch)
{
	return ch->dtmf_tx_state == VIN_DTMF_TX_WAITING;
}
EXPORT_SYMBOL(vin_dtmf_waits_in_element);

void vin_dtmf_generator_activate(struct vin_chip *chip, int channel)
{
	send1(chip, channel, 0x4300, 0x8E10 | channel);
}

void vin_dtmf_generator_release(struct vin_chip *chip, int channel)
{
	send1(chip, channel, 0x4300, 0x0E10 | channel);
}

/* Unmuting writes the same word as vin_dtmf_generator_activate. */
void vin_dtmf_generator_mute_dtmf(struct vin_chip *chip, int channel, bool mute)
{
	send1(chip, channel, 0x4300, (mute ? 0x8E20 : 0x8E10) | channel);
}

void vin_dtmf_set_gen_coef(struct vin_chip *chip, int channel)
{
	const struct ab_channel_config *c = &chip->channels[channel].config;
	/* Pulse and pause are doubled into the high and low byte: 80 and 80 give 0xA0A0. Each fits its
	   byte up to 127. */
	const u16 words[3] = { c->dtmf_tx_level_offset,
			       ((c->dtmf_tx_pulse_time << 9) | (c->dtmf_tx_pause_time * 2)) &
				       0xffff,
			       0 };

	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xCA00, 3, words);
}

void vin_dtmf_disable(struct vin_chip *chip, int channel)
{
	send1(chip, channel, 0x4400, channel);
}

void set_dtmf_receiver_coefficients(struct vin_chip *chip, int channel)
{
	const u16 words[2] = { 0xE21C, chip->channels[channel].rx.dtmf_rx_gain };

	/* The gain is in place before the next command turns the receiver on. */
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xCC00, 2, words);
	send1(chip, channel, 0x4400, 0x8010 | channel);
}

void vin_cid_disable(struct vin_chip *chip, int channel)
{
	send1(chip, channel, 0x4B00, channel & 15);
}

void vin_cid_set_receiver_coef(struct vin_chip *chip, int channel)
{
	const struct ab_channel_config *c = &chip->channels[channel].config;
	const u16 words[3] = { 0x0147, c->fsk_clip_seizure, c->fsk_clip_mark };

	/* Bit 15 is clear here, as in vin_cid_disable, while the coefficients change; the last command
	   sets it again. On channel 2 that is 0x9002, or 0x8002 for clip type 3. */
	send1(chip, channel, 0x4B00, 0x1000 | channel);
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xC700, 3, words);
	send1(chip, channel, 0x4B00, (0x8000 | channel) + (c->clip_type != 3 ? 0x1000 : 0));
}

void vin_cpt_set_detector_coef(struct vin_chip *chip, int channel)
{
	/* Starting values. cpt_coefficients_answer later replaces words 0, 1, 9 and 11 and the high
	   byte of word 17, whose low byte keeps the number of busy tone periods. */
	const u16 words[CPT_WORDS] = {
		0x7703, 0x7703, 0,
		0,	0x0168, 0x000C,
		0,	0,	0x2020,
		0x01A9, 0x1401, 0x01A9,
		0x6000, 0,	0,
		0,	0,	0x8000 | chip->channels[channel].config.number_of_busy_tone_periods,
		0x000C, 0x0148, 0x000C,
		0x8020,
	};

	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xD000, CPT_WORDS, words);
}

void vin_cpt_release(struct vin_chip *chip, int channel)
{
	send1(chip, channel, 0x4900, 0x0C80 | channel);
}

void vin_cpt_activate(struct vin_chip *chip, int channel, bool dial_tone)
{
	send1(chip, channel, 0x4900, (0x8880 | channel) + (dial_tone ? 0x0400 : 0));
}

/* The coefficients read back get the frequencies and times of the tone to hear. */
static void cpt_coefficients_answer(struct vin_chip *chip, const u16 *answer)
{
	const int channel = answer[0] & 3;
	const struct vin_channel *ch = &chip->channels[channel];
	const struct ab_channel_config *c = &ch->config;
	/* Taken when the answer arrives, not when the read was asked for, so the latest
	   vin_cpt_set_ctrl decides. */
	const bool busy = ch->cpt_a == 1;
	u16 words[CPT_WORDS];

	vin_cpt_release(chip, channel);
	/* Skips the two header words. Starting from what the chip holds keeps the words not set below. */
	memcpy(words, answer + 2, sizeof(words));
	words[0] = busy ? c->cpt_busy_low_freq : c->cpt_dial_low_freq;
	words[1] = busy ? c->cpt_busy_high_freq : c->cpt_dial_high_freq;
	words[9] = busy ? c->cpt_busy_pulse_time : c->cpt_dial_pulse_time;
	words[11] = busy ? c->cpt_busy_pause_time : c->cpt_dial_pause_time;
	/* With a tolerance of 50, 0x8002 becomes 0x3202. */
	words[17] = (words[17] & 0x00ff) | (c->cpt_detect_tollerance << 8);
	vin_cmd_send_array(chip, NULL, CMD_CTRL | channel, 0xD000, CPT_WORDS, words);
	if (ch->cpt_b != 1)
		vin_cpt_release(chip, channel);
	else
		vin_cpt_activate(chip, channel, !busy);
}

/* Returns before the detector has changed: the choice is stored, and the answer to this read
   applies it. */
void vin_cpt_set_ctrl(struct vin_chip *chip, int channel, u8 a, u8 b)
{
	chip->channels[channel].cpt_a = a;
	chip->channels[channel].cpt_b = b;
	vin_cmd_send(chip, cpt_coefficients_answer, READ_CTRL | channel, 0xD000 | CPT_WORDS);
}
EXPORT_SYMBOL(vin_cpt_set_ctrl);

bool vin_cpt_detected(u16 word)
{
	return word & BIT(7);
}
EXPORT_SYMBOL(vin_cpt_detected);

void vin_cid_prepare_next(struct vin_channel *ch)
{
	ch->cid_length = 0;
	ch->cid_complete = 0;
	ch->cid_overflow = 0;
}
EXPORT_SYMBOL(vin_cid_prepare_next);

/* A packet of the caller-ID receiver: a status word, then the data bytes, two to a word. */
static void cid_packet(struct vin_chip *chip, const u16 *answer)
{
	struct vin_channel *ch = &chip->channels[answer[0] & 3];
	/* Counts the status word's two bytes too: 5 words with the odd mark are 9 bytes, 7 of them
	   data. */
	const u16 n = 2 * (answer[1] & 0xff) - (answer[1] & CID_ODD_LENGTH ? 1 : 0);
	/* The room left is compared with a count that includes the status bytes, so at most 198 data
	   bytes are ever stored. */
	const u16 k = min_t(u32, n, VIN_CID_MAX - ch->cid_length);

	if (k > 2) {
		for (int i = 0; i < k - 2; i++) {
			/* Data starts behind two header words and the status word, high byte first: bytes 0
			   and 1 come from answer[3], byte 2 from answer[4]. */
			const u16 word = answer[3 + i / 2];

			ch->cid.data[ch->cid_length + i] = i % 2 ? word & 0xff : word >> 8;
		}
		ch->cid_length += k - 2;
	}
	if (n > k)
		ch->cid_overflow = 1;
	if (!(answer[2] & CID_MORE))
		ch->cid_complete = 1;
	/* Registers itself again for the next packet, as vin_cid_receiver_add did for the first. */
	vin_pkg_add_action(chip, cid_packet, CID_PACKET, 0);
}

void vin_cid_receiver_add(struct vin_chip *chip)
{
	vin_pkg_add_action(chip, cid_packet, CID_PACKET, 0);
}
EXPORT_SYMBOL(vin_cid_receiver_add);
