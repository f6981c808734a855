/* The four two-colour front LEDs of the media-resource card. */
#pragma once

#include "drivers/kernel.h"

#define MRLED_RECORD_SIZE 12

/* The payload of an LED record: big-endian u32 LED (0 to 3), colour (0 dark, 1, 2, 3 both) and
 * blink (not 0 blinks). */
void set_led(const u8 *record);
