/* What the source units of the module qbp share. */
#pragma once

#include "drivers/qbp/qbp.h"

extern struct bus_type qbp_bus_type;

/* "qbp0": the parent of all cards. It is on the bus, but is no qbp_device. */
extern struct device qbp_bus_device;

/* Bit n is set while a card is in slot n. */
u8 qbp_cards_present(void);

void qbp_start_detection(void);
void qbp_dev_detach_all(void);

void qbp_dev_create_files(struct qbp_device *kd);
void qbp_dev_remove_files(struct qbp_device *kd);

int start_cd(void);
void stop_cd(void);
