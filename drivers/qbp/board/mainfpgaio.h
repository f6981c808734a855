/* The accessors of the 16-bit registers of the main FPGA and of the cards. All are safe in
 * interrupts. */
#pragma once

#include "drivers/kernel.h"

u16 mfpga_ioread16be(void __iomem *address);
void mfpga_iowrite16be(u16 value, void __iomem *address);

/* For an address in the window of a slot. A read that the main FPGA does not end in 10 ms fails
 * with -ETIMEDOUT, and gives all ones, as an empty slot does. */
int qbp_read16be(void __iomem *address, u16 *value);
u16 qbp_ioread16be(void __iomem *address);
void qbp_iowrite16be(u16 value, void __iomem *address);
