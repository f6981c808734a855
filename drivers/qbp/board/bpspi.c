/* Announces the backplane's SPI flash, and hands it to the bus, which reads the backplane's
 * identity. */
#include "drivers/board_support.h"
#include "drivers/qbp/qbp.h"

#define SPI_BUS_NUMBER 32766

static struct mtd_partition partitions[] = {
	{ .name = "spi_flash_hdr", .offset = 0, .size = 64 * 1024, .mask_flags = MTD_WRITEABLE },
	{ .name = "spi_flash_config", .offset = MTDPART_OFS_APPEND, .size = MTDPART_SIZ_FULL },
};

static const struct flash_platform_data flash_data = {
	.name = "qbp_spi_flash",
	.parts = partitions,
	.nr_parts = ARRAY_SIZE(partitions),
	.type = "m25p64",
};

static struct spi_board_info flash_info = {
	.modalias = "m25p64",
	.max_speed_hz = 8250000,
	.chip_select = 0,
	.mode = SPI_MODE_0,
	.platform_data = &flash_data,
};

static int bpspi_probe(struct platform_device *pdev)
{
	struct spi_controller *controller = board_spi_controller(SPI_BUS_NUMBER);
	struct spi_device *flash;

	log_exec();
	if (!controller) {
		pr_err("Error: bad bus number for SPI\n");
		return -1;
	}
	flash = spi_new_device(controller, &flash_info);
	platform_set_drvdata(pdev, flash);
	if (flash)
		qbp_dev_attach_spi(flash);
	return 0;
}

static int bpspi_remove(struct platform_device *pdev)
{
	log_exec();
	qbp_dev_detach_spi();
	spi_unregister_device(platform_get_drvdata(pdev));
	return 0;
}

static struct platform_driver bpspi_driver = {
	.probe = bpspi_probe,
	.remove = bpspi_remove,
	.driver = { .name = "qbp-spi" },
};

module_platform_driver(bpspi_driver);
MODULE_DESCRIPTION("Backplane SPI flash");
MODULE_LICENSE("GPL");
