/* What the two JTAG devices share. The firmware agent writes one byte for each clock step. */
#pragma once

#include "drivers/kernel.h"

#define JTAG_DATA_LOW 0x10

/* A read is always one byte, which shows the data line inverted. */
static inline ssize_t jtag_report_level(const char *caller, int level, char __user *buf)
{
	char byte = level ? 0 : JTAG_DATA_LOW;

	if (put_user(byte, buf)) {
		pr_err("ERROR: %s copy_to_user failed.\n", caller);
		return -EFAULT;
	}
	return 1;
}
