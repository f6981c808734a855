/* The identity EEPROMs of the cards. */
#pragma once

#include "drivers/kernel.h"

/* Returns the number of bytes read: 0 when the slot has no EEPROM. */
ssize_t qbp_eeprom_ee_read(u32 slot, u8 *buffer, unsigned int offset, size_t count);

/* Writes nothing: the EEPROMs are programmed in production. */
ssize_t qbp_eeprom_ee_write(void);
