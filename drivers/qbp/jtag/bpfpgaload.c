/* Has the backplane interface FPGA programmed. A request needs a device, so the module makes one
 * up. */
#include "drivers/qbp/jtag/fpga_image.h"

static struct device ghost;
static bool registered;

static void ghost_release(struct device *dev)
{
	pr_debug("firmware_example : ghost device released\n");
}

static int __init bpfpgaload_init(void)
{
	log_exec();
	ghost = (struct device){ .init_name = "ghost0", .release = ghost_release };
	registered = device_register(&ghost) == 0;
	if (registered) {
		load_fpga_image("jtag_bp_bif_mt8952b.rbf", &ghost);
	} else {
		pr_err("device_register failed\n");
		put_device(&ghost);
	}
	return 0;
}

static void __exit bpfpgaload_exit(void)
{
	log_exec();
	if (registered)
		device_unregister(&ghost);
}

module_init(bpfpgaload_init);
module_exit(bpfpgaload_exit);
MODULE_DESCRIPTION("Loader of the backplane FPGA");
MODULE_LICENSE("GPL");
