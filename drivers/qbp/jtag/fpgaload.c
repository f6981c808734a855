/* Has the main FPGA and the link board's FPGA programmed. */
#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/jtag/fpga_image.h"

/* Registers two platform drivers whose probes request a firmware image, which is what gets an FPGA
   programmed. The main FPGA's driver is registered first and shows its success as a sysfs file;
   the link FPGA's requests an image only when a link board is mounted. */
static const char mainfpga_firmware[] = "jtag_cpu_main_fpga.rbf";
static const char linkfpga_firmware[] = "jtag_cpu_link_fpga.rbf";

/* It tells by being there. */
static ssize_t firmware_loaded_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return 0;
}
static DEVICE_ATTR_RO(firmware_loaded);

static int mainfpga_probe(struct platform_device *pdev)
{
	log_exec();
	/* The file is created only after the request succeeded, so that user space never sees it for
	   an FPGA whose load failed. */
	if (load_fpga_image(mainfpga_firmware, &pdev->dev))
		return -1;
	return device_create_file(&pdev->dev, &dev_attr_firmware_loaded);
}

static int mainfpga_remove(struct platform_device *pdev)
{
	log_exec();
	device_remove_file(&pdev->dev, &dev_attr_firmware_loaded);
	return 0;
}

static int linkfpga_probe(struct platform_device *pdev)
{
	log_exec();
	/* The && binds tighter than the ?:, so without a link board the probe succeeds and requests
	   nothing. */
	return is_link_mounted() && load_fpga_image(linkfpga_firmware, &pdev->dev) ? -1 : 0;
}

static int linkfpga_remove(struct platform_device *pdev)
{
	log_exec();
	return 0;
}

static struct platform_driver mainfpga_driver = {
	.probe = mainfpga_probe,
	.remove = mainfpga_remove,
	.driver = { .name = "mainfpga-firmware" },
};

static struct platform_driver linkfpga_driver = {
	.probe = linkfpga_probe,
	.remove = linkfpga_remove,
	.driver = { .name = "linkfpga-firmware" },
};

static int __init fpgaload_init(void)
{
	int err;

	log_exec();
	err = platform_driver_register(&mainfpga_driver);
	if (err)
		return err;
	err = platform_driver_register(&linkfpga_driver);
	/* A failed init unloads the module, so the first driver must not stay registered with a
	   structure inside it. */
	if (err)
		platform_driver_unregister(&mainfpga_driver);
	return err;
}

static void __exit fpgaload_exit(void)
{
	log_exec();
	platform_driver_unregister(&linkfpga_driver);
	platform_driver_unregister(&mainfpga_driver);
}

module_init(fpgaload_init);
module_exit(fpgaload_exit);
MODULE_DESCRIPTION("Loader of the CPU board's FPGAs");
MODULE_LICENSE("GPL");
