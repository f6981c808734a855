/* Where the backplane's slots lie in the address space. */
#pragma once

#include "drivers/kernel.h"

/* The start of the slot's 2 MiB; valid once the module has probed. */
phys_addr_t GET_BACPLANE_PHY_BASE(u32 slot);
