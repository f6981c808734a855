/* The host-port interface of a DSP: word access to its memory, the start of its firmware, the
 * command ring, and the maintenance devices /dev/dspctl0 and /dev/dspctl1. */
#include "drivers/mr-card/voicedsp/voicedsp.h"

#include "drivers/qbp/board/cpugpio.h"

#define HPI_STATUS 0
#define HPI_READ_DATA 2
#define HPI_ADDRESS 4
#define HPI_WRITE_DATA 6
#define HPI_READY 0x0008
#define HPI_START_READ 0x0010
#define HPI_READY_WAITS 4
#define HPI_TIMEOUT_WORD 0xFFFF

#define IDENTITY_FLAG 0x8000
#define BOOT_PREPARE_WORD 0x0200
#define BOOT_START_WORD 0x0100
#define VERSION_TEXT_WORDS 16
#define VERSION_LONG_TEXT_WORDS 64

#define DSPCTL_TYPE 'd'
#define DSPCTL_HIGHEST_NUMBER 100
#define DSPCTL_NUMBER_MREAD 1
#define DSPCTL_NUMBER_MWRITE 2
#define DSPCTL_NUMBER_GAIN 3

struct dspctl_device {
	u32 index;
	struct cdev cdev;
};

static struct dspctl_device dspctl_devices[DSPS];

static bool hpi_ready(struct voice_dsp *dsp)
{
	for (int waits = 0;; waits++) {
		if (ioread16be(dsp->regs + HPI_STATUS) & HPI_READY)
			return true;
		if (waits == HPI_READY_WAITS)
			break;
		udelay(2);
	}
	pr_err("HRDY timeout (%d) \n", dsp->index);
	return false;
}

static void hpi_put(struct voice_dsp *dsp, u16 address, u16 data)
{
	iowrite16be(address, dsp->regs + HPI_ADDRESS);
	iowrite16be(data, dsp->regs + HPI_WRITE_DATA);
}

void hpi_write16(struct voice_dsp *dsp, u16 data, u16 address)
{
	if (hpi_ready(dsp))
		hpi_put(dsp, address, data);
}
EXPORT_SYMBOL(hpi_write16);

void hpi_write16s(struct voice_dsp *dsp, u16 address, const u16 *words, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		if (!hpi_ready(dsp))
			return;
		hpi_put(dsp, (u16)(address + i), words[i]);
	}
}
EXPORT_SYMBOL(hpi_write16s);

u16 hpi_read16be(struct voice_dsp *dsp, u16 address)
{
	if (!hpi_ready(dsp))
		return HPI_TIMEOUT_WORD;
	iowrite16be(address, dsp->regs + HPI_ADDRESS);
	iowrite16be(HPI_START_READ, dsp->regs + HPI_STATUS);
	if (!hpi_ready(dsp))
		return HPI_TIMEOUT_WORD;
	return ioread16be(dsp->regs + HPI_READ_DATA);
}
EXPORT_SYMBOL(hpi_read16be);

void hpi_read16s(struct voice_dsp *dsp, u16 address, u16 *words, size_t count)
{
	for (size_t i = 0; i < count; i++)
		words[i] = hpi_read16be(dsp, (u16)(address + i));
}
EXPORT_SYMBOL(hpi_read16s);

void hpi_write16_by_dsp_id(int id, u16 address, const u16 *words, size_t count)
{
	struct voice_dsp *dsp = get_dsp_devices(id);

	if (!dsp || !dsp->present)
		return;
	mutex_lock(&dsp->hpi_lock);
	hpi_write16s(dsp, address, words, count);
	mutex_unlock(&dsp->hpi_lock);
}
EXPORT_SYMBOL(hpi_write16_by_dsp_id);

void hpi_read16s_by_dsp_id(int id, u16 address, u16 *words, size_t count)
{
	struct voice_dsp *dsp = get_dsp_devices(id);

	if (!dsp || !dsp->present) {
		memset(words, 0xFF, count * sizeof(*words));
		return;
	}
	mutex_lock(&dsp->hpi_lock);
	hpi_read16s(dsp, address, words, count);
	mutex_unlock(&dsp->hpi_lock);
}
EXPORT_SYMBOL(hpi_read16s_by_dsp_id);

static u32 read_entry(struct voice_dsp *dsp, u32 entry)
{
	const u16 address = dsp->command_queue_base + 2 * entry;

	return (u32)hpi_read16be(dsp, address) << 16 | hpi_read16be(dsp, address + 1);
}

