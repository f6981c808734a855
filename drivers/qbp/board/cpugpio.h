/* The CPU's own GPIO lines. Values are raw levels; an invalid pin is logged. */
#pragma once

#include "drivers/kernel.h"

enum cpugpio_pin {
	CPUGPIO_BOARD_LED_RED = 0,
	CPUGPIO_JTAG_TCK = 1,
	CPUGPIO_JTAG_TMS = 2,
	CPUGPIO_JTAG_FROM_FPGA = 3,
	CPUGPIO_JTAG_TO_FPGA = 4,
	CPUGPIO_DEFAULT_BUTTON = 5,
	CPUGPIO_LINK_MOUNTED = 6, /* after probe: SPI chip select */
	CPUGPIO_UART1_DTR = 7,
	CPUGPIO_UART1_DSR = 8,
	CPUGPIO_UART1_DCD = 9,
	CPUGPIO_SPI_WRITE_PROTECT = 10,
	CPUGPIO_IIC_SELECT = 11,
	CPUGPIO_FRONT_LED_BLUE = 12, /* the front LEDs are lit by 0 */
	CPUGPIO_FRONT_LED_RED = 13,
	CPUGPIO_FRONT_LED_GREEN = 14,
	CPUGPIO_DSP_DETECT = 26,
	CPUGPIO_DSP_RESET = 27,
};

/* -1 for an invalid pin. */
int cpugpio_get(unsigned int pin);
void cpugpio_set(unsigned int pin, int value);
void cpugpio_dir_out(unsigned int pin, int value);

/* Changes nothing; returns the kernel's number of the line, or -1. */
int cpugpio_opendrain(unsigned int pin, int enable);

/* For each byte, every pin b of the mask takes bit 7 - b, all at once. */
void cpugpio_jtag_write(const u8 *bytes, u8 mask, size_t count);

int is_link_mounted(void);
