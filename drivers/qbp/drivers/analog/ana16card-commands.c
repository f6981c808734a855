/* ana16card: the commands that user space writes for a line, [N][line id][type][data], run in the
 * card's event thread. */
#include "drivers/qbp/drivers/analog/ana16card.h"

#define FIRST_REQ ALIF_OFF_HOOK_req
#define TEST_DIAL_TONE 1
#define TEST_BUSY_TONE 2

/* Lives only while one handler runs; data points into the caller's message buffer, so a handler
   must not keep it. */
struct command {
	struct analog_card *card;
	struct vin_chip *chip;
	struct vin_channel *ch;
	u8 n;
	const u8 *data;
	u8 length; /* of the data */
};

static void off_hook(const struct command *c)
{
	vin_hook_state_set(c->chip, c->ch->channel, 0);
}

static void on_hook(const struct command *c)
{
	vin_hook_state_set(c->chip, c->ch->channel, 1);
}

/* Both send commands raise the transmitter's event: the line prefix goes out as soon as the
 * rest of the number does. */
static void queue_digits(const struct command *c, int mode)
{
	if (vin_dtmf_send_enqueue(c->ch, c->data, c->length, mode))
		return;
	/* The flag names the channel and the event names the chip; chip_events needs both. It runs
	   after the commands in the same pass, so an idle transmitter starts at once. */
	c->ch->dtmf_tx_flags |= VIN_DTMF_NEW_DIGITS;
	analog_wake(c->card, &c->card->events.dtmf_send[c->chip->index]);
}

static void dtmf_send(const struct command *c)
{
	queue_digits(c, 0);
}

static void dtmf_send_wait(const struct command *c)
{
	queue_digits(c, 1);
}

static void settings(const struct command *c)
{
	vin_setting_set(c->chip, c->ch->channel, c->length, c->data, &c->card->head);
}

static void led_auto(const struct command *c)
{
	if (c->length >= 2)
		analed_set_auto(c->card->head.led, c->ch->lid, c->data[0], c->data[1]);
}

static void led(const struct command *c)
{
	if (c->length >= 2)
		analed_set(c->card->head.led, c->ch->lid, c->data[0], c->data[1]);
}

static void test_mode(const struct command *c)
{
	/* A message without data counts as mode 0. */
	const u8 mode = c->length ? c->data[0] : 0;

	switch (mode) {
	case TEST_DIAL_TONE:
		c->ch->test_mode = mode;
		vin_cpt_set_ctrl(c->chip, c->ch->channel, 0, 1);
		break;
	case TEST_BUSY_TONE:
		c->ch->test_mode = mode;
		vin_cpt_set_ctrl(c->chip, c->ch->channel, 1, 1);
		break;
	default:
		c->ch->test_mode = 0;
		break;
	}
}

/* Lets types 58 and 60 pass silently instead of being logged as unsupported. */
static void nothing(const struct command *c)
{
}

/* Indexed by type less FIRST_REQ. The closing NULL stretches the table to ALIF_LAST_req, so each
   type that passes the range checks has a slot; types not listed are NULL and refused. */
static void (*const handlers[])(const struct command *c) = {
	[ALIF_OFF_HOOK_req - FIRST_REQ] = off_hook,
	[ALIF_DTMF_SEND_req - FIRST_REQ] = dtmf_send,
	[ALIF_DTMF_SEND_WAIT_req - FIRST_REQ] = dtmf_send_wait,
	[ALIF_ON_HOOK_req - FIRST_REQ] = on_hook,
	[ALIF_SETTINGS_req - FIRST_REQ] = settings,
	[ALIF_LED_AUTO_req - FIRST_REQ] = led_auto,
	[ALIF_LED_req - FIRST_REQ] = led,
	[58 - FIRST_REQ] = nothing,
	[ALIF_TEST_MODE_req - FIRST_REQ] = test_mode,
	[60 - FIRST_REQ] = nothing,
	[ALIF_LAST_req - FIRST_REQ] = NULL,
};

void send_to_hard(struct analog_card *card, const u8 *message)
{
	/* Fields beyond the message's length read as 0 rather than as bytes left in the buffer from an
	   earlier message. */
	const u8 n = message[0], lid = n > 1 ? message[1] : 0, type = n > 2 ? message[2] : 0;
	struct command c;

	if (type > ALIF_LAST_req) {
		pr_info("request type outside supported range.\n");
		return;
	}
	if (type < FIRST_REQ || !handlers[type - FIRST_REQ]) {
		pr_info("request type unsupported.\n");
		return;
	}
	if (lid >= card->lines) {
		pr_info("Invalid lid type=%d\n", type);
		return;
	}
	c = (struct command){
		.card = card,
		.chip = card->chips[lid / VIN_CHANNELS],
		.ch = analog_channel(card, lid),
		.n = n,
		.data = message + 3,
		.length = n - 3,
	};
	handlers[type - FIRST_REQ](&c);
}