static void write_entry(struct voice_dsp *dsp, u32 entry, u32 value)
{
	const u16 address = dsp->command_queue_base + 2 * entry;

	hpi_write16(dsp, value >> 16, address);
	hpi_write16(dsp, value & 0xFFFF, address + 1);
}

/* The DSP sees the full bit only on an entry that is complete. */
int dsp_queue_command(struct voice_dsp *dsp, u32 channel, u32 adpcm, u32 command, u32 payload,
		      u32 gain)
{
	const u32 old = read_entry(dsp, dsp->command_index);
	u32 entry;

	if (old & COMMAND_FULL) {
		pr_err("voicedsp%d: Command queue full (index=%d)\n", dsp->index,
		       dsp->command_index);
		return -ENOSPC;
	}
	entry = (old & (COMMAND_WRAP | COMMAND_KEPT)) | (adpcm ? COMMAND_ADPCM : 0) |
		(channel & 0xF) << COMMAND_CHANNEL_SHIFT | (command & 0xFF) << 16 |
		(payload & 0xFF) << 8 | (gain & 0xFF);
	write_entry(dsp, dsp->command_index, entry);
	write_entry(dsp, dsp->command_index, entry | COMMAND_FULL);
	dsp->command_index = entry & COMMAND_WRAP ? 0 : dsp->command_index + 1;
	dsp->command_count++;
	return 0;
}
EXPORT_SYMBOL(dsp_queue_command);

/* A channel above 15 is no channel, and so not active. */
void change_rfp_rx_gain(int id, u16 channel, u16 gain)
{
	struct voice_dsp *dsp = get_dsp_devices(id);
	struct dsp_channel *ch;

	if (!dsp || !dsp->present || channel >= DSP_CHANNELS)
		return;
	ch = &dsp->write_channels[channel];
	if (!ch->active)
		return;
	mutex_lock(&dsp->hpi_lock);
	dsp_queue_command(dsp, channel, 1, COMMAND_GAIN, ch->mode, gain);
	mutex_unlock(&dsp->hpi_lock);
}
EXPORT_SYMBOL(change_rfp_rx_gain);

/* One reset line serves both DSPs. */
void dsp_reset_pulse(void)
{
	cpugpio_set(CPUGPIO_DSP_RESET, 0);
	udelay(10);
	cpugpio_set(CPUGPIO_DSP_RESET, 1);
	udelay(100);
}

/* A version text has two characters a word, the first in the high byte; its last word is forced to
 * 0. */
static void read_text(struct voice_dsp *dsp, u16 pointer_address, char *text, size_t words)
{
	const u16 address = hpi_read16be(dsp, pointer_address);

	for (size_t i = 0; i + 1 < words; i++) {
		const u16 word = hpi_read16be(dsp, address + i);

		text[2 * i] = word >> 8;
		text[2 * i + 1] = word & 0xFF;
	}
	text[2 * words - 2] = text[2 * words - 1] = '\0';
}

static void boot(struct voice_dsp *dsp, unsigned int settle_us)
{
	hpi_write16(dsp, BOOT_PREPARE_WORD, DSP_BOOT_PREPARE);
	udelay(10);
	hpi_write16(dsp, BOOT_START_WORD, DSP_BOOT_START);
	if (settle_us >= 1000)
		mdelay(settle_us / 1000);
	else
		udelay(settle_us);
	dsp->command_queue_base = hpi_read16be(dsp, DSP_COMMAND_QUEUE);
	dsp->command_index = 0;
}

void dsp_start_loaded(struct voice_dsp *dsp)
{
	char *texts = kzalloc(2 * (VERSION_TEXT_WORDS + VERSION_LONG_TEXT_WORDS), GFP_KERNEL);
	u16 version;

	mutex_lock(&dsp->hpi_lock);
	udelay(5);
	hpi_write16(dsp, IDENTITY_FLAG | (dsp->index & 0x7FFF), DSP_IDENTITY);
	udelay(5);
	boot(dsp, 5000);
	printk("## command_queue_base(%x): %x dsp_id: %d\n", DSP_COMMAND_QUEUE,
	       dsp->command_queue_base, dsp->index);
	version = hpi_read16be(dsp, DSP_VERSION);
	if (texts) {
		read_text(dsp, DSP_VERSION_TEXT, texts, VERSION_TEXT_WORDS);
		read_text(dsp, DSP_VERSION_LONG_TEXT, texts + 2 * VERSION_TEXT_WORDS,
			  VERSION_LONG_TEXT_WORDS);
		pr_info("vxr5400mr_dsp%d: %u.%u (%s %s)\n", dsp->index, version >> 8,
			version & 0xFF, texts, texts + 2 * VERSION_TEXT_WORDS);
	}
	mutex_unlock(&dsp->hpi_lock);
	kfree(texts);
}

