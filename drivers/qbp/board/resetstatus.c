/* Reads and clears the CPU's reset status register, and shows the causes in /proc/reset_status. */
#include "drivers/qbp/board/resetstatus.h"

#include "drivers/board_support.h"

/* Copies the reset status register once at load, clears it, and answers later questions from the
   copy. The proc file prints the text of each cause in the table whose bit is set, in table order. */
#define IMMR_RESET_STATUS 0x910
#define CLEAR_ALL_CAUSES 0xF001331F
#define CAUSE_WATCHDOG 0x0008
#define CAUSE_HARD 0x0001

/* clang-format off */
static const struct {
	u32 bit;
	const char *text;
} causes[] = {
	{ 0x2000,         "<Software Soft>" },
	{ 0x1000,         "<Software Hard>" },
	{ 0x0100,         "<JTAG Soft>" },
	{ 0x0010,         "<Check Stop>" },
	{ CAUSE_WATCHDOG, "<Software Watchdog>" },
	{ 0x0004,         "<Bus Monitor>" },
	{ 0x0002,         "<External/Internal Soft>" },
	{ CAUSE_HARD,     "<External/Internal Hard>" },
};
/* clang-format on */

static u32 reset_status;
static struct proc_dir_entry *proc;

u32 get_cpu_reset_status(void)
{
	return reset_status;
}

int is_watchdog_reset(void)
{
	/* Both bits must be set: 0x0009 counts as a watchdog reset, 0x0008 alone does not. The result
	   is 1 or 0. */
	return (reset_status & CAUSE_WATCHDOG) && (reset_status & CAUSE_HARD);
}
EXPORT_SYMBOL(is_watchdog_reset);

static int reset_status_show(struct seq_file *file, void *unused)
{
	for (size_t i = 0; i < ARRAY_SIZE(causes); i++) {
		if (get_cpu_reset_status() & causes[i].bit)
			seq_printf(file, "%s ", causes[i].text);
	}
	seq_puts(file, "\n\n");
	return 0;
}

static int __init resetstatus_init(void)
{
	void __iomem *reg = ioremap(get_immrbase() + IMMR_RESET_STATUS, sizeof(u32));

	log_exec();
	if (!reg)
		return -ENOMEM;
	/* Must come before the clearing write, which leaves reset_status as the only record. Without
	   the clearing, old causes could be mistaken for those of a later reset. */
	reset_status = ioread32be(reg);
	iowrite32be(CLEAR_ALL_CAUSES, reg);
	iounmap(reg);
	proc = proc_create_single("reset_status", 0444, NULL, reset_status_show);
	return proc ? 0 : -ENOMEM;
}

static void __exit resetstatus_exit(void)
{
	log_exec();
	proc_remove(proc);
}

module_init(resetstatus_init);
module_exit(resetstatus_exit);
MODULE_DESCRIPTION("Causes of the last reset");
MODULE_LICENSE("GPL");
