/* analed: the analog card's line LEDs, its power LED and the bus timing of its voice chips. A line
 * LED is set in both shadows and both registers are written from them; a bit set in both blinks. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

/* Keeps the wanted state of the card's LEDs in two 16-bit shadows and copies both to the FPGA
   after a change, without reading the registers back. Direct settings act on the LED of a line's
   group of four; automatic ones first count which lines still need that LED. The same register
   window also holds the bus timing of the voice chips, written to each chip in turn. No lock is
   taken here, so calls that change one card's shadows must not overlap. */
#define LED_ON 0x00
#define LED_BLINK 0x02
#define VIN_TIMING(chip) (0x04 + 2 * (chip))

/* Bits 12 and 13 of both shadows are the power LED's. Below them, bits 0 to 7 hold a pair for each
   of the four line groups and bits 8 to 11 one second LED for each group. */
#define POWER_BITS 0x3000
#define POWER_BLINKING 0x1000
#define POWER_STEADY 0x2000
#define TIMING_INITIAL 0x0f0f
#define TIMING_FINAL 0x0505
#define LINES_PER_GROUP 4
#define SECOND_LED 8
#define TL20_SUB_DEVICES 10

enum { KIND_GROUP = 0, KIND_SECOND = 1, KIND_POWER = 2, KIND_ALL_OFF = 3 };

static void write_leds(struct analed *led)
{
	qbp_iowrite16be(led->on, led->kd->base + LED_ON);
	qbp_iowrite16be(led->blink, led->kd->base + LED_BLINK);
}

static void set_group_led(struct analed *led, int group, int value)
{
	const u16 first = BIT(2 * group), second = BIT(2 * group + 1);

	switch (value) {
	case 0:
		/* The blink bits may stay set, since a LED blinks when its bit is set in both shadows. */
		led->on &= ~(first | second);
		break;
	case 1:
		led->on |= first;
		led->blink &= ~(first | second);
		break;
	case 2:
		led->on |= first;
		led->blink |= first;
		break;
	default:
		led->on |= second;
		break;
	}
}

static void set_second_led(struct analed *led, int group, int value)
{
	const u16 bit = BIT(SECOND_LED + group);

	if (value == 0) {
		led->on &= ~bit;
	} else if (value == 1) {
		led->on |= bit;
		led->blink &= ~bit;
	} else {
		led->on |= bit;
		led->blink |= bit;
	}
}

void analed_set(struct analed *led, int line, int kind, int value)
{
	const int group = line / LINES_PER_GROUP;

	switch (kind) {
	case KIND_GROUP:
		set_group_led(led, group, value);
		break;
	case KIND_SECOND:
		set_second_led(led, group, value);
		break;
	case KIND_POWER:
		if (value == 0)
			led->on &= ~POWER_BITS;
		break;
	case KIND_ALL_OFF:
		/* The mask keeps the power LED as it is while it clears the line LEDs in both shadows. */
		led->on &= POWER_BITS;
		led->blink &= POWER_BITS;
		break;
	default:
		pr_err("%s wrong type = %d", __func__, kind);
		break;
	}
	write_leds(led);
}
EXPORT_SYMBOL(analed_set);

void analed_set_auto(struct analed *led, int line, int kind, int value)
{
	const u16 group_lines = 0xf << (LINES_PER_GROUP * (line / LINES_PER_GROUP));

	/* The active array has entries for these two kinds alone, so the others must leave before it
	   is indexed. */
	if (kind != KIND_GROUP && kind != KIND_SECOND) {
		analed_set(led, line, kind, value);
		return;
	}
	/* A second LED counts a line as active when it blinks, value 2; a group LED does so for any
	   value but 0. */
	if (kind == KIND_SECOND ? value == 2 : value != 0) {
		led->active[kind] |= BIT(line);
		analed_set(led, line, kind, value);
		return;
	}
	led->active[kind] &= ~BIT(line);
	if (!(led->active[kind] & group_lines))
		analed_set(led, line, kind, kind == KIND_SECOND ? 1 : 0);
}
EXPORT_SYMBOL(analed_set_auto);

void ana_cpower_led_set(struct analed *led, int event)
{
	if (event < ANA_POWER_BLINK || event > ANA_POWER_OFF) {
		pr_err("Error in %s ana_cpower_led_event =%i not in range\n", __func__, event);
		return;
	}
	/* Both power bits are cleared first, so each event starts from dark and ANA_POWER_OFF needs no
	   more than this. */
	led->on &= ~POWER_BITS;
	switch (event) {
	case ANA_POWER_BLINK:
		led->on |= POWER_BLINKING;
		led->blink |= POWER_BLINKING;
		break;
	case ANA_POWER_ON:
		led->on |= POWER_STEADY;
		led->blink &= ~POWER_STEADY;
		break;
	case ANA_POWER_BOTH:
		led->on |= POWER_BITS;
		led->blink &= ~POWER_BITS;
		break;
	default:
		break;
	}
	write_leds(led);
}
EXPORT_SYMBOL(ana_cpower_led_set);

/* The voice chips of the card: four on the 16-line card, whose header lists ten sub-devices, two on
 * the 8-line card. */
static int chip_count(struct analed *led)
{
	const struct qbp_device *card = to_qbp_device(led->kd->dev.parent);

	return card->n_sub_dev == TL20_SUB_DEVICES ? 4 : 2;
}

static void write_timing(struct analed *led, u16 value)
{
	/* Each chip has its own timing register, two bytes apart: offsets 0x04 to 0x0a for four chips,
	   0x04 and 0x06 for two. */
	for (int chip = 0; chip < chip_count(led); chip++)
		qbp_iowrite16be(value, led->kd->base + VIN_TIMING(chip));
}

/* Despite its prefix, this writes to the LED block's window and so needs the analed record, not
   the anacsr one. */
void anacsr_timing_initial(struct analed *led)
{
	write_timing(led, TIMING_INITIAL);
}
EXPORT_SYMBOL(anacsr_timing_initial);

void anacsr_timing_final(struct analed *led)
{
	write_timing(led, TIMING_FINAL);
}
EXPORT_SYMBOL(anacsr_timing_final);

static int analed_probe(struct device *dev)
{
	struct analed *led;

	pr_notice("exec: %s.\n", __func__);
	led = analog_block_probe(dev, sizeof(*led));
	if (IS_ERR(led))
		return PTR_ERR(led);
	/* The record starts zero-filled, so this turns all LEDs off, power included, whatever the
	   registers held before. */
	write_leds(led);
	return 0;
}

static int analed_remove(struct device *dev)
{
	pr_notice("exec: %s.\n", __func__);
	analog_block_remove(dev);
	return 0;
}

static const struct qbp_device_id analed_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_LED, "analed16" },
	{},
};

static struct qbp_driver analed_driver = {
	.version = "0.01",
	.id_table = analed_ids,
	.driver = { .name = "analed16", .probe = analed_probe, .remove = analed_remove },
};

static int __init analed_init(void)
{
	int err;

	pr_notice("exec: %s.\n", __func__);
	err = qbp_register_driver(&analed_driver);
	if (!err)
		pr_notice("exec: %s done.\n", __func__);
	return err;
}

static void __exit analed_exit(void)
{
	pr_notice("exec: %s.\n", __func__);
	qbp_unregister_driver(&analed_driver);
}

module_init(analed_init);
module_exit(analed_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The LEDs and voice-chip timing of the analog line card");
