/* mrhost: the driver "mr" of the media-resource cards on the backplane. It has the card's FPGA
 * loaded, claims the card's window, and offers the card's UART, power LED, CPU reset and PLL
 * counters. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/mrhost/mrhost.h"

/* Brings a media-resource card into service and takes it out again while files may still be open
   on it. Probe loads the FPGA, maps its window, starts the UART, resets the card's CPU and then
   enters the card in a table by slot, where open finds it. The card's record is reference-counted:
   the bus holds one reference and each open file another, so the record can outlive the hardware.
   Remove therefore hides the card, marks it gone and stops the UART before it unmaps the window,
   and drops its reference last. */
#define FIRMWARE_NAME "jtag_bp_voip.rbf"

#define MR_CONTROL 0x0000
#define MR_LED 0x0002
#define MR_PLL_OUT_OF_LOCK 0x0006
#define MR_PLL_PROLONG 0x0008
#define MR_PLL_SHORT 0x000A

#define CONTROL_CPU_RUNNING 0x0010
/* The complement of CONTROL_CPU_RUNNING: during the reset pulse the CPU's bit is 0 and the other
   15 are 1. */
#define CONTROL_RESET 0xFFEF
#define RESET_PULSE_US 10

/* Indexed by event, so events 0, 1 and 2 write the codes 3, 4 and 5. */
static const u16 power_led_codes[] = { 3, 4, 5 };

/* The register's value, or the error of a read that the backplane never ended. */
static int read_register(struct mr_card *card, u32 offset)
{
	return qbp_ioread16be(card->base + offset);
}

static void write_register(struct mr_card *card, u32 offset, u16 value)
{
	qbp_iowrite16be(value, card->base + offset);
}

void control_init(struct mr_card *card)
{
	pr_info("%s - slot: %d\n", __func__, card->slot);
	control_led_set(card, 0);
}

void control_led_set(struct mr_card *card, int event)
{
	int led;

	if (event != 0) {
		pr_err("Error in %s - event: %i not in range\n", __func__, event);
		return;
	}
	led = read_register(card, MR_LED);
	if (led >= 0)
		write_register(card, MR_LED, led);
}

/* The code replaces all bits of the control register but the CPU's, which a register that could not
 * be read leaves alone. */
void control_cpower_led_set(struct mr_card *card, int event)
{
	int control;

	if (event < 0 || event >= ARRAY_SIZE(power_led_codes)) {
		pr_err("Error in %s -  event: %i not in range\n", __func__, event);
		return;
	}
	control = read_register(card, MR_CONTROL);
	/* With 0x0013 in the register, event 1 keeps 0x0010 and writes 0x0014. */
	if (control >= 0)
		write_register(card, MR_CONTROL,
			       (control & CONTROL_CPU_RUNNING) | power_led_codes[event]);
}

/* The pulse restores the register as it was, so it is not given when that cannot be read. */
int control_reset_cpu(struct mr_card *card)
{
	const int old = read_register(card, MR_CONTROL);

	/* Errors are negative and register values run from 0 to 0xffff, so the sign tells them apart. */
	if (old < 0)
		return old;
	write_register(card, MR_CONTROL, CONTROL_RESET);
	udelay(RESET_PULSE_US);
	/* Writing back the whole old value also brings back the power LED's code, which the pulse
	   overwrote. A CPU bit that was clear before stays clear. */
	write_register(card, MR_CONTROL, old);
	return 0;
}

void control_exit(struct mr_card *card)
{
}

void MR_DBG(u32 flags, const char *format, ...)
{
	va_list arguments;

	/* Bit 0 of the flags alone decides whether the message is printed. */
	if (!(flags & 1))
		return;
	va_start(arguments, format);
	vprintk(format, arguments);
	va_end(arguments);
}
EXPORT_SYMBOL(MR_DBG);

