/* The JTAG port of the CPU board's FPGAs, on the CPU's GPIO lines. */
#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/jtag/jtag.h"

/* Plays JTAG pin states from user space on the CPU's GPIO lines: a write copies one byte per step
   into a static buffer and passes the batch on with the mask of the three output pins, and a read
   samples the line that comes back from the FPGA. Open and release only log, so no pin is set up
   or restored around a transfer. */
#define DEVICE_NAME "cpu-gpio-jtag"
#define DEVICE_MAJOR 236
#define JTAG_PINS (BIT(CPUGPIO_JTAG_TCK) | BIT(CPUGPIO_JTAG_TMS) | BIT(CPUGPIO_JTAG_TO_FPGA))

static u8 steps[1024]; /* the firmware agent is the only writer */

static int cpujtag_open(struct inode *inode, struct file *file)
{
	log_exec();
	return 0;
}

static int cpujtag_release(struct inode *inode, struct file *file)
{
	log_exec();
	return 0;
}

static ssize_t cpujtag_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	/* Takes at most 1024 bytes a call: a write of 1500 returns 1024 and leaves 476 to the caller. */
	count = min(count, sizeof(steps));
	if (copy_from_user(steps, buf, count))
		return -EFAULT;
	cpugpio_jtag_write(steps, JTAG_PINS, count);
	return count;
}

static ssize_t cpujtag_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return count ? jtag_report_level(__func__, cpugpio_get(CPUGPIO_JTAG_FROM_FPGA), buf) : 0;
}

static const struct file_operations cpujtag_fops = {
	.owner = THIS_MODULE,
	.open = cpujtag_open,
	.release = cpujtag_release,
	.write = cpujtag_write,
	.read = cpujtag_read,
};

static int __init cpujtag_init(void)
{
	log_exec();
	if (register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &cpujtag_fops)) {
		pr_err("register_chrdev cpu-jtag failed\n");
		return -1;
	}
	return 0;
}

static void __exit cpujtag_exit(void)
{
	log_exec();
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
}

module_init(cpujtag_init);
module_exit(cpujtag_exit);
MODULE_DESCRIPTION("JTAG port of the CPU board");
MODULE_LICENSE("GPL");
