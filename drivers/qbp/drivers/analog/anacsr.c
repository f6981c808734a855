/* anacsr: the analog card's board control and status: the card's reset, the FPGA's interrupt
 * status, acknowledge and mask, the PLL counters and the firmware revision. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

/* Gives the card's drivers access to one FPGA block of 16-bit registers, with a read and a write
   helper between the exported calls and the bus. Probe maps the block and stores its record as
   driver data; the exported calls need that record, so they are valid from then until remove frees
   it. A read yields 0 to 0xffff or a negative error, so callers test the sign before they use the
   bits. */
#define CSR_BSR 0x02
#define CSR_RESET 0x06
#define CSR_ISR 0x08
#define CSR_IAR 0x0a
#define CSR_IMR 0x0c
#define CSR_PLL_OUT_OF_LOCK 0x2a
#define CSR_PLL_PROLONG 0x2c
#define CSR_PLL_SHORT 0x2e

#define BSR_ABSENT_BITS 0xfff0

/* The register's value, or the error of a read that the backplane never ended. */
static int read_register(struct anacsr *csr, u32 offset)
{
	return qbp_ioread16be(csr->kd->base + offset);
}

static void write_register(struct anacsr *csr, u32 offset, u16 value)
{
	qbp_iowrite16be(value, csr->kd->base + offset);
}

int anacsr_read_fpga_isr(struct anacsr *csr)
{
	return read_register(csr, CSR_ISR);
}
EXPORT_SYMBOL(anacsr_read_fpga_isr);

int anacsr_read_fpga_iar(struct anacsr *csr)
{
	return read_register(csr, CSR_IAR);
}
EXPORT_SYMBOL(anacsr_read_fpga_iar);

int anacsr_read_fpga_imr(struct anacsr *csr)
{
	return read_register(csr, CSR_IMR);
}
EXPORT_SYMBOL(anacsr_read_fpga_imr);

/* The mask replaces the whole register, so the caller passes the full set of sources, not a change
   to it. The shadow in the card's record is not updated here. */
void anacsr_fpga_irq_sources(struct anacsr *csr, u16 mask)
{
	pr_info("%s - imr: 0x%04x\n", __func__, mask);
	write_register(csr, CSR_IMR, mask);
}
EXPORT_SYMBOL(anacsr_fpga_irq_sources);

/* The reset stays asserted until anacsr_reset_release writes 0, so the caller decides how long it
   lasts. */
void anacsr_reset_activate(struct anacsr *csr)
{
	write_register(csr, CSR_RESET, 1);
}
EXPORT_SYMBOL(anacsr_reset_activate);

void anacsr_reset_release(struct anacsr *csr)
{
	write_register(csr, CSR_RESET, 0);
}
EXPORT_SYMBOL(anacsr_reset_release);

/* Gives 1 when bits 4 to 15 are clear, 0 when one of them is set, and a negative error when the
   read failed, so a plain truth test would take an error for a board. For example 0x0003 gives 1
   and 0xffff gives 0. */
int anacsr_board_present(struct anacsr *csr)
{
	const int bsr = read_register(csr, CSR_BSR);

	return bsr < 0 ? bsr : (bsr & BSR_ABSENT_BITS) == 0;
}
EXPORT_SYMBOL(anacsr_board_present);

static ssize_t anacsr_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static const u32 shown[] = { CSR_PLL_OUT_OF_LOCK, CSR_PLL_PROLONG, CSR_PLL_SHORT, CSR_BSR };
	struct anacsr *csr = dev_get_drvdata(dev);
	int value[ARRAY_SIZE(shown)];

	for (size_t i = 0; i < ARRAY_SIZE(shown); i++) {
		value[i] = read_register(csr, shown[i]);
		/* The text is formatted after all four reads have worked, so a failed one returns its
		   error and no partial line. */
		if (value[i] < 0)
			return value[i];
	}
	return sysfs_emit(buf, "PLL: outoflock=%d prolong=%d short=%d (BSR=0x%04x)\n", value[0],
			  value[1], value[2], value[3]);
}
static DEVICE_ATTR(anacsr_stats, 0444, anacsr_stats_show, NULL);

static int anacsr_probe(struct device *dev)
{
	struct anacsr *csr;

	pr_notice("exec: %s.\n", __func__);
	csr = analog_block_probe(dev, sizeof(*csr));
	if (IS_ERR(csr))
		return PTR_ERR(csr);
	/* The show method takes the record from the driver data, so the file is created after
	   analog_block_probe. A failure here costs the statistics alone; the block stays bound. */
	if (device_create_file(dev, &dev_attr_anacsr_stats))
		pr_err("sysfs_create_file failed\n");
	return 0;
}

static int anacsr_remove(struct device *dev)
{
	pr_notice("exec: %s.\n", __func__);
	/* The file goes first, because its show method uses the mapping and the record that
	   analog_block_remove releases. */
	device_remove_file(dev, &dev_attr_anacsr_stats);
	analog_block_remove(dev);
	return 0;
}

static const struct qbp_device_id anacsr_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_CSR, "anacsr" },
	{},
};

static struct qbp_driver anacsr_driver = {
	.version = "0.01",
	.id_table = anacsr_ids,
	.driver = { .name = "anacsr", .probe = anacsr_probe, .remove = anacsr_remove },
};

static int __init anacsr_init(void)
{
	int err;

	pr_notice("exec: %s.\n", __func__);
	err = qbp_register_driver(&anacsr_driver);
	if (!err)
		pr_notice("exec: %s done.\n", __func__);
	return err;
}

static void __exit anacsr_exit(void)
{
	pr_notice("exec: %s.\n", __func__);
	qbp_unregister_driver(&anacsr_driver);
}

module_init(anacsr_init);
module_exit(anacsr_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The board control and status of the analog line card");
