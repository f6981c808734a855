/* The backplane's housekeeping interrupt, one for each DECT multiframe. */
#pragma once

#include "drivers/kernel.h"

/* Starts counting, and makes /proc/housekeeping appear. */
void start_housekeeping(void);