/* Prints 16 bytes to a row, each row led by its decimal offset: 18 bytes give the rows 0000 and
   0016. A length of 0 gives the title line alone. */
void DumpData(const char *title, const u8 *bytes, int length)
{
	printk(KERN_DEBUG "%s length = %d", title, length);
	for (int i = 0; i < length; i++) {
		if (i % 16 == 0)
			pr_cont("\n%04d:", i);
		pr_cont(" 0x%02X", bytes[i]);
	}
	pr_cont("\n");
}

static struct mr_card *card_of(struct device *dev)
{
	return dev_get_drvdata(dev);
}

static ssize_t mr_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static const u32 counters[] = { MR_PLL_OUT_OF_LOCK, MR_PLL_PROLONG, MR_PLL_SHORT };
	struct mr_card *card = card_of(dev);
	int pll[ARRAY_SIZE(counters)];

	for (size_t i = 0; i < ARRAY_SIZE(counters); i++) {
		pll[i] = read_register(card, counters[i]);
		/* All counters are read before any text is made, so a failed read returns its error
		   instead of a partial line. */
		if (pll[i] < 0)
			return pll[i];
	}
	return sysfs_emit(buf, "PLL: outoflock=%d prolong=%d short=%d\n", pll[0], pll[1], pll[2]);
}
static DEVICE_ATTR(mr_stats, 0444, mr_stats_show, NULL);

static ssize_t mr_cpu_reset_store(struct device *dev, struct device_attribute *attr,
				  const char *buf, size_t count)
{
	struct mr_card *card = card_of(dev);
	int err;

	pr_debug("%s - reset media resource card slot: %d\n", __func__, card->slot);
	err = control_reset_cpu(card);
	/* The written text is ignored: any write resets the CPU. Returning the full count tells the
	   writer that all was taken, so it does not write the rest and cause a second reset. */
	return err ? err : count;
}
static DEVICE_ATTR(mr_cpu_reset, 0200, NULL, mr_cpu_reset_store);

/* The table holds no reference of its own. An entry is valid because mr_remove clears it under the
   lock before it drops the bus's reference. */
static struct mr_card *cards[QBP_SLOTS]; /* for open */
static DEFINE_MUTEX(cards_lock);

/* Frees the memory alone, for mr_remove has already released the window and the UART by the time
   the last reference goes. */
static void free_card(struct kref *references)
{
	kfree(container_of(references, struct mr_card, references));
}

static void publish(unsigned int slot, struct mr_card *card)
{
	mutex_lock(&cards_lock);
	/* A slot beyond the table is passed over silently; such a card works but mr_card_get never
	   finds it. */
	if (slot < QBP_SLOTS)
		cards[slot] = card;
	mutex_unlock(&cards_lock);
}

struct mr_card *mr_card_get(unsigned int slot)
{
	struct mr_card *card = NULL;

	mutex_lock(&cards_lock);
	if (slot < QBP_SLOTS)
		card = cards[slot];
	/* The reference is taken while the lock is held, so the card cannot be withdrawn and freed
	   between the lookup and the count. */
	if (card)
		kref_get(&card->references);
	mutex_unlock(&cards_lock);
	return card;
}

void mr_card_put(struct mr_card *card)
{
	kref_put(&card->references, free_card);
}

/* The system's firmware agent programs the card's FPGA when its image is asked for. */
static int load_fpga(struct device *dev)
{
	const struct firmware *image;
	const int err = request_firmware(&image, FIRMWARE_NAME, dev);

	if (err) {
		pr_err("request_firmware failed\n");
		return err;
	}
	/* The image's bytes are not used here; a successful request is what matters, so it is released
	   at once. */
	release_firmware(image);
	return 0;
}

static void create_file(struct device *dev, const struct device_attribute *attr)
{
	if (device_create_file(dev, attr))
		pr_err("sysfs_create_file failed\n");
}