void dsp_start_builtin(struct voice_dsp *dsp)
{
	if (dsp->index == 0)
		dsp_reset_pulse();
	mutex_lock(&dsp->hpi_lock);
	hpi_write16s(dsp, DSP_PROGRAM_START, dsp_program, DSP_PROGRAM_WORDS);
	boot(dsp, 200);
	mutex_unlock(&dsp->hpi_lock);
}

static int dspctl_open(struct inode *inode, struct file *file)
{
	struct dspctl_device *ctl = container_of(inode->i_cdev, struct dspctl_device, cdev);

	pr_debug("%s - index: %d\n\n", __func__, ctl->index);
	file->private_data = ctl;
	return 0;
}

static int dspctl_release(struct inode *inode, struct file *file)
{
	struct dspctl_device *ctl = file->private_data;

	pr_debug("%s - index: %d\n\n", __func__, ctl->index);
	return 0;
}

static long do_dsp_mread(u32 id, struct dspctl_block *block, unsigned long arg)
{
	const size_t words = min_t(size_t, block->length, DSPCTL_WORDS);

	pr_debug("%s - dsp id: %d addr: 0x%4.4X len: %d\n", __func__, id, block->address,
		 block->length);
	hpi_read16s_by_dsp_id(id, block->address, block->data, words);
	return copy_to_user((void __user *)arg, block, sizeof(*block)) ? -EFAULT : 0;
}

static long dspctl_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	const u32 id = ((struct dspctl_device *)file->private_data)->index;
	struct dspctl_block *block;
	long result = 0;

	pr_debug("%s - cmd: %d\n", __func__, _IOC_NR(cmd));
	if (_IOC_TYPE(cmd) != DSPCTL_TYPE || _IOC_NR(cmd) > DSPCTL_HIGHEST_NUMBER)
		return -ENOTTY;
	block = kmalloc(sizeof(*block), GFP_KERNEL);
	if (!block)
		return -ENOMEM;
	if (copy_from_user(block, (const void __user *)arg, sizeof(*block))) {
		kfree(block);
		return -EFAULT;
	}
	switch (_IOC_NR(cmd)) {
	case DSPCTL_NUMBER_MREAD:
		result = do_dsp_mread(id, block, arg);
		break;
	case DSPCTL_NUMBER_MWRITE:
		pr_debug("%s - dsp id: %d addr: 0x%4.4X data: 0x%4.4X\n", "do_dsp_mwrite", id,
			 block->address, block->length);
		hpi_write16_by_dsp_id(id, block->address, &block->length, 1);
		break;
	case DSPCTL_NUMBER_GAIN:
		pr_debug("%s - dsp id: %d channel: %d gain: %d\n", "do_dsp_gain", id,
			 block->address, block->length);
		change_rfp_rx_gain(id, block->address, block->length);
		break;
	default:
		pr_debug("%s - unknown ioctl-command %d\n", __func__, _IOC_NR(cmd));
	}
	kfree(block);
	return result;
}

static const struct file_operations dspctl_fops = {
	.owner = THIS_MODULE,
	.open = dspctl_open,
	.release = dspctl_release,
	.unlocked_ioctl = dspctl_ioctl,
};

int dspctl_init(struct voice_dsp *dsp)
{
	struct dspctl_device *ctl = &dspctl_devices[dsp->index];
	int err;

	ctl->index = dsp->index;
	cdev_init(&ctl->cdev, &dspctl_fops);
	ctl->cdev.owner = THIS_MODULE;
	err = cdev_add(&ctl->cdev, MKDEV(DSPCTL_MAJOR, dsp->index), 1);
	dsp->has_dspctl = err == 0;
	return err;
}

void dspctl_exit(struct voice_dsp *dsp)
{
	if (dsp->has_dspctl)
		cdev_del(&dspctl_devices[dsp->index].cdev);
	dsp->has_dspctl = false;
}
