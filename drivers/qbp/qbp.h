/* The backplane bus, as card drivers see it: one device for each card and for each of its
 * sub-devices. */
#pragma once

#include "drivers/kernel.h"

#define QBP_SLOTS 8
#define QBP_SPI_SLOT 9	    /* the backplane's own identity */
#define QBP_CARD_DEVICE 256 /* sub_dev_num of the card itself */
#define QBP_ALL_SLOTS 255   /* for qbp_dev_attach: start card detection */
#define QBP_ANY_ID 0xFFFFFFFF

#define QBP_VENDOR 1
#define QBP_DEVICE_RFP_CARD 0x0100
#define QBP_DEVICE_ANALOG_CARD 0x0300
#define QBP_DEVICE_MEDIA_CARD 0x0500

struct qbp_device {
	void __iomem *base; /* set by qbp_map_io_resources */
	u32 slot;
	u32 vendor;
	u32 device;
	u32 sub_dev_type;
	u32 sub_dev_num;
	u32 serial_no;
	u32 serial_crc32;
	u8 n_sub_dev;
	struct resource res;
	u32 irq;
	struct device dev;
	u32 data_size;
	char name[50];
	char pcs[8];
	char ptimestamp[21];
	bool has_files;
	u8 data[]; /* the descriptor's private data */
};

#define to_qbp_device(d) container_of(d, struct qbp_device, dev)

/* A table ends with an entry whose three numbers are 0. */
struct qbp_device_id {
	u32 vendor;
	u32 device;
	u32 sub_dev_type;
	char name[52];
};

struct qbp_driver {
	const char *version;
	const struct qbp_device_id *id_table;
	struct device_driver driver;
	struct driver_attribute version_attr;
};

int qbp_register_driver(struct qbp_driver *driver);
void qbp_unregister_driver(struct qbp_driver *driver);

int qbp_request_resources(struct qbp_device *kd);
void qbp_release_resources(struct qbp_device *kd);
int qbp_map_io_resources(struct qbp_device *kd);
void qbp_unmap_io_resources(struct qbp_device *kd);

void qbp_dev_attach(u32 slot);
void qbp_dev_detach_slot(u32 slot);
void qbp_dev_attach_spi(struct spi_device *spi);
void qbp_dev_detach_spi(void);
