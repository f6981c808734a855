/* Turns an identity header into a card device with its sub-devices, and takes them off the bus
 * again. */
#include "drivers/board_support.h"
#include "drivers/qbp/board/bpbase.h"
#include "drivers/qbp/board/qbp_eeprom.h"
#include "drivers/qbp/identity.h"
#include "drivers/qbp/qbp-private.h"

#define DEVICE_NAME_FORMAT "%01x:%01x:%02x" /* shelf, slot, sub-device */
#define CARD_WINDOW_SIZE 0x100000
#define FLASH_READ 0x03
#define FLASH_TRANSFER 16

static void qbp_dev_release(struct device *dev)
{
	pr_debug("%s bus id \"%s\".\n", __func__, dev_name(dev));
	kfree(to_qbp_device(dev));
}

static struct qbp_device *qbp_dev_allocate(const struct qbp_identity *header,
					   const struct qbp_descriptor *descriptor, u32 slot)
{
	u16 offset = be16_to_cpu(descriptor->data_offset);
	u16 end = be16_to_cpu(descriptor->data_end);
	struct qbp_device *kd;

	if (end < offset || end > QBP_IDENTITY_SIZE) {
		pr_err("%s: unable to copy device datafor device in slot %i, error %i.\n", __func__,
		       slot, -EINVAL);
		offset = end = 0;
	}
	kd = kzalloc(sizeof(*kd) + end - offset, GFP_KERNEL);
	if (!kd) {
		pr_err("%s: unable to allocate memoryfor device in slot %i.\n", __func__, slot);
		return NULL;
	}
	kd->data_size = end - offset;
	memcpy(kd->data, (const u8 *)header + offset, kd->data_size);
	return kd;
}

static void qbp_dev_set_identity(struct qbp_device *kd, const struct qbp_identity *header)
{
	kd->vendor = be16_to_cpu(header->vendor);
	kd->device = be16_to_cpu(header->device);
	kd->serial_no = be32_to_cpu(header->serial_no);
	kd->serial_crc32 = be32_to_cpu(header->serial_crc32);
	kd->n_sub_dev = header->n_sub_dev;
	memcpy(kd->ptimestamp, (const u8 *)header + QBP_TIMESTAMP_OFFSET, QBP_TIMESTAMP_LENGTH);
	snprintf(kd->name, sizeof(kd->name), "%04x:%04x:%08x", kd->vendor, kd->device,
		 kd->sub_dev_type);
	snprintf(kd->pcs, sizeof(kd->pcs), "PCS%.4s", header->pcs);
}

static int qbp_dev_set_window(struct qbp_device *kd, const struct qbp_descriptor *descriptor)
{
	u32 start = be32_to_cpu(descriptor->start);
	u32 end = be32_to_cpu(descriptor->end);

	if (!start && !end)
		return 0;
	if (start >= end) {
		pr_err("%s - Invalid address range\n", __func__);
		return -EINVAL;
	}
	kd->res.start = GET_BACPLANE_PHY_BASE(kd->slot) + start;
	kd->res.end = GET_BACPLANE_PHY_BASE(kd->slot) + end - 1;
	kd->res.name = dev_name(&kd->dev);
	kd->res.flags = IORESOURCE_MEM;
	return 0;
}

/* Without a card, creates the card device itself. */
static struct qbp_device *qbp_dev_instantiate(const struct qbp_identity *header, u32 slot,
					      u32 sub_dev_num, struct qbp_device *card)
{
	const struct qbp_descriptor whole_card = { .end = cpu_to_be32(CARD_WINDOW_SIZE) };
	const struct qbp_descriptor *descriptor =
		card ? &header->descriptors[sub_dev_num] : &whole_card;
	struct qbp_device *kd = qbp_dev_allocate(header, descriptor, slot);
	int err;

	if (!kd)
		return NULL;
	kd->slot = slot;
	kd->sub_dev_num = sub_dev_num;
	kd->sub_dev_type = be32_to_cpu(descriptor->sub_dev_type);
	kd->irq = slot < QBP_SLOTS ? GET_MFPGA_IRQ(slot) : 0;
	qbp_dev_set_identity(kd, header);
	dev_set_name(&kd->dev, DEVICE_NAME_FORMAT, 0, slot, sub_dev_num);

	err = qbp_dev_set_window(kd, descriptor);
	if (err)
		pr_err("%s resource initialization in slot (%i,%i)failed with error (%i).\n",
		       __func__, slot, sub_dev_num, err);

	kd->dev.bus = &qbp_bus_type;
	kd->dev.parent = card ? &card->dev : &qbp_bus_device;
	kd->dev.release = qbp_dev_release;
	if (device_register(&kd->dev)) {
		pr_err("%s qbp_register_dev in slot %i fail.\n", __func__, slot);
		put_device(&kd->dev);
		return NULL;
	}
	pr_info("%s attached device in slot %i.\n", __func__, slot);

	/* No driver ever matches the backplane, yet its identity must show. */
	if (slot == QBP_SPI_SLOT)
		qbp_dev_create_files(kd);
	return kd;
}

