/*
 * The kernel, as every driver sees it: Linux under kbuild, host/kernel in the simulated board.
 * A driver includes no other header of the kernel, and none of the C library.
 */
#pragma once

#ifdef __KERNEL__
#include <asm/unaligned.h>
#include <linux/cdev.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/firmware.h>
#include <linux/fs.h>
#include <linux/gpio.h>
#include <linux/gpio/consumer.h>
#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kfifo.h>
#include <linux/kref.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_device.h>
#include <linux/of_gpio.h>
#include <linux/of_irq.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spi/flash.h>
#include <linux/spi/spi.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>
#else
#include "host/kernel/api/api.h"
#endif

/* The notice of every load, unload, probe and remove. */
#define log_exec() pr_notice("exec: %s\n", __func__)

/*
 * Defines <prefix>_driver, of <prefix>_probe and <prefix>_remove, for a device-tree node. The node
 * cannot be unbound by hand, so it goes only with its module, which an open file keeps loaded.
 */
#define DEFINE_NODE_DRIVER(prefix, driver_name, node_compatible)                               \
	static const struct of_device_id prefix##_ids[] = { { .compatible = node_compatible }, \
							    {} };                              \
	static struct platform_driver prefix##_driver = {                                      \
		.probe = prefix##_probe,                                                       \
		.remove = prefix##_remove,                                                     \
		.driver = { .name = driver_name,                                               \
			    .of_match_table = prefix##_ids,                                    \
			    .suppress_bind_attrs = true },                                     \
	}

/* The first and last address of a resource, for two "%x". */
#define RESOURCE_RANGE(res) (unsigned int)(res)->start, (unsigned int)(res)->end

/* A register window of the device's node; its absence is logged. */
static inline struct resource *node_window(struct platform_device *pdev, unsigned int index)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, index);

	if (!res)
		pr_err("failed to get %s address \n", pdev->name);
	return res;
}

static inline void __iomem *map_window(const struct resource *res)
{
	return ioremap(res->start, resource_size(res));
}
