/* mrled: the card's front LEDs, through the outside GPIO control module. A blinking LED goes dark
 * at each of the card's periodic interrupts and lights again 80 ticks later. */
#include "drivers/mr-card/mrled.h"

#include "drivers/board_support.h"

#define LEDS 4
#define COLOURS 4
#define DARK_TICKS 80
#define NODE_COMPATIBLE "fsl,mpc8315-led"

struct led_state {
	u32 colour;
	u8 blink;
	u8 phase; /* 1 while blinked dark */
};

/* GPIO bits of each LED's first and second colour */
static const u8 colour_bits[LEDS][2] = { { 18, 19 }, { 17, 31 }, { 30, 29 }, { 28, 27 } };

static struct led_state leds[LEDS];
static u32 masks[LEDS][COLOURS]; /* by colour; that of colour 0 darkens the LED */
static struct timer_list blink_timer;
static unsigned int led_irq;
static DEFINE_SPINLOCK(led_lock);

static void fill_masks(void)
{
	for (int led = 0; led < LEDS; led++) {
		const u32 first = BIT(colour_bits[led][0]), second = BIT(colour_bits[led][1]);

		masks[led][0] = first | second;
		masks[led][1] = first;
		masks[led][2] = second;
		masks[led][3] = first | second;
	}
}

void set_led(const u8 *record)
{
	const u32 led = get_unaligned_be32(record), colour = get_unaligned_be32(record + 4);
	const u32 blink = get_unaligned_be32(record + 8);
	unsigned long flags;

	if (led >= LEDS || colour >= COLOURS)
		return;
	spin_lock_irqsave(&led_lock, flags);
	unset_gpio_xx(masks[led][0], 0);
	if (colour != 0)
		set_gpio_xx(masks[led][colour]);
	leds[led] = (struct led_state){ .colour = colour, .blink = blink != 0 };
	spin_unlock_irqrestore(&led_lock, flags);
}
EXPORT_SYMBOL(set_led);

static void blink_step(void)
{
	unsigned long flags;
	bool went_dark = false;

	spin_lock_irqsave(&led_lock, flags);
	for (int led = 0; led < LEDS; led++) {
		struct led_state *state = &leds[led];

		if (!state->blink)
			continue;
		if (state->phase) {
			unset_gpio_xx(masks[led][0], 0);
			set_gpio_xx(masks[led][state->colour]);
			state->phase = 0;
		} else {
			unset_gpio_xx(masks[led][state->colour], 0);
			state->phase = 1;
			went_dark = true;
		}
	}
	spin_unlock_irqrestore(&led_lock, flags);
	if (went_dark)
		mod_timer(&blink_timer, jiffies + DARK_TICKS);
}

static void blink_timer_expired(struct timer_list *timer)
{
	blink_step();
}

static irqreturn_t irq_1s6_isr(int irq, void *data)
{
	blink_step();
	return IRQ_HANDLED;
}

static int __init mrled_init(void)
{
	struct device_node *node = of_find_compatible_node(NULL, NULL, NODE_COMPATIBLE);

	pr_notice("exec: %s\n", __func__);
	if (!node)
		return -ENODEV;
	memset(leds, 0, sizeof(leds));
	fill_masks();
	timer_setup(&blink_timer, blink_timer_expired, 0);
	led_irq = irq_of_parse_and_map(node, 0);
	of_node_put(node);
	if (!led_irq)
		return -EINVAL;
	if (request_irq(led_irq, irq_1s6_isr, 0, "irq_1s6_isr", NULL))
		return -EINVAL;
	unset_gpio_xx(masks[0][0] | masks[1][0] | masks[2][0] | masks[3][0], 0);
	return 0;
}

static void __exit mrled_exit(void)
{
	pr_notice("exec: %s\n", __func__);
	free_irq(led_irq, NULL);
	del_timer_sync(&blink_timer);
}

module_init(mrled_init);
module_exit(mrled_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The front LEDs of the media-resource card");
