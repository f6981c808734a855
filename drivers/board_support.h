/* What the boards' own kernels offer beyond Linux, and the two outside modules of the media card.
 */
#pragma once

#include "drivers/kernel.h"
#include "drivers/tdm_client.h"

/* Interrupt sources of the main FPGA; 0 to 7 are the backplane slots. */
enum {
	MFPGA_IRQ_CARD_DETECT = 12,
	MFPGA_IRQ_MULTILINK = 13,
	MFPGA_IRQ_LINK_DETECTOR = 14,
	MFPGA_IRQ_MAIN_DETECTOR = 15,
};

unsigned int GET_MFPGA_IRQ(unsigned int source);
void ENABLE_MFPGA_IRQ(void);

/* The physical address of the CPU's internal register block. */
phys_addr_t get_immrbase(void);

/* NULL when there is no such bus. */
struct spi_controller *board_spi_controller(u16 bus_number);

/* Returns the number of bytes read. */
ssize_t qbp_at24_eeprom_read(struct i2c_client *client, u8 *buffer, int unused, unsigned int offset,
			     size_t count);

/* The GPIO control module: lights and darkens the LED segments in the mask. */
void set_gpio_xx(u32 mask);
void unset_gpio_xx(u32 mask, int unused);
