/* The 16 input and 16 output lines of the main FPGA. */
#pragma once

#include "drivers/kernel.h"

/* Inputs 0 to 7 are low while a card is in that slot. */
#define FPGAGPIO_IN_JTAG_DATA 9

#define FPGAGPIO_OUT_RESYNC_4MHZ 3
#define FPGAGPIO_OUT_JTAG_IDLE 4
#define FPGAGPIO_OUT_NO_LINK_BOARD 8
#define FPGAGPIO_OUT_DSP_DETECTED 10

u16 fpgagpio_in_get(void);
int fpgagpio_in_line_get(unsigned int bit);

int fpgagpio_out_line_get(unsigned int bit);
void fpgagpio_out_line_set(unsigned int bit, int value);
void fpgagpio_out_mask_set(u16 value, u16 mask);

/* Plays the bytes onto the masked outputs, one after the other and undisturbed. */
void fpgagpio_out_mask_set_rep8(const u8 *bytes, u16 mask, size_t count);

void vxr5400_main_fpga_resync_4mhz(void);
