/* Reads a card's EEPROM through the I2C client that the device tree gives its slot. */
#include "drivers/qbp/board/qbp_eeprom.h"

#include "drivers/board_support.h"
#include "drivers/qbp/board/cpugpio.h"

/* Reads bytes from the EEPROM of a slot, found by the name of a child node of the I2C controller
   in the device tree. The read raises the IIC select line for the transfer only, and drops the
   device reference that the search took. Loading and unloading the module only log. */
#define SLOT_NAME_LENGTH 5

/* With a reference for the caller. */
static struct i2c_client *find_eeprom_i2c_client_from_slot(u32 slot)
{
	struct device_node *controller = of_find_compatible_node(NULL, NULL, "fsl-i2c");
	struct device_node *child;
	struct i2c_client *client;
	char name[16];

	if (!controller)
		return NULL;
	snprintf(name, sizeof(name), "slot%d", slot);
	for_each_child_of_node(controller, child) {
		/* Only the first five characters count, so "slot3" also matches a longer name that starts
		   so, and slot numbers must have one digit. */
		if (strncmp(child->name, name, SLOT_NAME_LENGTH) == 0)
			break;
	}
	of_node_put(controller);
	/* The loop leaves NULL when it runs to its end; after a break it leaves a reference to the
	   child, which is put below. */
	if (!child) {
		pr_err("%s - No eeprom child founded on this slot %d!\n", __func__, slot);
		return NULL;
	}
	client = of_find_i2c_device_by_node(child);
	if (client)
		pr_info("Eeprom child founded %s \n", child->name);
	else
		pr_err("%s - No eeprom client founded on this slot %d!\n", __func__, slot);
	of_node_put(child);
	return client;
}

ssize_t qbp_eeprom_ee_read(u32 slot, u8 *buffer, unsigned int offset, size_t count)
{
	struct i2c_client *client = find_eeprom_i2c_client_from_slot(slot);
	ssize_t result;

	if (!client)
		return 0;
	cpugpio_set(CPUGPIO_IIC_SELECT, 1);
	result = qbp_at24_eeprom_read(client, buffer, 0, offset, count);
	cpugpio_set(CPUGPIO_IIC_SELECT, 0);
	put_device(&client->dev);
	return result;
}
EXPORT_SYMBOL(qbp_eeprom_ee_read);

ssize_t qbp_eeprom_ee_write(void)
{
	cpugpio_set(CPUGPIO_IIC_SELECT, 1);
	cpugpio_set(CPUGPIO_IIC_SELECT, 0);
	return 0;
}
EXPORT_SYMBOL(qbp_eeprom_ee_write);

static int __init qbp_eeprom_init(void)
{
	log_exec();
	return 0;
}

static void __exit qbp_eeprom_exit(void)
{
	log_exec();
}

module_init(qbp_eeprom_init);
module_exit(qbp_eeprom_exit);
MODULE_DESCRIPTION("Card identity EEPROMs");
MODULE_LICENSE("GPL");