static int mr_probe(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct mr_card *card;
	int err;

	pr_notice("exec: %s\n", __func__);
	/* Loading comes before the window is claimed and mapped, so no register is touched on a card
	   whose FPGA could not be loaded. */
	err = load_fpga(dev);
	if (err)
		return err;
	card = kzalloc(sizeof(*card), GFP_KERNEL);
	if (!card) {
		pr_err("Memory exhausted\n");
		return -ENOMEM;
	}
	if (qbp_request_resources(kd)) {
		pr_err("Memory region busy\n");
		kfree(card);
		return -EBUSY;
	}
	if (qbp_map_io_resources(kd)) {
		pr_err("Unable to map registers\n");
		qbp_release_resources(kd);
		kfree(card);
		return -EIO;
	}
	/* The count starts at 1, the bus's reference, which mr_remove drops. The failures above come
	   before this and free the record directly. */
	kref_init(&card->references);
	card->kd = kd;
	card->base = kd->base;
	card->slot = kd->slot;
	/* The sysfs files find the card through the driver data, so it is set, with the base address,
	   before they are created. */
	dev_set_drvdata(dev, card);
	create_file(dev, &dev_attr_mr_cpu_reset);
	create_file(dev, &dev_attr_mr_stats);

	control_init(card);
	control_cpower_led_set(card, 0);
	err = tl16c750_init(card);
	/* A UART failure is logged but does not fail the probe: the LED, the CPU reset and the
	   counters stay usable. */
	if (err)
		pr_err("%s - the UART of slot %d is not served: %d\n", __func__, card->slot, err);
	control_cpower_led_set(card, 1);
	if (control_reset_cpu(card))
		pr_err("%s - the CPU of slot %d was not reset\n", __func__, card->slot);
	/* Published last, so that an open cannot get a card that is still being set up. */
	publish(card->slot, card);
	return 0;
}

static int mr_remove(struct device *dev)
{
	struct mr_card *card = card_of(dev);
	/* Kept in a local variable, since card->kd is cleared below while the device is still needed
	   for unmapping. */
	struct qbp_device *kd = card->kd;

	pr_notice("exec: %s\n", __func__);
	/* From here no new open can get the card; files already open keep their references. */
	publish(card->slot, NULL);
	device_remove_file(dev, &dev_attr_mr_cpu_reset);
	device_remove_file(dev, &dev_attr_mr_stats);
	/* Files that stay open fail from now on; the FIFOs go once no reader or writer is at
	 * them. */
	card->kd = NULL;
	/* Sleeping readers and writers are woken after kd is cleared, so that they can see the card is
	   gone. One that slept with the lock held would otherwise block the down() below. */
	wake_up_interruptible(&card->uart.RxFifoWq);
	wake_up_interruptible(&card->uart.TxFifoWq);
	down(&card->uart.lock);
	tl16c750_exit(card);
	/* Released even though the UART is gone, because a file still open may be waiting for it; the
	   record that holds the semaphore lives until the last reference is dropped. */
	up(&card->uart.lock);
	control_exit(card);
	/* The window is unmapped after tl16c750_exit, so that the UART's shutdown can still reach its
	   registers. */
	qbp_unmap_io_resources(kd);
	qbp_release_resources(kd);
	mr_card_put(card);
	return 0;
}

static const struct qbp_device_id mr_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_MEDIA_CARD, 0, "mediaresource" },
	{},
};

static struct qbp_driver mr_driver = {
	.version = "0.01",
	.id_table = mr_ids,
	.driver = { .name = "mr", .probe = mr_probe, .remove = mr_remove },
};

static int __init mr_init(void)
{
	pr_notice("exec: %s\n", __func__);
	return qbp_register_driver(&mr_driver);
}

static void __exit mr_exit(void)
{
	pr_notice("exec: %s\n", __func__);
	qbp_unregister_driver(&mr_driver);
}

module_init(mr_init);
module_exit(mr_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The media-resource cards on the backplane");
