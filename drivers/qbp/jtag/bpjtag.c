/* The JTAG port of the backplane, on the main FPGA's GPIO lines. */
#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/board/fpgagpio.h"
#include "drivers/qbp/jtag/jtag.h"

/* Turns a character device into a bit-banged JTAG port: a write copies a batch of pin states into
   one static buffer and plays it on the output lines, and a read samples the data line. Opening
   the device drives the idle line to 0 and releasing it drives it back to 1, so a transfer has to
   run between the two. */
#define DEVICE_NAME "vxr5400-jtag"
#define DEVICE_MAJOR 237
#define JTAG_OUTPUTS 0xE0

static u8 steps[4096]; /* the firmware agent is the only writer */

static int bpjtag_open(struct inode *inode, struct file *file)
{
	fpgagpio_out_line_set(FPGAGPIO_OUT_JTAG_IDLE, 0);
	return 0;
}

static int bpjtag_release(struct inode *inode, struct file *file)
{
	fpgagpio_out_line_set(FPGAGPIO_OUT_JTAG_IDLE, 1);
	return 0;
}

static ssize_t bpjtag_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	/* A longer write is cut short, not refused: of 5000 bytes 4096 are taken, and the writer has
	   to send the other 904 itself. */
	count = min(count, sizeof(steps));
	if (copy_from_user(steps, buf, count))
		return -EFAULT;
	fpgagpio_out_mask_set_rep8(steps, JTAG_OUTPUTS, count);
	return count;
}

static ssize_t bpjtag_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	/* The count must be tested first, since jtag_report_level() stores a byte whatever the size of
	   the buffer. */
	return count ? jtag_report_level(__func__, fpgagpio_in_line_get(FPGAGPIO_IN_JTAG_DATA), buf)
		     : 0;
}

static const struct file_operations bpjtag_fops = {
	.owner = THIS_MODULE,
	.open = bpjtag_open,
	.release = bpjtag_release,
	.write = bpjtag_write,
	.read = bpjtag_read,
};

static int __init bpjtag_init(void)
{
	int err = register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &bpjtag_fops);

	log_exec();
	if (err)
		pr_err("ERROR: register_chrdev vxr5400-jtag failed\n");
	fpgagpio_out_line_set(FPGAGPIO_OUT_NO_LINK_BOARD, !is_link_mounted());
	return err;
}

static void __exit bpjtag_exit(void)
{
	log_exec();
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
}

module_init(bpjtag_init);
module_exit(bpjtag_exit);
MODULE_DESCRIPTION("JTAG port of the backplane");
MODULE_LICENSE("GPL");
