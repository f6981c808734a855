/* The bus "qbp": matching cards with drivers, hot-plug variables, the bus attributes, card
 * resources. */
#include "drivers/qbp/board/fpgagpio.h"
#include "drivers/qbp/board/hkeeping.h"
#include "drivers/qbp/qbp-private.h"

#define to_qbp_driver(d) container_of(d, struct qbp_driver, driver)

struct device qbp_bus_device;
static bool bus_device_registered;
static bool detection_started;

static bool id_field_matches(u32 wanted, u32 actual)
{
	return wanted == QBP_ANY_ID || wanted == actual;
}

static const struct qbp_device_id *qbp_match_id(const struct qbp_device_id *id,
						const struct qbp_device *kd)
{
	for (; id->vendor || id->device || id->sub_dev_type; id++) {
		if (id_field_matches(id->vendor, kd->vendor) &&
		    id_field_matches(id->device, kd->device) &&
		    id_field_matches(id->sub_dev_type, kd->sub_dev_type))
			return id;
	}
	return NULL;
}

static int qbp_match(struct device *dev, struct device_driver *driver)
{
	const struct qbp_device_id *id;

	if (dev == &qbp_bus_device)
		return 0;
	id = qbp_match_id(to_qbp_driver(driver)->id_table, to_qbp_device(dev));
	if (!id)
		return 0;
	pr_notice("exec: %s. %s match!!\n", __func__, id->name);
	qbp_dev_create_files(to_qbp_device(dev));
	return 1;
}

static int qbp_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	const struct qbp_device *kd;

	if (!dev)
		return -ENODEV;
	if (dev == &qbp_bus_device)
		return 0;
	kd = to_qbp_device(dev);
	if (add_uevent_var(env, "QBP_HWPCS=%s", kd->pcs) ||
	    add_uevent_var(env, "QBP_ID=%04X:%04X", kd->vendor, kd->device) ||
	    add_uevent_var(env, "QBP_SUBSYS_ID=%08X:%02X", kd->sub_dev_type, kd->sub_dev_num) ||
	    add_uevent_var(env, "QBP_SLOT_NAME=%i", kd->slot) ||
	    add_uevent_var(env, "MODALIAS=qbp:%s", "foo") ||
	    add_uevent_var(env, "QBPBUS_VERSION=%s", "65423"))
		return -ENOMEM;
	return 0;
}

struct bus_type qbp_bus_type = {
	.name = "qbp",
	.match = qbp_match,
	.uevent = qbp_uevent,
};

static ssize_t driver_version_show(struct device_driver *driver, char *buf)
{
	return sysfs_emit(buf, "%s\n", to_qbp_driver(driver)->version);
}

int qbp_register_driver(struct qbp_driver *driver)
{
	int err;

	driver->driver.bus = &qbp_bus_type;
	err = driver_register(&driver->driver);
	if (err)
		return err;
	driver->version_attr.attr.name = "version";
	driver->version_attr.attr.mode = 0444;
	driver->version_attr.show = driver_version_show;
	if (driver_create_file(&driver->driver, &driver->version_attr))
		pr_err("Could not create %s\n", "version");
	return 0;
}
EXPORT_SYMBOL(qbp_register_driver);

void qbp_unregister_driver(struct qbp_driver *driver)
{
	driver_remove_file(&driver->driver, &driver->version_attr);
	driver_unregister(&driver->driver);
}
EXPORT_SYMBOL(qbp_unregister_driver);

int qbp_map_io_resources(struct qbp_device *kd)
{
	kd->base = kd->res.flags ? map_window(&kd->res) : NULL;
	if (!kd->base) {
		pr_err("Unable to map registers\n");
		return -EIO;
	}
	return 0;
}
EXPORT_SYMBOL(qbp_map_io_resources);

void qbp_unmap_io_resources(struct qbp_device *kd)
{
	if (!kd->base) {
		pr_err("kd->base == NULL\n");
		return;
	}
	iounmap(kd->base);
	kd->base = NULL;
}
EXPORT_SYMBOL(qbp_unmap_io_resources);

