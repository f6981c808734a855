/* The identity header: the first 8192 bytes of a card's EEPROM or of the backplane's SPI flash. */
#pragma once

#include "drivers/kernel.h"

#define QBP_IDENTITY_SIZE 8192
#define QBP_TIMESTAMP_OFFSET 4096
#define QBP_TIMESTAMP_LENGTH 20

struct qbp_descriptor {
	__be32 sub_dev_type;
	__be32 start;	    /* of the register window, from the slot's base */
	__be32 end;	    /* exclusive */
	__be16 data_offset; /* of the private data, from the start of the header */
	__be16 data_end;    /* exclusive */
};

struct qbp_identity {
	__be16 vendor;
	__be16 device;
	char pcs[4];
	__be32 serial_no;
	__be32 serial_crc32;
	u8 unused1[2];
	u8 n_sub_dev;
	u8 unused2[13];
	struct qbp_descriptor descriptors[255];
};

static_assert(sizeof(struct qbp_descriptor) == 16, "");
static_assert(offsetof(struct qbp_identity, descriptors) == 32, "");
