/* Forwards register accesses to the link FPGA over the SerDes connection, and owns the module's
 * devices. */
#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/link/hosense.h"
#include "drivers/qbp/link/serdes.h"

#define READ_POLL_US 2
#define WRITE_POLL_US 5
#define LINK_POLL_US 5
#define MANY_CHECKS 101
#define FEW_CHECKS 5
#define SILENT_US 10000 /* 10 ms without an answer: the link FPGA is taken for silent */

/* clang-format off */
static const struct {
	unsigned int major;
	const char *name;
	const struct file_operations *fops;
} devices[] = {
	{ 250, "GW_SerDes_TSI_Controller",  &serdes_tsi_fops },
	{ 247, "GW_SerDes_IO_Controller",   &serdes_io_fops },
	{ 246, "GW_SerDes_UART_Controller", &serdes_uart_fops },
};
/* clang-format on */

static void __iomem *serdes_c;
static void __iomem *serdes_d; /* mirrors the link FPGA's registers */
static resource_size_t serdes_d_size;

/* One forwarded access at a time. */
static DEFINE_SPINLOCK(window_lock);

u16 serdes_read_control(u32 reg)
{
	return mfpga_ioread16be(serdes_c + reg);
}

void serdes_write_control(u16 value, u32 reg)
{
	mfpga_iowrite16be(value, serdes_c + reg);
}

static bool wait_for_status(u16 bit, bool wanted, int checks, unsigned int pause_us)
{
	while (checks--) {
		if (!!(serdes_read_control(SERDES_REG_STATUS) & bit) == wanted)
			return true;
		udelay(pause_us);
	}
	return false;
}

static bool forward_read(u32 offset, int checks, u16 *value)
{
	bool answered;

	mfpga_ioread16be(serdes_d + offset);
	answered = wait_for_status(SERDES_READ_DONE, true, checks, READ_POLL_US);
	*value = serdes_read_control(SERDES_REG_READ_DATA);
	return answered;
}

/* Once for each accessor, so that a silent FPGA does not flood the log. */
static int no_response(bool *logged, const char *accessor)
{
	if (!*logged)
		pr_err("%s - no respons from serdes \n", accessor);
	*logged = true;
	return -ETIMEDOUT;
}

int serdesbuf_ioread16be(u32 offset)
{
	static bool logged;
	unsigned long flags;
	bool answered;
	u16 value;

	spin_lock_irqsave(&window_lock, flags);
	answered = forward_read(offset, MANY_CHECKS, &value);
	spin_unlock_irqrestore(&window_lock, flags);
	return answered ? value : no_response(&logged, __func__);
}
EXPORT_SYMBOL(serdesbuf_ioread16be);

int serdesbuf_iowrite16be(u16 value, u32 offset)
{
	static bool logged;
	unsigned long flags;
	bool free;

	spin_lock_irqsave(&window_lock, flags);
	free = wait_for_status(SERDES_WRITE_PENDING, false, MANY_CHECKS, WRITE_POLL_US);
	if (free)
		mfpga_iowrite16be(value, serdes_d + offset);
	spin_unlock_irqrestore(&window_lock, flags);
	return free ? 0 : no_response(&logged, __func__);
}
EXPORT_SYMBOL(serdesbuf_iowrite16be);

bool serdes_is_link_register(loff_t offset)
{
	return offset >= 0 && offset < serdes_d_size && !(offset & 1);
}

static void clear_stale_read(void)
{
	if (!(serdes_read_control(SERDES_REG_STATUS) & SERDES_READ_DONE))
		return;
	pr_warn("WARNING: Read data ready flag raised when no read requests made, should not happen!!\n");
	serdes_read_control(SERDES_REG_READ_DATA);
}

void serdes_clear_stale_read(void)
{
	unsigned long flags;

	spin_lock_irqsave(&window_lock, flags);
	clear_stale_read();
	spin_unlock_irqrestore(&window_lock, flags);
}

/* Once for each kind of wait, so that a silent FPGA does not flood the log. */
static void log_silence(bool *logged, const char *what)
{
	if (*logged)
		return;
	*logged = true;
	pr_err("serdes: the link FPGA gave no %s in %d ms\n", what, SILENT_US / 1000);
}

int serdes_read_when_ready(u32 offset, u16 *value)
{
	static bool logged, logged_data;
	unsigned long flags;
	bool answered;

	spin_lock_irqsave(&window_lock, flags);
	if (!wait_for_status(SERDES_LINK_READY, true, SILENT_US / LINK_POLL_US, LINK_POLL_US)) {
		spin_unlock_irqrestore(&window_lock, flags);
		log_silence(&logged, "link ready");
		return -ETIMEDOUT;
	}
	clear_stale_read();
	answered = forward_read(offset, FEW_CHECKS, value);
	spin_unlock_irqrestore(&window_lock, flags);
	if (answered)
		return 0;
	if (!logged_data)
		pr_err("ERROR: No reply from linkFPGA at SerDes\n");
	logged_data = true;
	return -ETIMEDOUT;
}

int serdes_read_patiently(u32 offset, u16 *value)
{
	static bool logged;
	unsigned long flags;
	bool answered;

	spin_lock_irqsave(&window_lock, flags);
	answered = forward_read(offset, SILENT_US / READ_POLL_US, value);
	spin_unlock_irqrestore(&window_lock, flags);
	if (answered)
		return 0;
	log_silence(&logged, "read data");
	return -ETIMEDOUT;
}

static void unmap_windows(void)
{
	if (serdes_c)
		iounmap(serdes_c);
	if (serdes_d)
		iounmap(serdes_d);
}

static void unregister_devices(size_t count)
{
	while (count--)
		unregister_chrdev(devices[count].major, devices[count].name);
}

static int register_devices(void)
{
	for (size_t i = 0; i < ARRAY_SIZE(devices); i++) {
		int err = register_chrdev(devices[i].major, devices[i].name, devices[i].fops);

		if (err) {
			pr_err("Could not add %s\n", devices[i].name);
			unregister_devices(i);
			return err;
		}
	}
	return 0;
}

static int serdes_probe(struct platform_device *pdev)
{
	struct resource *control = node_window(pdev, 0);
	struct resource *data = node_window(pdev, 1);
	int err = -EIO;

	log_exec();
	if (!control || !data)
		return -ENODEV;
	pr_info("Phy base serdes_c = %x %x serdes_d = %x %x\n", RESOURCE_RANGE(control),
		RESOURCE_RANGE(data));
	serdes_c = map_window(control);
	serdes_d = map_window(data);
	serdes_d_size = resource_size(data);
	serdes_io_init();
	serdes_uart_init();
	if (serdes_c && serdes_d)
		err = register_devices();
	else
		pr_err("Unable to map registers\n");
	if (err) {
		unmap_windows();
		return err;
	}
	if (is_link_mounted())
		hosense_open(serdesbuf_ioread16be, serdesbuf_iowrite16be);
	return 0;
}

static int serdes_remove(struct platform_device *pdev)
{
	log_exec();
	serdes_uart_stop();
	unregister_devices(ARRAY_SIZE(devices));
	if (is_link_mounted())
		hosense_close();
	unmap_windows();
	return 0;
}

DEFINE_NODE_DRIVER(serdes, "mfpga,serdes", "mfpga,serdes");
module_platform_driver(serdes_driver);
MODULE_DESCRIPTION("SerDes link to the link board");
MODULE_LICENSE("GPL");
