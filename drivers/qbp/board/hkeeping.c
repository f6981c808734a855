/* /proc/housekeeping: the number of housekeeping interrupts and the milliseconds since the last. */
#include "drivers/qbp/board/hkeeping.h"

/* Counts interrupts and shows the count and the time since the last one in a proc file. Loading
   the module registers no driver; that waits for start_housekeeping, after which the probe
   allocates the state shared by the interrupt handler and the proc file. */
#define PROC_NAME "housekeeping"

struct housekeeping {
	u32 count;
	u32 last_tick;
	int irq;
	struct proc_dir_entry *proc;
};

static struct housekeeping *hk;
static bool registered;

static irqreturn_t housekeeping_isr(int irq, void *unused)
{
	hk->count++;
	hk->last_tick = jiffies;
	return IRQ_HANDLED;
}

static int housekeeping_show(struct seq_file *file, void *unused)
{
	/* Two fields of 8 hex digits with nothing between them: 3 interrupts and 1000 ms give
	   "00000003000003e8". The subtraction is done in 32 bits, so it stays right when the tick
	   counter wraps. */
	seq_printf(file, "%08x%08x", hk->count, jiffies_to_msecs((u32)jiffies - hk->last_tick));
	return 0;
}

static int housekeeping_probe(struct platform_device *pdev)
{
	log_exec();
	hk = kzalloc(sizeof(*hk), GFP_KERNEL);
	if (!hk) {
		pr_err("Unable to alloc mem\n");
		return -ENOMEM;
	}
	/* Until the first interrupt, the time shown runs from here. */
	hk->last_tick = jiffies;
	hk->irq = platform_get_irq(pdev, 0);
	if (hk->irq <= 0) {
		pr_err("without an IRQ.\n");
		goto free_state;
	}
	/* The handler uses hk and may run at once, so the state is filled in before this. The last
	   argument must be the same pointer that free_irq gets. */
	if (request_irq(hk->irq, housekeeping_isr, 0, "housekeeping", hk)) {
		pr_err("Unable to request IRQ\n");
		goto free_state;
	}
	hk->proc = proc_create_single(PROC_NAME, 0444, NULL, housekeeping_show);
	if (!hk->proc)
		pr_err("%s failed\n", "housekeeping_create_proc_files");
	return 0;

free_state:
	kfree(hk);
	return -1;
}

static int housekeeping_remove(struct platform_device *pdev)
{
	log_exec();
	free_irq(hk->irq, hk);
	proc_remove(hk->proc);
	kfree(hk);
	return 0;
}

DEFINE_NODE_DRIVER(housekeeping, "qbp,housekeeping", "qbp,housekeeping");

void start_housekeeping(void)
{
	/* Further calls do nothing once the driver is registered, while a failed registration is tried
	   again by the next call. */
	if (!registered)
		registered = platform_driver_register(&housekeeping_driver) == 0;
}
EXPORT_SYMBOL(start_housekeeping);

static int __init housekeeping_init(void)
{
	log_exec();
	return 0;
}

static void __exit housekeeping_exit(void)
{
	log_exec();
	if (registered)
		platform_driver_unregister(&housekeeping_driver);
	registered = false;
}

module_init(housekeeping_init);
module_exit(housekeeping_exit);
MODULE_DESCRIPTION("Backplane housekeeping interrupt");
MODULE_LICENSE("GPL");