static void qbp_dev_instantiate_card(const struct qbp_identity *header, u32 slot)
{
	struct qbp_device *card = qbp_dev_instantiate(header, slot, QBP_CARD_DEVICE, NULL);

	for (u32 i = 0; card && i < header->n_sub_dev; i++)
		qbp_dev_instantiate(header, slot, i, card);
}

/* The slot's card device, with a reference for the caller. */
static struct device *qbp_bus_find_device(u32 slot)
{
	char name[50];

	snprintf(name, sizeof(name), DEVICE_NAME_FORMAT, 0, slot, QBP_CARD_DEVICE);
	return bus_find_device_by_name(&qbp_bus_type, NULL, name);
}

void qbp_dev_attach(u32 slot)
{
	struct device *existing;
	void *header;
	int nrd;

	if (slot == QBP_ALL_SLOTS) {
		qbp_start_detection();
		return;
	}
	if (slot >= QBP_SLOTS) {
		pr_warn("%s: slot (%i) out of range.\n", __func__, slot);
		return;
	}
	existing = qbp_bus_find_device(slot);
	if (existing) {
		pr_err("%s: slot %i already in use, this shouldn't happen.\n(Unless you are tampering with dev_attach!)\n",
		       __func__, slot);
		put_device(existing);
		return;
	}
	header = kmalloc(QBP_IDENTITY_SIZE, GFP_KERNEL);
	if (!header) {
		pr_err("%s: Unable to allocate memory: slot %i.\n", __func__, slot);
		return;
	}
	nrd = qbp_eeprom_ee_read(slot, header, 0, QBP_IDENTITY_SIZE);
	if (nrd == QBP_IDENTITY_SIZE)
		qbp_dev_instantiate_card(header, slot);
	else
		pr_err("%s: EEPROM read failed: slot %i. (nrd=%i)\n", __func__, slot, nrd);
	kfree(header);
}
EXPORT_SYMBOL(qbp_dev_attach);

static int read_flash_header(struct spi_device *spi, u8 *header)
{
	int err = 0;

	for (u32 address = 0; !err && address < QBP_IDENTITY_SIZE; address += FLASH_TRANSFER) {
		const u8 command[] = { FLASH_READ, 0, address >> 8, address & 0xff };

		err = spi_write_then_read(spi, command, sizeof(command), header + address,
					  FLASH_TRANSFER);
	}
	return err;
}

void qbp_dev_attach_spi(struct spi_device *spi)
{
	void *header = kzalloc(QBP_IDENTITY_SIZE, GFP_KERNEL);

	if (!header) {
		pr_err("%s: Unable to allocate memory\n", __func__);
		return;
	}
	if (read_flash_header(spi, header))
		pr_err("%s: spi_write_then_read\n", __func__);
	else
		qbp_dev_instantiate_card(header, QBP_SPI_SLOT);
	kfree(header);
}
EXPORT_SYMBOL(qbp_dev_attach_spi);

static int qbp_dev_unregister(struct device *dev, void *unused)
{
	/* A card driver's class devices are children too. */
	if (dev->bus != &qbp_bus_type)
		return 0;
	pr_notice("exec: %s.\n", __func__);
	qbp_dev_remove_files(to_qbp_device(dev));
	device_unregister(dev);
	pr_notice("exec: %s done.\n", __func__);
	return 0;
}

/* The card's driver goes first, because it uses those of its sub-devices; then the sub-devices, and
 * the card after its children. */
static void qbp_dev_unregister_card(struct device *card)
{
	device_release_driver(card);
	device_for_each_child(card, NULL, qbp_dev_unregister);
	qbp_dev_unregister(card, NULL);
}

static void qbp_dev_detach(u32 slot)
{
	struct device *card = qbp_bus_find_device(slot);

	if (!card) {
		pr_err("%s: slot %i is not in use, this shouldn't happen.\n(Unless you are tampering with dev_attach!)\n",
		       __func__, slot);
		return;
	}
	qbp_dev_unregister_card(card);
	put_device(card);
}

void qbp_dev_detach_slot(u32 slot)
{
	if (slot < QBP_SLOTS)
		qbp_dev_detach(slot);
	else
		pr_warn("%s: slot (%i) out of range.\n", __func__, slot);
}
EXPORT_SYMBOL(qbp_dev_detach_slot);

void qbp_dev_detach_spi(void)
{
	qbp_dev_detach(QBP_SPI_SLOT);
}
EXPORT_SYMBOL(qbp_dev_detach_spi);

static int remove_if_card(struct device *dev, void *unused)
{
	if (dev->parent != &qbp_bus_device) {
		pr_info("skipping %s\n", dev_name(dev));
		return 0;
	}
	pr_info("removing %s\n", dev_name(dev));
	qbp_dev_unregister_card(dev);
	return 0;
}

void qbp_dev_detach_all(void)
{
	bus_for_each_dev(&qbp_bus_type, NULL, NULL, remove_if_card);
}
