/* The read-only attributes that show the identity of a card or sub-device. */
#include "drivers/qbp/qbp-private.h"

#define IDENTITY_ATTRIBUTE(field, format)                                                         \
	static ssize_t field##_show(struct device *dev, struct device_attribute *attr, char *buf) \
	{                                                                                         \
		return sysfs_emit(buf, format, to_qbp_device(dev)->field);                        \
	}                                                                                         \
	static DEVICE_ATTR_RO(field)

IDENTITY_ATTRIBUTE(device, "%08x");
IDENTITY_ATTRIBUTE(irq, "%u");
IDENTITY_ATTRIBUTE(name, "%s");
IDENTITY_ATTRIBUTE(pcs, "%s");
IDENTITY_ATTRIBUTE(slot, "%u");
IDENTITY_ATTRIBUTE(sub_dev_num, "%u");
IDENTITY_ATTRIBUTE(sub_dev_type, "%08x");
IDENTITY_ATTRIBUTE(vendor, "%08x");
IDENTITY_ATTRIBUTE(n_sub_dev, "%u");
IDENTITY_ATTRIBUTE(serial_no, "%08x");
IDENTITY_ATTRIBUTE(serial_crc32, "%08x");
IDENTITY_ATTRIBUTE(ptimestamp, "%s");

static const struct device_attribute *const attributes[] = {
	&dev_attr_device,    &dev_attr_irq,	    &dev_attr_name,	    &dev_attr_pcs,
	&dev_attr_slot,	     &dev_attr_sub_dev_num, &dev_attr_sub_dev_type, &dev_attr_vendor,
	&dev_attr_n_sub_dev, &dev_attr_serial_no,   &dev_attr_serial_crc32, &dev_attr_ptimestamp,
};

/* A device matches again whenever its driver is loaded anew. */
void qbp_dev_create_files(struct qbp_device *kd)
{
	if (kd->has_files)
		return;
	kd->has_files = true;
	for (size_t i = 0; i < ARRAY_SIZE(attributes); i++) {
		if (device_create_file(&kd->dev, attributes[i]))
			pr_err("Could not create %s\n", attributes[i]->attr.name);
	}
}

void qbp_dev_remove_files(struct qbp_device *kd)
{
	if (!kd->has_files)
		return;
	kd->has_files = false;
	for (size_t i = 0; i < ARRAY_SIZE(attributes); i++)
		device_remove_file(&kd->dev, attributes[i]);
}
