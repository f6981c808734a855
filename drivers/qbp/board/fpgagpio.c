/* The main FPGA's GPIO register. Reading it gives the inputs, so the outputs are kept in a shadow.
 */
#include "drivers/qbp/board/fpgagpio.h"

#include "proto/device/shelf_link.h"

/* Drives the output half of a 16-bit FPGA register and reads its input half, for other modules and
   for user space. Every register write goes through write_outputs with shadow_lock held, which
   merges the new bits into the shadow and writes the whole word. User space reaches the lines by
   an ioctl, which only pulses the resync line, and by a write-only sysfs attribute that sets any
   one output. */
#define DEVICE_NAME "fpga-gpio"
#define DEVICE_MAJOR 249
#define LINES 16
#define INITIAL_OUTPUTS 5
#define RESYNC_PULSE_US 20

static void __iomem *gpio_reg;
static u16 shadow;
static DEFINE_SPINLOCK(shadow_lock);

u16 fpgagpio_in_get(void)
{
	return ioread16be(gpio_reg);
}
EXPORT_SYMBOL(fpgagpio_in_get);

int fpgagpio_in_line_get(unsigned int bit)
{
	return fpgagpio_in_get() >> bit & 1;
}
EXPORT_SYMBOL(fpgagpio_in_line_get);

int fpgagpio_out_line_get(unsigned int bit)
{
	return shadow >> bit & 1;
}
EXPORT_SYMBOL(fpgagpio_out_line_get);

/* The caller holds shadow_lock, since two merges at once would lose one of the changes. Bits
   outside the mask keep their shadow value: 0x0005 with value and mask 0x0008 gives 0x000D. */
static void write_outputs(u16 value, u16 mask)
{
	shadow = (shadow & ~mask) | (value & mask);
	iowrite16be(shadow, gpio_reg);
}

void fpgagpio_out_mask_set(u16 value, u16 mask)
{
	unsigned long flags;

	spin_lock_irqsave(&shadow_lock, flags);
	write_outputs(value, mask);
	spin_unlock_irqrestore(&shadow_lock, flags);
}
EXPORT_SYMBOL(fpgagpio_out_mask_set);

/* Only the lowest bit of the value counts, so 2 clears the line; callers with other truth values
   reduce them to 0 or 1 first. */
void fpgagpio_out_line_set(unsigned int bit, int value)
{
	fpgagpio_out_mask_set((value & 1) << bit, 1 << bit);
}
EXPORT_SYMBOL(fpgagpio_out_line_set);

void fpgagpio_out_mask_set_rep8(const u8 *bytes, u16 mask, size_t count)
{
	unsigned long flags;

	spin_lock_irqsave(&shadow_lock, flags);
	/* The lock is held over the whole run, so no other output change falls between two bytes. A
	   byte reaches only outputs 0 to 7; a mask bit above these would drive its line to 0. */
	for (size_t i = 0; i < count; i++)
		write_outputs(bytes[i], mask);
	spin_unlock_irqrestore(&shadow_lock, flags);
}
EXPORT_SYMBOL(fpgagpio_out_mask_set_rep8);

void vxr5400_main_fpga_resync_4mhz(void)
{
	fpgagpio_out_line_set(FPGAGPIO_OUT_RESYNC_4MHZ, 1);
	udelay(RESYNC_PULSE_US);
	fpgagpio_out_line_set(FPGAGPIO_OUT_RESYNC_4MHZ, 0);
	pr_info("vxr5400_main_fpga_resync_4mhz\n");
}
EXPORT_SYMBOL(vxr5400_main_fpga_resync_4mhz);

static long fpgagpio_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != FPGA_GPIO_RESYNC_4MHZ) {
		pr_err("%s - unsupported cmd = %d\n", __func__, cmd);
		return -1;
	}
	vxr5400_main_fpga_resync_4mhz();
	return 0;
}

static const struct file_operations fpgagpio_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = fpgagpio_ioctl,
};

static ssize_t fpga_gpio_cmd_store(struct device *dev, struct device_attribute *attr,
				   const char *buf, size_t count)
{
	int bit, value;

	/* The newline counts: "3,1" with its newline is 4 bytes and passes, without it the command is
	   refused. */
	if (count > 3 && sscanf(buf, "%d,%d", &bit, &value) == 2 && bit >= 0 && bit < LINES)
		fpgagpio_out_line_set(bit, value != 0);
	else
		pr_err("%s - unsupported cmd: %s\n", __func__, buf);
	return count;
}
static DEVICE_ATTR_WO(fpga_gpio_cmd);

static int fpgagpio_probe(struct platform_device *pdev)
{
	int err;

	log_exec();
	gpio_reg = of_iomap(pdev->dev.of_node, 0);
	if (!gpio_reg)
		return -ENOMEM;
	err = register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &fpgagpio_fops);
	if (err) {
		pr_err("register_chrdev %s failed.\n", DEVICE_NAME);
		iounmap(gpio_reg);
		return err;
	}
	if (device_create_file(&pdev->dev, &dev_attr_fpga_gpio_cmd))
		pr_err("%s - sysfs_create_file failed\n", __func__);

	/* Bit 2 follows with the next write. */
	fpgagpio_out_mask_set(BIT(0), 0xFFFF);
	shadow = INITIAL_OUTPUTS;
	return 0;
}

static int fpgagpio_remove(struct platform_device *pdev)
{
	log_exec();
	device_remove_file(&pdev->dev, &dev_attr_fpga_gpio_cmd);
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
	iounmap(gpio_reg);
	return 0;
}

DEFINE_NODE_DRIVER(fpgagpio, "mfpga,gpio", "mfpga,gpio");
module_platform_driver(fpgagpio_driver);
MODULE_DESCRIPTION("Main FPGA GPIO lines");
MODULE_LICENSE("GPL");
