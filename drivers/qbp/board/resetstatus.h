/* Why the CPU was last reset. */
#pragma once

#include "drivers/kernel.h"

/* The reset status register as it was when the module was loaded. */
u32 get_cpu_reset_status(void);

int is_watchdog_reset(void);
