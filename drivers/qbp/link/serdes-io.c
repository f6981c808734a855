/* The link board's input and output lines. Reads and writes reach their high bytes. */
#include "drivers/qbp/link/serdes.h"
#include "proto/device/shelf_link.h"

#define ALL_LINES 0xFFFF
#define HIGH_BYTE 0xFF00

static u16 outputs;
static DEFINE_SPINLOCK(outputs_lock);

void serdes_io_init(void)
{
	outputs = 0;
}

static void change_outputs(u16 cleared, u16 set)
{
	spin_lock(&outputs_lock);
	outputs = (outputs & ~cleared) | set;
	serdes_write_control(outputs, SERDES_REG_GPO);
	spin_unlock(&outputs_lock);
}

static long set_outputs(unsigned int cmd, const u16 __user *arg)
{
	u16 value;

	if (get_user(value, arg)) {
		pr_err("serdes_io_ioctl: Failed to transfer GPOs value from user space.\n");
		return -EFAULT;
	}
	if (cmd == SERDES_IO_CLEAR_GPO)
		change_outputs(value, 0);
	else
		change_outputs(cmd == SERDES_IO_SET_GPO ? ALL_LINES : 0, value);
	return 0;
}

static long get_register(u32 reg, const char *name, u16 __user *arg)
{
	u16 value = serdes_read_control(reg);

	if (put_user(value, arg)) {
		pr_err("serdes_io_ioctl: Failed to transfer %s value to user space.\n", name);
		return -EFAULT;
	}
	return 0;
}

static long serdes_io_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case SERDES_IO_SET_GPO:
	case SERDES_IO_OR_GPO:
	case SERDES_IO_CLEAR_GPO:
		return set_outputs(cmd, (u16 __user *)arg);
	case SERDES_IO_GET_STATUS:
		return get_register(SERDES_REG_GPI, "GPIs", (u16 __user *)arg);
	case SERDES_IO_GET_GPI:
		return get_register(SERDES_REG_STATUS, "status", (u16 __user *)arg);
	default:
		pr_err("Wrong ioctl command used at IO ioctl\n");
		return -EFAULT;
	}
}

static ssize_t serdes_io_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	char inputs = serdes_read_control(SERDES_REG_GPI) >> 8;

	if (!count)
		return 0;
	if (put_user(inputs, buf)) {
		pr_err("serdes_io_read failed to transfer 8 bits of data to user space\n");
		return -EFAULT;
	}
	return 1;
}

static ssize_t serdes_io_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	u8 byte;

	if (!count)
		return 0;
	if (get_user(byte, buf))
		return -EFAULT;
	change_outputs(HIGH_BYTE, byte << 8);
	return 1;
}

static int serdes_io_open(struct inode *inode, struct file *file)
{
	u16 unused;

	if (serdes_read_when_ready(0, &unused))
		pr_err("No reply from linkFPGA at SerDes\n");
	return 0;
}

const struct file_operations serdes_io_fops = {
	.owner = THIS_MODULE,
	.open = serdes_io_open,
	.read = serdes_io_read,
	.write = serdes_io_write,
	.unlocked_ioctl = serdes_io_ioctl,
};
