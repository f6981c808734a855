/* Shows the version of the main FPGA's image. */
#include "drivers/kernel.h"

/* Maps one 16-bit register of the FPGA and shows its value in the sysfs attribute pcs. The probe
   claims the memory region, maps it and creates the attribute last, because a read may come as
   soon as that exists; the remove goes the opposite way. */
static void __iomem *pcs_reg;

static ssize_t pcs_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	/* The number is decimal with at least two digits: a register value of 7 reads as "07__". */
	return sysfs_emit(buf, "%02i__\n", ioread16be(pcs_reg));
}
static DEVICE_ATTR_RO(pcs);

static int fpgapcs_probe(struct platform_device *pdev)
{
	struct resource *res = node_window(pdev, 0);
	int err;

	log_exec();
	if (!res)
		return -ENODEV;
	pr_info("Phy base pcs = %x %x\n", RESOURCE_RANGE(res));
	if (!request_mem_region(res->start, resource_size(res), KBUILD_MODNAME)) {
		pr_err("Memory region busy\n");
		return -EBUSY;
	}
	pcs_reg = map_window(res);
	if (!pcs_reg) {
		pr_err("Unable to map registers\n");
		err = -EIO;
		goto release;
	}
	err = device_create_file(&pdev->dev, &dev_attr_pcs);
	if (!err)
		return 0;
	/* Falls through to the label, so the region is released here as well as after a failed
	   mapping. */
	pr_err("Unable to create attribute\n");
	iounmap(pcs_reg);
release:
	release_mem_region(res->start, resource_size(res));
	return err;
}

static int fpgapcs_remove(struct platform_device *pdev)
{
	struct resource *res = node_window(pdev, 0);

	log_exec();
	device_remove_file(&pdev->dev, &dev_attr_pcs);
	iounmap(pcs_reg);
	release_mem_region(res->start, resource_size(res));
	return 0;
}

DEFINE_NODE_DRIVER(fpgapcs, "mfpga,pcs", "mfpga,pcs");
module_platform_driver(fpgapcs_driver);
MODULE_DESCRIPTION("Main FPGA version");
MODULE_LICENSE("GPL");
