/* voicedsp: the two voice DSPs of the media-resource card, found in the device tree. Loads and
 * starts their firmware, shows their statistics, and offers their frame devices and maintenance
 * devices. */
#include "drivers/mr-card/voicedsp/voicedsp.h"

#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/board/fpgagpio.h"

#define DEVICE_NAME "adpcmdsp"
#define LOAD_SIZE 65536
#define LOAD_DONE_SIZE 20

static struct voice_dsp *devices[DSPS];
static u32 dsp_present;

const u8 dsp_silence[FRAME_BYTES] = { [0 ... FRAME_BYTES - 1] = 0xFF };

struct voice_dsp *get_dsp_devices(int id)
{
	return devices[id % DSPS];
}
EXPORT_SYMBOL(get_dsp_devices);

static struct voice_dsp *dsp_of(struct device *dev)
{
	return dev_get_drvdata(dev);
}

static ssize_t stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct voice_dsp *dsp = dsp_of(dev);
	ssize_t n = sysfs_emit(buf, "dsp_present: %d command_count: %lu\n", dsp->present,
			       (unsigned long)dsp->command_count);

	n += sysfs_emit_at(buf, n, "TDM tx: %lu/%lu\n", (unsigned long)dsp->tdm_tx_frames,
			   (unsigned long)dsp->tdm_tx_underruns);
	n += sysfs_emit_at(buf, n, "TDM rx: %lu/%lu\n", (unsigned long)dsp->tdm_rx_frames,
			   (unsigned long)dsp->tdm_rx_overruns);
	for (int c = 0; c < DSP_CHANNELS; c++) {
		const struct dsp_channel *tx = &dsp->write_channels[c];
		const struct dsp_channel *rx = &dsp->read_channels[c];

		if (tx->active)
			n += sysfs_emit_at(buf, n, "TDM2BP%02d: %lu/%lu\n", c,
					   (unsigned long)tx->tx_frames,
					   (unsigned long)tx->tx_underruns);
		if (rx->active)
			n += sysfs_emit_at(buf, n, "BP2TDM%02d: %lu/%lu\n", c,
					   (unsigned long)rx->rx_frames,
					   (unsigned long)rx->rx_overruns);
	}
	return n;
}
static DEVICE_ATTR_RO(stats);

/* One line for each entry up to the one that carries the wrap bit. */
static ssize_t command_queue_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct voice_dsp *dsp = dsp_of(dev);
	ssize_t n;

	mutex_lock(&dsp->hpi_lock);
	n = sysfs_emit(buf, "index: %u\n", dsp->command_index);
	for (u32 entry = 0; n < PAGE_SIZE - 1; entry++) {
		const u16 address = dsp->command_queue_base + 2 * entry;
		const u32 value =
			(u32)hpi_read16be(dsp, address) << 16 | hpi_read16be(dsp, address + 1);

		n += sysfs_emit_at(
			buf, n,
			"%02d: full=%d wrap=%d adpcm=%d channel=%d cmd=%d payload=%d gain=%d\n",
			entry, !!(value & COMMAND_FULL), !!(value & COMMAND_WRAP),
			!!(value & COMMAND_ADPCM), (value >> COMMAND_CHANNEL_SHIFT) & 0xF,
			(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
		if (value & COMMAND_WRAP)
			break;
	}
	mutex_unlock(&dsp->hpi_lock);
	return n;
}
static DEVICE_ATTR_RO(command_queue);

static ssize_t reset_store(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t count)
{
	dsp_start_builtin(dsp_of(dev));
	return count;
}
static DEVICE_ATTR_WO(reset);

static ssize_t dsppresent_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return 0;
}
static DEVICE_ATTR_RO(dsppresent);

/* A piece of the firmware file, which holds big-endian words; an odd last byte is lost. The first
 * piece resets both DSPs through DSP 0. */
static ssize_t load_write(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			  char *buf, loff_t off, size_t count)
{
	struct voice_dsp *dsp = dsp_of(kobj_to_dev(kobj));
	const size_t words = count / 2;
	u16 *image = kcalloc(max_t(size_t, words, 1), sizeof(*image), GFP_KERNEL);

	if (!image)
		return -ENOMEM;
	for (size_t i = 0; i < words; i++)
		image[i] = get_unaligned_be16(buf + 2 * i);
	if (off == 0 && dsp->index == 0)
		dsp_reset_pulse();
	mutex_lock(&dsp->hpi_lock);
	hpi_write16s(dsp, DSP_PROGRAM_START + off / 2, image, words);
	mutex_unlock(&dsp->hpi_lock);
	kfree(image);
	return count;
}
static BIN_ATTR_WO(load, LOAD_SIZE);

static ssize_t load_done_write(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			       char *buf, loff_t off, size_t count)
{
	dsp_start_loaded(dsp_of(kobj_to_dev(kobj)));
	return count;
}
static BIN_ATTR_WO(load_done, LOAD_DONE_SIZE);

