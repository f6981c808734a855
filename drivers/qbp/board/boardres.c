/* The CPU board's platform devices that the device tree does not list. */
#include "drivers/kernel.h"

static const char *const names[] = { "linkfpga-firmware", "mainfpga-firmware", "qbp-spi" };
static struct platform_device *devices[ARRAY_SIZE(names)];

static void unregister_devices(size_t count)
{
	while (count--)
		platform_device_unregister(devices[count]);
}

static int __init boardres_init(void)
{
	log_exec();
	for (size_t i = 0; i < ARRAY_SIZE(names); i++) {
		devices[i] = platform_device_register_simple(names[i], 0, NULL, 0);
		if (IS_ERR(devices[i])) {
			unregister_devices(i);
			return PTR_ERR(devices[i]);
		}
	}
	return 0;
}

static void __exit boardres_exit(void)
{
	log_exec();
	unregister_devices(ARRAY_SIZE(devices));
}

module_init(boardres_init);
module_exit(boardres_exit);
MODULE_DESCRIPTION("Platform devices of the CPU board");
MODULE_LICENSE("GPL");
