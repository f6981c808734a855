/* The primary time-slot interchange, in the link FPGA. Reads and writes reach the register at the
 * file position. */
#include "drivers/qbp/link/hosense.h"
#include "drivers/qbp/link/serdes.h"

#define MUTE 0x8000
#define REG_TSI_CONTROL 0x2000

static u32 register_of(u16 channel)
{
	return (channel & TSI_SLOT_MASK) << 1 | (channel >> TSI_BANK_SHIFT) << 9;
}

static u16 source_code_of(u16 channel)
{
	return (channel >> TSI_BANK_SHIFT) << 8 | (channel & TSI_SLOT_MASK);
}

static int connect_channel(u16 destination, u16 source)
{
	return serdesbuf_iowrite16be(source_code_of(source), register_of(destination));
}

static int mute_channel(u16 channel)
{
	return serdesbuf_iowrite16be(MUTE, register_of(channel));
}

static int start_tsi(void)
{
	static const u16 cleared_registers[] = { 0x2800, 0x2C00, 0x3000, 0x3400 };
	static const u16 control_steps[] = { 0x60A3, 0x68A3, 0x68E3 };
	u16 unused;
	int err = 0;

	for (size_t i = 0; i < ARRAY_SIZE(cleared_registers) && !err; i++)
		err = serdesbuf_iowrite16be(0, cleared_registers[i]);
	for (size_t i = 0; i < ARRAY_SIZE(control_steps) && !err; i++)
		err = serdesbuf_iowrite16be(control_steps[i], REG_TSI_CONTROL);
	if (!err)
		err = serdes_read_patiently(REG_TSI_CONTROL, &unused);
	return err ? err : serdesbuf_iowrite16be(control_steps[0], REG_TSI_CONTROL);
}

static void tsi_hosenseed(void *context, u16 key)
{
	struct tsi_handover *handover = context;

	if (!handover)
		return;
	if (key != source_code_of(handover->first))
		pr_err("# Invalid src_id: %x\n", key);
	/* Interrupts are off: a switch that the link FPGA does not take is only logged. */
	mute_channel(handover->mute);
	connect_channel(handover->second, handover->first);
	kfree(handover);
}

static long serdes_tsi_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tsi_connection connection;
	struct tsi_handover handover;
	u16 channel;
	int err;

	switch (cmd) {
	case TSI_INIT:
		err = start_tsi();
		return err ? err : TSI_OK;
	case SET_PRI_TSI:
		if (tsi_copy_argument(&connection, arg, sizeof(connection),
				      "ERROR: ioctl, SET_PRI_TSI"))
			return -EFAULT;
		err = connect_channel(connection.destination, connection.source);
		return err ? err : TSI_OK;
	case MUTE_PRI_TSI:
		if (tsi_copy_argument(&channel, arg, sizeof(channel), "ERROR: ioctl, MUTE_PRI_TSI"))
			return -EFAULT;
		err = mute_channel(channel);
		return err ? err : TSI_OK;
	case MUTE_DETECT_START:
		if (tsi_copy_argument(&handover, arg, sizeof(handover), "MUTE_DETECT_START"))
			return -EFAULT;
		err = connect_channel(handover.first, handover.second);
		if (err)
			return err;
		return tsi_start_detection(&handover, source_code_of(handover.first),
					   tsi_hosenseed);
	case MUTE_DETECT_STOP:
	case TSI_HANDOVER_PROCEED:
		return tsi_end_detection(cmd, arg, source_code_of);
	default:
		return tsi_refuse_ioctl(__func__, cmd);
	}
}

static ssize_t serdes_tsi_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	u16 value;
	int err;

	if (count < sizeof(value) || !serdes_is_link_register(*pos))
		return -EINVAL;
	err = serdes_read_when_ready(*pos, &value);
	if (err)
		return err;
	if (copy_to_user(buf, &value, sizeof(value))) {
		pr_err("ERROR: serdes_tsi_read failed to transfer 16 bits of data to user space\n");
		return -EFAULT;
	}
	return sizeof(value);
}

static ssize_t serdes_tsi_write(struct file *file, const char __user *buf, size_t count,
				loff_t *pos)
{
	u16 value;
	int err;

	if (count < sizeof(value) || !serdes_is_link_register(*pos))
		return -EINVAL;
	if (copy_from_user(&value, buf, sizeof(value)))
		return -EFAULT;
	err = serdesbuf_iowrite16be(value, *pos);
	return err ? err : sizeof(value);
}

static int serdes_tsi_open(struct inode *inode, struct file *file)
{
	serdes_clear_stale_read();
	return 0;
}

const struct file_operations serdes_tsi_fops = {
	.owner = THIS_MODULE,
	.open = serdes_tsi_open,
	.llseek = default_llseek,
	.read = serdes_tsi_read,
	.write = serdes_tsi_write,
	.unlocked_ioctl = serdes_tsi_ioctl,
};
