/* Takes the address of the backplane window from the device tree. */
#include "drivers/qbp/board/bpbase.h"

#define SLOT_SHIFT 21

static phys_addr_t window_base;

phys_addr_t GET_BACPLANE_PHY_BASE(u32 slot)
{
	return window_base + (slot << SLOT_SHIFT);
}
EXPORT_SYMBOL(GET_BACPLANE_PHY_BASE);

static int bpbase_probe(struct platform_device *pdev)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);

	log_exec();
	if (!res) {
		pr_err("failed to get address\n");
		return -1;
	}
	pr_info("Phy base back plane = %x %x\n", RESOURCE_RANGE(res));
	window_base = res->start;
	pr_info("Back plane phys_base %x \n", (unsigned int)window_base);
	return 0;
}

static int bpbase_remove(struct platform_device *pdev)
{
	log_exec();
	return 0;
}

DEFINE_NODE_DRIVER(bpbase, "qbp,backplane", "qbp,backplane");
module_platform_driver(bpbase_driver);
MODULE_DESCRIPTION("Backplane window");
MODULE_LICENSE("GPL");
