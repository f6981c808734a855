/* Lets modpost resolve board_support.h against a kernel that is not the board's. It drives nothing.
 */
#include "drivers/board_support.h"

unsigned int GET_MFPGA_IRQ(unsigned int source)
{
	return IRQ_NOTCONNECTED;
}
EXPORT_SYMBOL(GET_MFPGA_IRQ);

void ENABLE_MFPGA_IRQ(void)
{
}
EXPORT_SYMBOL(ENABLE_MFPGA_IRQ);

/* Linux has its own on the board's family of processors. */
#ifndef CONFIG_FSL_SOC
phys_addr_t get_immrbase(void)
{
	return -1;
}
EXPORT_SYMBOL(get_immrbase);
#endif

struct spi_controller *board_spi_controller(u16 bus_number)
{
	return NULL;
}
EXPORT_SYMBOL(board_spi_controller);

ssize_t qbp_at24_eeprom_read(struct i2c_client *client, u8 *buffer, int unused, unsigned int offset,
			     size_t count)
{
	return -ENODEV;
}
EXPORT_SYMBOL(qbp_at24_eeprom_read);

void set_gpio_xx(u32 mask)
{
}
EXPORT_SYMBOL(set_gpio_xx);

void unset_gpio_xx(u32 mask, int unused)
{
}
EXPORT_SYMBOL(unset_gpio_xx);

int tdm_register_client(struct tdm_client *client)
{
	return -ENODEV;
}
EXPORT_SYMBOL(tdm_register_client);

void tdm_deregister_client(struct tdm_client *client)
{
}
EXPORT_SYMBOL(tdm_deregister_client);

MODULE_LICENSE("GPL");
