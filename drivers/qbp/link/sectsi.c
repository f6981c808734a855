/* The secondary time-slot interchange in the main FPGA: all the switching of a shelf without a link
 * board. */
#include "drivers/qbp/link/sectsi.h"

#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/link/hosense.h"

#define DEVICE_NAME "GW_Secondary_TSI_Controller"
#define DEVICE_MAJOR 251

static void __iomem *window;
static u32 registers;

int sec_tsi_ioread16be(u32 index)
{
	return index < registers ? mfpga_ioread16be(window + 2 * index) : 0;
}
EXPORT_SYMBOL(sec_tsi_ioread16be);

int sec_tsi_iowrite16be(u16 value, u32 index)
{
	if (index < registers)
		mfpga_iowrite16be(value, window + 2 * index);
	return 0;
}
EXPORT_SYMBOL(sec_tsi_iowrite16be);

/* Both the index of the channel's register and the value that makes another channel hear it. */
static u16 code_of(u16 channel)
{
	return ((channel & TSI_SLOT_MASK) << 1) + 1;
}

static void sec_tsi_hosenseed(void *context, u16 key)
{
	struct tsi_handover *handover = context;

	if (!handover)
		return;
	if (key != code_of(handover->first))
		pr_err("# Invalid src_id: %x\n", key);
	sec_tsi_iowrite16be(code_of(handover->first), code_of(handover->second));
	sec_tsi_iowrite16be(SEC_TSI_MUTE, code_of(handover->mute));
	kfree(handover);
}

static long start_handover(unsigned long arg)
{
	struct tsi_handover handover;

	if (tsi_copy_argument(&handover, arg, sizeof(handover), "MUTE_DETECT_START"))
		return -EFAULT;
	if (code_of(handover.mute) >= registers || code_of(handover.first) >= registers ||
	    code_of(handover.second) >= registers)
		return -EINVAL;
	sec_tsi_iowrite16be(code_of(handover.second), code_of(handover.first));
	return tsi_start_detection(&handover, code_of(handover.first), sec_tsi_hosenseed);
}

static long sec_tsi_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case MUTE_DETECT_START:
		return start_handover(arg);
	case MUTE_DETECT_STOP:
	case TSI_HANDOVER_PROCEED:
		return tsi_end_detection(cmd, arg, code_of);
	default:
		return tsi_refuse_ioctl(__func__, cmd);
	}
}

static ssize_t sec_tsi_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct sec_tsi_record record;

	if (count != sizeof(record))
		return -EINVAL;
	if (copy_from_user(&record, buf, sizeof(record)))
		return -EFAULT;
	if ((u16)record.index >= registers)
		return -EINVAL;
	sec_tsi_iowrite16be(record.value, (u16)record.index);
	return sizeof(record);
}

static ssize_t sec_tsi_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	return 0;
}

static const struct file_operations sec_tsi_fops = {
	.owner = THIS_MODULE,
	.read = sec_tsi_read,
	.write = sec_tsi_write,
	.unlocked_ioctl = sec_tsi_ioctl,
};

static int sec_tsi_probe(struct platform_device *pdev)
{
	struct resource *res = node_window(pdev, 0);
	int err;

	log_exec();
	if (!res)
		return -ENODEV;
	pr_info("Phy base tsi = %x %x\n", RESOURCE_RANGE(res));
	window = map_window(res);
	if (!window) {
		pr_err("Unable to map registers\n");
		return -EIO;
	}
	registers = resource_size(res) / 2;
	err = register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &sec_tsi_fops);
	if (err) {
		pr_err("Could not add GW_Secondary_TSI_Controller\n");
		registers = 0;
		iounmap(window);
		return err;
	}
	pr_info("GW_Secondary_TSI_Controller device driver added\n");
	if (!is_link_mounted())
		hosense_open(sec_tsi_ioread16be, sec_tsi_iowrite16be);
	return 0;
}

static int sec_tsi_remove(struct platform_device *pdev)
{
	log_exec();
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
	if (!is_link_mounted())
		hosense_close();
	registers = 0;
	iounmap(window);
	return 0;
}

DEFINE_NODE_DRIVER(sec_tsi, "mfpga,sec_tsi", "mfpga,sec_tsi");
module_platform_driver(sec_tsi_driver);
MODULE_DESCRIPTION("Secondary time-slot interchange");
MODULE_LICENSE("GPL");
