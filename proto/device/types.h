// The headers of this folder are read by the drivers, in kernel C, as well as by the programs. Both run on
// the same CPU, so numbers are in its own byte order unless a layout says otherwise.
#pragma once

#ifdef __KERNEL__
#include <linux/build_bug.h>
#include <linux/types.h>
#else
#include <assert.h>
#include <stdint.h>
#endif
