/* Getting an FPGA programmed. */
#pragma once

#include "drivers/kernel.h"

/*
 * Asking for the image makes the firmware agent play it through a JTAG device; the kernel has no
 * use for the contents. Returns 0 or a logged error.
 */
static inline int load_fpga_image(const char *name, struct device *dev)
{
	const struct firmware *image;
	int err = request_firmware(&image, name, dev);

	if (err)
		pr_err("request_firmware failed\n");
	else
		release_firmware(image);
	return err;
}
