/* The main FPGA's bus controller, through which the CPU reaches the backplane. */
#include "drivers/qbp/board/mainfpgaio.h"

#include "drivers/board_support.h"

/* Gives 16-bit access to the FPGA's registers and, through it, to cards on a slower bus. Direct
   accesses are single reads or writes under bus_lock; a backplane read is a cycle of several
   accesses that holds the lock throughout. The probe maps the registers, waits for the FPGA, sets
   a base and mask for each slot and then enables the interrupt. qbp_ioread16be works through the
   mfpga pointer, so it may be called only once the probe has set that up. */
#define REG_STATUS 0x00
#define STATUS_FPGA_READY 0x20
#define STATUS_READ_DONE 0x80
#define REG_READ_DATA 0x0A
#define REG_SLOT_BASE(slot) (0x20 + 4 * (slot))
#define REG_SLOT_MASK(slot) (0x22 + 4 * (slot))

#define SLOTS 8
#define READY_POLLS 10000
#define READ_DONE_POLLS 10000 /* 1 us apart: 10 ms, for a cycle that the FPGA never ends */

struct main_fpga {
	void __iomem *regs;
	void __iomem *rev_reg;
};

static struct main_fpga *mfpga;

/* Keeps other accesses out of a backplane read cycle. */
static DEFINE_SPINLOCK(bus_lock);

u16 mfpga_ioread16be(void __iomem *address)
{
	unsigned long flags;
	u16 value;

	spin_lock_irqsave(&bus_lock, flags);
	value = ioread16be(address);
	spin_unlock_irqrestore(&bus_lock, flags);
	return value;
}
EXPORT_SYMBOL(mfpga_ioread16be);

void mfpga_iowrite16be(u16 value, void __iomem *address)
{
	unsigned long flags;

	spin_lock_irqsave(&bus_lock, flags);
	iowrite16be(value, address);
	spin_unlock_irqrestore(&bus_lock, flags);
}
EXPORT_SYMBOL(mfpga_iowrite16be);

/* The backplane is too slow for the CPU's bus: a read only starts a cycle, and the FPGA keeps the
 * result. A cycle that it never ends is given up, and logged the first time. */
int qbp_ioread16be(void __iomem *address)
{
	static bool logged;
	unsigned long flags;
	/* An int holds every register value from 0 to 0xFFFF and still leaves the negative numbers for
	   the error. */
	int value = -ETIMEDOUT;

	spin_lock_irqsave(&bus_lock, flags);
	/* The value read here is dropped; the access only starts the cycle. The reads in this function
	   are plain ones because mfpga_ioread16be would wait forever for the lock that is already
	   held. */
	ioread16be(address);
	for (int polls = 0; polls < READ_DONE_POLLS; polls++) {
		if (ioread16be(mfpga->regs + REG_STATUS) & STATUS_READ_DONE) {
			value = ioread16be(mfpga->regs + REG_READ_DATA);
			break;
		}
		udelay(1);
	}
	spin_unlock_irqrestore(&bus_lock, flags);
	if (value < 0 && !logged) {
		logged = true;
		pr_err("%s: the main FPGA ended no backplane read in 10 ms\n", __func__);
	}
	return value;
}
EXPORT_SYMBOL(qbp_ioread16be);

void qbp_iowrite16be(u16 value, void __iomem *address)
{
	mfpga_iowrite16be(value, address);
}
EXPORT_SYMBOL(qbp_iowrite16be);

static int get_mfpga_rev_reg_base(void)
{
	struct device_node *node = of_find_compatible_node(NULL, NULL, "mfpga,rev_reg");

	if (!node) {
		pr_err("No mfpga rev register node in device tree.\n");
		return -1;
	}
	mfpga->rev_reg = of_iomap(node, 0);
	/* The mapping does not need the node, so the reference from the search is given back on
	   success and failure alike. */
	of_node_put(node);
	if (!mfpga->rev_reg) {
		pr_err("Cannot map mfpga rev register address.\n");
		return -1;
	}
	return 0;
}

static void wait_until_ready(void)
{
	int polls;

	for (polls = 0; polls < READY_POLLS; polls++) {
		if (mfpga_ioread16be(mfpga->regs + REG_STATUS) & STATUS_FPGA_READY)
			break;
		pr_cont("#");
		mfpga_ioread16be(mfpga->regs + REG_READ_DATA);
	}
	/* Running out of polls is only logged, and the probe carries on. */
	if (polls == READY_POLLS)
		pr_cont("timeout");
	pr_cont("\n");
}

/* Also cleans up after a failed probe, when one or both mappings may still be NULL. */
static int mfpga_remove(struct platform_device *pdev)
{
	log_exec();
	if (mfpga->rev_reg)
		iounmap(mfpga->rev_reg);
	if (mfpga->regs)
		iounmap(mfpga->regs);
	kfree(mfpga);
	mfpga = NULL;
	return 0;
}

static int mfpga_probe(struct platform_device *pdev)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);

	log_exec();
	if (!res) {
		pr_err("failed to get address\n");
		return -1;
	}
	pr_info("Phy base main fpga = %x %x\n", RESOURCE_RANGE(res));
	mfpga = kzalloc(sizeof(*mfpga), GFP_KERNEL);
	if (!mfpga) {
		pr_err("Unable to alloc mem\n");
		return -ENOMEM;
	}
	mfpga->regs = map_window(res);
	if (!mfpga->regs || get_mfpga_rev_reg_base()) {
		/* Chosen before the cleanup, which frees mfpga and sets it to NULL. */
		int err = mfpga->regs ? -ENODEV : -ENOMEM;

		mfpga_remove(pdev);
		return err;
	}

	wait_until_ready();
	for (int slot = 0; slot < SLOTS; slot++) {
		/* Slot 3 gets 48 in register 0x2C and 0xFFF0 in 0x2E. The mask leaves out the low four
		   bits, which matches the step of 16 between the bases. */
		mfpga_iowrite16be(16 * slot, mfpga->regs + REG_SLOT_BASE(slot));
		mfpga_iowrite16be(0xFFF0, mfpga->regs + REG_SLOT_MASK(slot));
	}
	mfpga_iowrite16be(0xFFFF, mfpga->rev_reg);
	/* Comes after the slot setup, so that an interrupt from here on finds the windows in place. */
	ENABLE_MFPGA_IRQ();
	pr_notice("exec: %s done\n", __func__);
	return 0;
}

DEFINE_NODE_DRIVER(mfpga, "mfpga,busc", "mfpga,busc");
module_platform_driver(mfpga_driver);
MODULE_DESCRIPTION("Main FPGA and backplane register access");
MODULE_LICENSE("GPL");
