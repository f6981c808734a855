/* The CPU's GPIO lines, and what one of them tells at start: whether a link board is mounted. */
#include "drivers/qbp/board/cpugpio.h"

#include "drivers/board_support.h"

#define INPUT -1
#define COMMAND_PINS 32
#define IMMR_SICR_LOW 0x114
#define IMMR_SICR_HIGH 0x118

/* In the order of the node's "gpios". */
/* clang-format off */
static const struct {
	enum cpugpio_pin pin;
	int initial;
} lines[] = {
	{ CPUGPIO_BOARD_LED_RED,     0 },
	{ CPUGPIO_JTAG_TCK,          0 },
	{ CPUGPIO_JTAG_TMS,          0 },
	{ CPUGPIO_JTAG_FROM_FPGA,    INPUT },
	{ CPUGPIO_JTAG_TO_FPGA,      0 },
	{ CPUGPIO_DEFAULT_BUTTON,    INPUT },
	{ CPUGPIO_LINK_MOUNTED,      INPUT },
	{ CPUGPIO_UART1_DTR,         0 },
	{ CPUGPIO_UART1_DSR,         INPUT },
	{ CPUGPIO_UART1_DCD,         INPUT },
	{ CPUGPIO_SPI_WRITE_PROTECT, 1 },
	{ CPUGPIO_IIC_SELECT,        0 },
	{ CPUGPIO_FRONT_LED_BLUE,    0 },
	{ CPUGPIO_FRONT_LED_RED,     0 },
	{ CPUGPIO_FRONT_LED_GREEN,   0 },
	{ CPUGPIO_DSP_DETECT,        INPUT },
	{ CPUGPIO_DSP_RESET,         0 },
};
/* clang-format on */

static struct gpio_desc *descs[CPUGPIO_DSP_RESET + 1]; /* by pin; NULL for an invalid one */
static int link_mounted;
static struct proc_dir_entry *nolink;

static struct gpio_desc *find_line(const char *caller, unsigned int pin)
{
	if (pin < ARRAY_SIZE(descs) && descs[pin])
		return descs[pin];
	pr_err("%s - Invalid pin: %d\n", caller, pin);
	return NULL;
}

int cpugpio_get(unsigned int pin)
{
	struct gpio_desc *line = find_line(__func__, pin);

	return line ? gpiod_get_raw_value(line) : -1;
}
EXPORT_SYMBOL(cpugpio_get);

void cpugpio_set(unsigned int pin, int value)
{
	struct gpio_desc *line = find_line(__func__, pin);

	if (line)
		gpiod_set_raw_value(line, value);
}
EXPORT_SYMBOL(cpugpio_set);

void cpugpio_dir_out(unsigned int pin, int value)
{
	struct gpio_desc *line = find_line(__func__, pin);

	if (line)
		gpiod_direction_output_raw(line, value);
}
EXPORT_SYMBOL(cpugpio_dir_out);

int cpugpio_opendrain(unsigned int pin, int enable)
{
	struct gpio_desc *line = find_line(__func__, pin);

	return line ? desc_to_gpio(line) : -1;
}
EXPORT_SYMBOL(cpugpio_opendrain);

void cpugpio_jtag_write(const u8 *bytes, u8 mask, size_t count)
{
	struct gpio_desc *selected[BITS_PER_BYTE];
	u8 source_bits[BITS_PER_BYTE];
	unsigned int width = 0;

	for (unsigned int pin = 0; pin < BITS_PER_BYTE; pin++) {
		if (!(mask & BIT(pin)))
			continue;
		if (!descs[pin]) {
			pr_err("%s - Invalid mask: %x\n", __func__, mask);
			return;
		}
		selected[width] = descs[pin];
		source_bits[width++] = 0x80 >> pin;
	}
	for (size_t i = 0; i < count; i++) {
		unsigned long values = 0;

		for (unsigned int line = 0; line < width; line++) {
			if (bytes[i] & source_bits[line])
				values |= BIT(line);
		}
		gpiod_set_raw_array_value(width, selected, NULL, &values);
	}
}
EXPORT_SYMBOL(cpugpio_jtag_write);

int is_link_mounted(void)
{
	return link_mounted;
}
EXPORT_SYMBOL(is_link_mounted);

static ssize_t mpc83xx_gpio_cmd_store(struct device *dev, struct device_attribute *attr,
				      const char *buf, size_t count)
{
	int pin, value;

	if (count > 3 && sscanf(buf, "%d,%d", &pin, &value) == 2 && pin >= 0 && pin < COMMAND_PINS)
		cpugpio_set(pin, value);
	else
		pr_err("%s - unsupported cmd: %s\n", __func__, buf);
	return count;
}
static DEVICE_ATTR_WO(mpc83xx_gpio_cmd);

static int nolink_show(struct seq_file *file, void *unused)
{
	return 0;
}

static void claim_lines(struct device_node *node)
{
	for (size_t i = 0; i < ARRAY_SIZE(lines); i++) {
		int gpio = of_get_named_gpio(node, "gpios", i);
		struct gpio_desc *line;

		if (!gpio_is_valid(gpio) || gpio_request(gpio, KBUILD_MODNAME))
			continue;
		line = gpio_to_desc(gpio);
		descs[lines[i].pin] = line;
		if (lines[i].initial == INPUT)
			gpiod_direction_input(line);
		else
			gpiod_direction_output_raw(line, lines[i].initial);
	}
}

static void log_pin_multiplexing(void)
{
	void __iomem *immr = ioremap(get_immrbase(), IMMR_SICR_HIGH + sizeof(u32));

	if (!immr)
		return;
	pr_info("psicr_h: %x psicr_l: %x\n", ioread32be(immr + IMMR_SICR_HIGH),
		ioread32be(immr + IMMR_SICR_LOW));
	iounmap(immr);
}

static int cpugpio_probe(struct platform_device *pdev)
{
	log_exec();
	claim_lines(pdev->dev.of_node);
	if (device_create_file(&pdev->dev, &dev_attr_mpc83xx_gpio_cmd))
		pr_err("sysfs_create_file failed\n");
	log_pin_multiplexing();

	link_mounted = cpugpio_get(CPUGPIO_LINK_MOUNTED) == 1;
	if (!link_mounted) {
		nolink = proc_create_single("nolink", 0444, NULL, nolink_show);
		if (!nolink)
			pr_err("%s failed\n", "nolink_create_proc_files");
	}
	cpugpio_dir_out(CPUGPIO_LINK_MOUNTED, 1);
	return 0;
}

static int cpugpio_remove(struct platform_device *pdev)
{
	log_exec();
	proc_remove(nolink);
	nolink = NULL;
	device_remove_file(&pdev->dev, &dev_attr_mpc83xx_gpio_cmd);
	for (size_t pin = 0; pin < ARRAY_SIZE(descs); pin++) {
		if (descs[pin])
			gpio_free(desc_to_gpio(descs[pin]));
		descs[pin] = NULL;
	}
	return 0;
}

DEFINE_NODE_DRIVER(cpugpio, "cpugpio", "vxr5400,cpu-gpio");
module_platform_driver(cpugpio_driver);
MODULE_DESCRIPTION("CPU GPIO lines");
MODULE_LICENSE("GPL");
