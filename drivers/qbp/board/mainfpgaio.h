/* The accessors of the 16-bit registers of the main FPGA and of the cards. All are safe in
 * interrupts. */
#pragma once

#include "drivers/kernel.h"

u16 mfpga_ioread16be(void __iomem *address);
void mfpga_iowrite16be(u16 value, void __iomem *address);

/* For an address in the window of a slot: the register's value, or -ETIMEDOUT for a read that the
 * main FPGA does not end in 10 ms. */
int __must_check qbp_ioread16be(void __iomem *address);
void qbp_iowrite16be(u16 value, void __iomem *address);
