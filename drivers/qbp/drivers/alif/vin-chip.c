/* vinchip: binds to each VIN voice chip of the analog line card and keeps its record, with the
 * records of the chip's four lines. */
#include "drivers/qbp/board/mainfpgaio.h"
#include "drivers/qbp/drivers/alif/vin_firmware.h"
#include "drivers/qbp/drivers/alif/vinchip.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

static int vin_probe(struct device *dev)
{
	struct vin_chip *chip;

	pr_notice("exec: %s.\n", __func__);
	chip = analog_block_probe(dev, sizeof(*chip));
	if (IS_ERR(chip))
		return PTR_ERR(chip);
	vin_mbox_inits(chip);
	for (int i = 0; i < VIN_CHANNELS; i++)
		vin_dtmf_queue_init(&chip->channels[i]);
	return 0;
}

static int vin_remove(struct device *dev)
{
	struct vin_chip *chip = dev_get_drvdata(dev);

	pr_notice("exec: %s.\n", __func__);
	vin_mbox_free(chip);
	for (int i = 0; i < VIN_CHANNELS; i++)
		vin_dtmf_queue_free(&chip->channels[i]);
	analog_block_remove(dev);
	return 0;
}

static const struct qbp_device_id vin_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, ANALOG_SUB_VIN, "vin" },
	{},
};

static struct qbp_driver vin_driver = {
	.version = "0.01",
	.id_table = vin_ids,
	.driver = { .name = "vin", .probe = vin_probe, .remove = vin_remove },
};

static int __init vin_init(void)
{
	int err;

	pr_notice("exec: %s.\n", __func__);
	vin_firmware_build();
	err = qbp_register_driver(&vin_driver);
	if (!err)
		pr_notice("exec: %s done.\n", __func__);
	return err;
}

static void __exit vin_exit(void)
{
	pr_notice("exec: %s.\n", __func__);
	qbp_unregister_driver(&vin_driver);
}

module_init(vin_init);
module_exit(vin_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The VIN voice chips of the analog line card");
