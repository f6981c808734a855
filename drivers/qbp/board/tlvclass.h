/* The device class "tlv" of the card drivers' nodes. Its events tell qif_scm of cards. */
#pragma once

#include "drivers/kernel.h"

struct tlv_device {
	struct device *dev;
	struct module *owner;
	int index;
	char name[20];
};

/* Makes the node <name><index> appear. Returns an ERR_PTR on failure. */
struct tlv_device *tlv_device_register(const char *name, struct device *parent,
				       struct module *owner, int index, dev_t devt);
void tlv_device_unregister(struct tlv_device *tlv);