int qbp_request_resources(struct qbp_device *kd)
{
	if (!request_mem_region(kd->res.start, resource_size(&kd->res), dev_name(&kd->dev))) {
		pr_err("%s: iomem region busy.\n", __func__);
		return -EBUSY;
	}
	return 0;
}
EXPORT_SYMBOL(qbp_request_resources);

void qbp_release_resources(struct qbp_device *kd)
{
	release_mem_region(kd->res.start, resource_size(&kd->res));
}
EXPORT_SYMBOL(qbp_release_resources);

u8 qbp_cards_present(void)
{
	return ~fpgagpio_in_get();
}

void qbp_start_detection(void)
{
	if (detection_started)
		return;
	detection_started = true;
	start_cd();
	start_housekeeping();
}

static ssize_t version_show(struct bus_type *bus, char *buf)
{
	return sysfs_emit(buf, "Q2\n");
}

static void run_on_slot(const char *caller, const char *buf, void (*operation)(u32 slot))
{
	int slot;

	if (sscanf(buf, "%i", &slot) != 1)
		return;
	pr_notice("exec: %s devno=%i.\n", caller, slot);
	operation(slot);
}

static ssize_t dev_attach_store(struct bus_type *bus, const char *buf, size_t count)
{
	run_on_slot(__func__, buf, qbp_dev_attach);
	return count;
}

static ssize_t dev_detach_store(struct bus_type *bus, const char *buf, size_t count)
{
	run_on_slot(__func__, buf, qbp_dev_detach_slot);
	return count;
}

static ssize_t card_present_show(struct bus_type *bus, char *buf)
{
	u8 present = qbp_cards_present();
	int length = 0;

	for (int slot = 0; slot < QBP_SLOTS; slot++) {
		if (present & BIT(slot))
			length += sysfs_emit_at(buf, length, "%i\n", slot);
	}
	return length;
}

static BUS_ATTR_RO(version);
static BUS_ATTR_WO(dev_attach);
static BUS_ATTR_WO(dev_detach);
static BUS_ATTR_RO(card_present);

static struct bus_attribute *const bus_attributes[] = {
	&bus_attr_version,
	&bus_attr_dev_attach,
	&bus_attr_dev_detach,
	&bus_attr_card_present,
};

static void qbp_bus_release(struct device *dev)
{
	log_exec();
}

static void qbp_bus_dev_register(void)
{
	qbp_bus_device = (struct device){
		.init_name = "qbp0",
		.bus = &qbp_bus_type,
		.release = qbp_bus_release,
	};
	bus_device_registered = device_register(&qbp_bus_device) == 0;
	if (!bus_device_registered) {
		pr_err("Unable to register bus qbp0.\n");
		put_device(&qbp_bus_device);
	}
}

static void qbp_bus_dev_unregister(void)
{
	if (bus_device_registered)
		device_unregister(&qbp_bus_device);
}

static int __init qbp_bus_init(void)
{
	int err = bus_register(&qbp_bus_type);

	if (err)
		return err;
	qbp_bus_dev_register();
	for (size_t i = 0; i < ARRAY_SIZE(bus_attributes); i++) {
		if (bus_create_file(&qbp_bus_type, bus_attributes[i]))
			pr_err("Bugger failed to create: %s.\n", bus_attributes[i]->attr.name);
	}
	pr_notice("exec: %s.\n", __func__);
	return 0;
}

static void __exit qbp_bus_exit(void)
{
	log_exec();
	stop_cd();
	detection_started = false;
	for (size_t i = 0; i < ARRAY_SIZE(bus_attributes); i++)
		bus_remove_file(&qbp_bus_type, bus_attributes[i]);
	qbp_dev_detach_all();
	qbp_bus_dev_unregister();
	bus_unregister(&qbp_bus_type);
}

module_init(qbp_bus_init);
module_exit(qbp_bus_exit);
MODULE_DESCRIPTION("Backplane bus");
MODULE_LICENSE("GPL");