static const struct of_device_id dsp0_ids[] = { { .compatible = "vxr5400II-srv-dsp0" }, {} };
static const struct of_device_id dsp1_ids[] = { { .compatible = "vxr5400II-srv-dsp1" }, {} };

static int index_of(const struct of_device_id *match)
{
	if (!strcmp(match->compatible, "vxr5400II-srv-dsp0"))
		return 0;
	if (!strcmp(match->compatible, "vxr5400II-srv-dsp1"))
		return 1;
	return -1;
}

static void create_file(struct voice_dsp *dsp, const struct device_attribute *attr)
{
	const int err = device_create_file(dsp->dev, attr);

	if (err)
		pr_err("voicedsp%d: sysfs_create_file failed: %d\n", dsp->index, err);
}

static void create_bin_file(struct voice_dsp *dsp, const struct bin_attribute *attr)
{
	const int err = sysfs_create_bin_file(&dsp->dev->kobj, attr);

	if (err)
		pr_err("voicedsp%d: sysfs_create_bin_file failed: %d\n", dsp->index, err);
}

static void create_files(struct voice_dsp *dsp)
{
	create_file(dsp, &dev_attr_stats);
	if (!dsp->present)
		return;
	create_file(dsp, &dev_attr_command_queue);
	create_file(dsp, &dev_attr_reset);
	create_bin_file(dsp, &bin_attr_load);
	create_bin_file(dsp, &bin_attr_load_done);
	dspctl_init(dsp);
	create_file(dsp, &dev_attr_dsppresent);
}

static void remove_files(struct voice_dsp *dsp)
{
	device_remove_file(dsp->dev, &dev_attr_stats);
	if (!dsp->present)
		return;
	device_remove_file(dsp->dev, &dev_attr_command_queue);
	device_remove_file(dsp->dev, &dev_attr_reset);
	sysfs_remove_bin_file(&dsp->dev->kobj, &bin_attr_load);
	sysfs_remove_bin_file(&dsp->dev->kobj, &bin_attr_load_done);
	device_remove_file(dsp->dev, &dev_attr_dsppresent);
	dspctl_exit(dsp);
}

static int fail(struct voice_dsp *dsp, int err)
{
	kfree(dsp);
	pr_err("not found (%d)\n", err);
	return err;
}

/* Maps what the DSP needs when it is fitted: its interrupt and its HPI window. */
static int map_dsp(struct voice_dsp *dsp, struct device_node *node, const struct resource *res)
{
	dsp->irq = irq_of_parse_and_map(node, 0);
	if (!dsp->irq) {
		pr_err("without an IRQ.\n");
		return -EINVAL;
	}
	dsp->regs = ioremap(res->start, resource_size(res));
	return dsp->regs ? 0 : -ENOMEM;
}

static int add_frame_devices(struct voice_dsp *dsp)
{
	int err;

	cdev_init(&dsp->write_cdev, &dsp_frame_fops);
	dsp->write_cdev.owner = THIS_MODULE;
	err = cdev_add(&dsp->write_cdev, MKDEV(WRITE_SIDE_MAJOR, dsp->index), 1);
	if (err)
		return err;
	cdev_init(&dsp->read_cdev, &dsp_frame_fops);
	dsp->read_cdev.owner = THIS_MODULE;
	err = cdev_add(&dsp->read_cdev, MKDEV(READ_SIDE_MAJOR, dsp->index), 1);
	if (err)
		cdev_del(&dsp->write_cdev);
	return err;
}

