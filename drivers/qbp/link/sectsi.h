/* The registers of the secondary time-slot interchange, by index. */
#pragma once

#include "drivers/kernel.h"

/* An index beyond the last register reads as 0 and is not written. */
int sec_tsi_ioread16be(u32 index);
int sec_tsi_iowrite16be(u16 value, u32 index);
