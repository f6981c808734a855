/* anaring: the ring detectors of the analog card's lines, a bit for each line in the start and end
 * registers. The detector measures the ring frequency over a window of half or whole waves. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

/* Reports and acknowledges ring starts and ends for the analog lines and programs the detector
   that finds them. The card driver reads a start or end register, then acknowledges lines through
   a separate register, as reading does not do so here. Three variants of the block share these
   calls; the sub-device type picks the scale and flags when the detector is set up. Probe maps the
   block but programs nothing, so anaring_detect_init has to be called to set the limits. */
#define RING_START 0x00
#define RING_START_ACK 0x02
#define RING_END 0x04
#define RING_END_ACK 0x06
#define RING_WINDOW 0x08
#define RING_HALF_WAVE 0x0a
#define RING_TIMEOUT 0x0c

#define FULL_WAVE_SCALE 500
#define HALF_WAVE_SCALE 1000
#define HALF_WAVE_FLAG 0x200
#define CLIP_FLAG 0x300

/* The register's value, or the error of a read that the backplane never ended. */
static int read_register(struct anaring *ring, u32 offset)
{
	return qbp_ioread16be(ring->kd->base + offset);
}

static void write_register(struct anaring *ring, u32 offset, u16 value)
{
	qbp_iowrite16be(value, ring->kd->base + offset);
}

int anaring_start_get(struct anaring *ring)
{
	return read_register(ring, RING_START);
}
EXPORT_SYMBOL(anaring_start_get);

int anaring_end_get(struct anaring *ring)
{
	return read_register(ring, RING_END);
}
EXPORT_SYMBOL(anaring_end_get);

/* Each set bit acknowledges the line of that number, so the caller chooses which of the starts it
   has read are done with. */
void anaring_start_ack(struct anaring *ring, u16 bits)
{
	write_register(ring, RING_START_ACK, bits);
}
EXPORT_SYMBOL(anaring_start_ack);

void anaring_end_ack(struct anaring *ring, u16 bits)
{
	write_register(ring, RING_END_ACK, bits);
}
EXPORT_SYMBOL(anaring_end_ack);

/* The high byte comes from the highest frequency and the low byte from the lowest, as a period
   shrinks when the frequency grows. With scale 500, 20 and 50 give 25 and 10, so 0x0a19; with
   scale 1000 they give 0x1432. Division rounds down and each quotient keeps eight bits, so fmin
   must be at least 2 at scale 500 and 4 at scale 1000 to fit. */
static u16 window(int scale, int fmin, int fmax)
{
	return (((unsigned int)(scale / fmax) << 8) & 0xff00) | ((scale / fmin) & 0xff);
}

/* The frequencies come from the console and may be 0; such a setting leaves the detector as it was.
 */
void anaring_detect_init(struct anaring *ring, int fmin, int fmax, int nhw, int stoms)
{
	const u32 slot = ring->kd->slot;
	u16 frequency, half_wave;
	/* The value is multiplied by 8 and cut to 16 bits: 100 becomes 0x0320, and 8191 is the largest
	   that fits. */
	const u16 timeout = (stoms << 3) & 0xfff8;

	/* This has to come before window(), which divides by both frequencies. */
	if (fmin == 0 || fmax == 0) {
		pr_err("%s - slot: %d ring frequency of 0 (fmin: %d fmax: %d)\n", __func__, slot,
		       fmin, fmax);
		return;
	}
	switch (ring->kd->sub_dev_type) {
	case ANALOG_SUB_RING_FULL:
		frequency = window(FULL_WAVE_SCALE, fmin, fmax);
		/* The full-wave detector takes the count as given, without flag bits: 3 stays 0x0003. */
		half_wave = nhw & 0xff;
		pr_info("%s - slot: %d sdid_ana_ring_full_detect \n", __func__, slot);
		break;
	case ANALOG_SUB_RING_HALF:
		frequency = window(HALF_WAVE_SCALE, fmin, fmax);
		/* The count is halved and rounded up, then flagged: 3 becomes 2 and the register gets
		   0x0202. */
		half_wave = (((nhw & 0xff) + 1) >> 1) | HALF_WAVE_FLAG;
		pr_info("%s - slot: %d sdid_ana_ring_half_detect\n", __func__, slot);
		break;
	case ANALOG_SUB_RING_FULL_CLIP:
		frequency = window(FULL_WAVE_SCALE, fmin, fmax);
		/* Same scale and count as the plain full-wave detector, but both flag bits are set: 3
		   becomes 0x0303. */
		half_wave = (nhw & 0xff) | CLIP_FLAG;
		pr_info("%s - slot: %d sdid_ana_ring_full_detect_clip \n", __func__, slot);
		break;
	default:
		pr_err("%s - slot: %d unknown sub dev type: %d\n", __func__, slot,
		       ring->kd->sub_dev_type);
		/* An unknown type leaves before any register is written, so the earlier setting stays in
		   force. */
		return;
	}
	pr_info("%s - slot: %d fmin: %d fmax: %d nhw: %d stoms: %d frq: 0x%04x nhw: 0x%04x sto: 0x%04x\n",
		__func__, slot, fmin, fmax, nhw, stoms, frequency, half_wave, timeout);
	write_register(ring, RING_WINDOW, frequency);
	write_register(ring, RING_HALF_WAVE, half_wave);
	write_register(ring, RING_TIMEOUT, timeout);
	/* Acknowledging all 16 lines after the new limits are written drops starts and ends that were
	   found under the old ones. */
	write_register(ring, RING_START_ACK, 0xffff);
	write_register(ring, RING_END_ACK, 0xffff);
}
EXPORT_SYMBOL(anaring_detect_init);

static int anaring_probe(struct device *dev)
{
	struct anaring *ring;

	pr_notice("exec: %s slot: %d.\n", __func__, to_qbp_device(dev)->slot);
	ring = analog_block_probe(dev, sizeof(*ring));
	return IS_ERR(ring) ? PTR_ERR(ring) : 0;
}

static int anaring_remove(struct device *dev)
{
	pr_notice("exec: %s slot: %d.\n", __func__, to_qbp_device(dev)->slot);
	analog_block_remove(dev);
	return 0;
}

/* All three types bind to the same probe; the difference is settled later, in anaring_detect_init. */
static const struct qbp_device_id anaring_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_RING_FULL, "anaring" },
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_RING_HALF, "anaring" },
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_RING_FULL_CLIP, "anaring" },
	{},
};

static struct qbp_driver anaring_driver = {
	.version = "0.01",
	.id_table = anaring_ids,
	.driver = { .name = "anaring", .probe = anaring_probe, .remove = anaring_remove },
};

static int __init anaring_init(void)
{
	int err;

	pr_notice("exec: %s.\n", __func__);
	err = qbp_register_driver(&anaring_driver);
	if (!err)
		pr_notice("exec: %s done.\n", __func__);
	return err;
}

static void __exit anaring_exit(void)
{
	pr_notice("exec: %s.\n", __func__);
	qbp_unregister_driver(&anaring_driver);
}

module_init(anaring_init);
module_exit(anaring_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The ring detectors of the analog line card");