static int voicedsp_probe(struct platform_device *pdev)
{
	struct device_node *node = pdev->dev.of_node;
	const struct of_device_id *match = of_match_device(dsp0_ids, &pdev->dev);
	struct voice_dsp *dsp;
	struct resource res;
	int err, index;

	if (!match)
		match = of_match_device(dsp1_ids, &pdev->dev);
	if (!match) {
		pr_err("%s - no match device founded\n", __func__);
		return -EINVAL;
	}
	pr_notice("exec: %s name: %s match: %s\n", __func__, dev_name(&pdev->dev),
		  match->compatible);
	err = of_address_to_resource(node, 0, &res);
	if (err) {
		pr_err("failed to get address\n");
		pr_err("not found (%d)\n", err);
		return err;
	}
	dsp = kzalloc(sizeof(*dsp), GFP_KERNEL);
	if (!dsp) {
		pr_err("no mem\n");
		pr_err("not found (%d)\n", -ENOMEM);
		return -ENOMEM;
	}
	index = index_of(match);
	if (index < 0) {
		pr_err("Invalid dsp index!\n");
		return fail(dsp, -EINVAL);
	}
	dsp->index = index;
	dsp->dev = &pdev->dev;
	dsp->present = dsp_present != 0;
	mutex_init(&dsp->hpi_lock);
	if (dsp->present) {
		err = map_dsp(dsp, node, &res);
		if (err)
			return fail(dsp, err);
	}
	pr_info("%s - index: %d present: %d\n", __func__, dsp->index, dsp->present);

	init_waitqueue_head(&dsp->rx_waitq);
	init_waitqueue_head(&dsp->tx_waitq);
	dsp->tx_area = kzalloc(DSP_CHANNELS * FRAME_BYTES, GFP_KERNEL);
	dsp->rx_area = kzalloc(DSP_CHANNELS * FRAME_BYTES, GFP_KERNEL);
	err = dsp->tx_area && dsp->rx_area ? add_frame_devices(dsp) : -ENOMEM;
	if (err) {
		kfree(dsp->tx_area);
		kfree(dsp->rx_area);
		if (dsp->regs)
			iounmap(dsp->regs);
		return fail(dsp, err);
	}
	dsp_init_channels(dsp);
	platform_set_drvdata(pdev, dsp);
	devices[index] = dsp;
	create_files(dsp);

	if (devices[0] && devices[1]) {
		pr_notice("%s - start TDM\n", "is_all_devices_probed");
		open_tdm_client();
	}
	return 0;
}

static int voicedsp_remove(struct platform_device *pdev)
{
	struct voice_dsp *dsp = platform_get_drvdata(pdev);

	pr_notice("exec: %s. index: %d\n", __func__, dsp->index);
	if (devices[0] && devices[1])
		close_tdm_client();
	devices[dsp->index] = NULL;
	if (dsp->index == 0)
		dsp_reset_pulse();
	cdev_del(&dsp->write_cdev);
	cdev_del(&dsp->read_cdev);
	remove_files(dsp);
	if (dsp->regs)
		iounmap(dsp->regs);
	dsp_free_channels(dsp);
	kfree(dsp->tx_area);
	kfree(dsp->rx_area);
	kfree(dsp);
	return 0;
}

static struct platform_driver dsp0_driver = {
	.probe = voicedsp_probe,
	.remove = voicedsp_remove,
	.driver = { .name = "vxr5400II-srv-dsp0",
		    .of_match_table = dsp0_ids,
		    .suppress_bind_attrs = true },
};

static struct platform_driver dsp1_driver = {
	.probe = voicedsp_probe,
	.remove = voicedsp_remove,
	.driver = { .name = "vxr5400II-srv-dsp1",
		    .of_match_table = dsp1_ids,
		    .suppress_bind_attrs = true },
};

static int __init voicedsp_driver_init(void)
{
	int err;

	pr_notice("exec: %s\n", __func__);
	devices[0] = devices[1] = NULL;
	dsp_relay_reset();
	dsp_present = cpugpio_get(CPUGPIO_DSP_DETECT) > 0;
	if (dsp_present)
		fpgagpio_out_line_set(FPGAGPIO_OUT_DSP_DETECTED, 1);
	err = register_chrdev_region(MKDEV(READ_SIDE_MAJOR, 0), DSPS, DEVICE_NAME);
	if (err) {
		pr_err("%s: major %d is taken\n", __func__, READ_SIDE_MAJOR);
		return err;
	}
	err = register_chrdev_region(MKDEV(WRITE_SIDE_MAJOR, 0), DSPS, DEVICE_NAME);
	if (err) {
		pr_err("%s: major %d is taken\n", __func__, WRITE_SIDE_MAJOR);
		goto read_side;
	}
	err = platform_driver_register(&dsp0_driver);
	if (err) {
		pr_err("%s: %s\n", __func__, dsp0_driver.driver.name);
		goto write_side;
	}
	err = platform_driver_register(&dsp1_driver);
	if (err) {
		pr_err("%s: %s\n", __func__, dsp1_driver.driver.name);
		goto dsp0;
	}
	return 0;

dsp0:
	platform_driver_unregister(&dsp0_driver);
write_side:
	unregister_chrdev_region(MKDEV(WRITE_SIDE_MAJOR, 0), DSPS);
read_side:
	unregister_chrdev_region(MKDEV(READ_SIDE_MAJOR, 0), DSPS);
	return err;
}

/* The drivers first: their remove deletes the nodes in the regions. */
static void __exit voicedsp_driver_exit(void)
{
	pr_notice("exec: %s\n", __func__);
	platform_driver_unregister(&dsp1_driver);
	platform_driver_unregister(&dsp0_driver);
	unregister_chrdev_region(MKDEV(WRITE_SIDE_MAJOR, 0), DSPS);
	unregister_chrdev_region(MKDEV(READ_SIDE_MAJOR, 0), DSPS);
}

module_init(voicedsp_driver_init);
module_exit(voicedsp_driver_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The voice DSPs of the media-resource card");
