/*
 * The handover detector: 32 resources, each of which listens to one source of a time-slot
 * interchange and tells the TSI's driver when to switch.
 */
#pragma once

#include "drivers/kernel.h"
#include "proto/device/tsi.h"

/* A read gives the register, a write 0, and either a negative errno when it could not be made. */
typedef int (*hosense_read_fn)(u32 reg);
typedef int (*hosense_write_fn)(u16 value, u32 reg);

/* Makes the switch and frees the context. It is called with interrupts disabled. */
typedef void (*hosense_done_fn)(void *context, u16 key);

/* The accessors are those of the TSI that owns the detector's inputs. All results are 0 or -1. */
int hosense_open(hosense_read_fn read, hosense_write_fn write);
void hosense_close(void);

/*
 * Starts or stops listening to the source `key`. A detection that has started owns the context,
 * which comes from kmalloc; stopping frees it without a call of `done`.
 */
int hosense_startstop(int start, u16 type, u16 key, void *context, hosense_done_fn done);

/* Asks for the switch: at once towards a wired base station, else when the signal comes or is
 * overdue. */
int hosense_proceed(u16 key);

/* What the ioctls of both TSIs have in common; they succeed with 1. */
#define TSI_OK 1

static inline int tsi_copy_argument(void *to, unsigned long arg, size_t size, const char *request)
{
	if (!copy_from_user(to, (const void __user *)arg, size))
		return 0;
	pr_err("%s\n", request);
	return -EFAULT;
}

static inline long tsi_start_detection(const struct tsi_handover *handover, u16 key,
				       hosense_done_fn done)
{
	struct tsi_handover *copy = kmemdup(handover, sizeof(*handover), GFP_KERNEL);

	if (!copy)
		return -ENOMEM;
	if (hosense_startstop(1, handover->type, key, copy, done)) {
		pr_err("mute_detect_startstop\n");
		kfree(copy);
		return -EBUSY;
	}
	return TSI_OK;
}

/* MUTE_DETECT_STOP and TSI_HANDOVER_PROCEED. The detection may well have finished already. */
static inline long tsi_end_detection(unsigned int cmd, unsigned long arg,
				     u16 (*key_of)(u16 channel))
{
	bool proceed = cmd == TSI_HANDOVER_PROCEED;
	u16 channel;

	if (tsi_copy_argument(&channel, arg, sizeof(channel),
			      proceed ? "TSI_HANDOVER_PROCEED" : "MUTE_DETECT_STOP"))
		return -EFAULT;
	if (proceed)
		hosense_proceed(key_of(channel));
	else
		hosense_startstop(0, 0, key_of(channel), NULL, NULL);
	return TSI_OK;
}

static inline long tsi_refuse_ioctl(const char *caller, unsigned int cmd)
{
	pr_err("%s - Wrong ioctl command(%d) used at primary TSI ioctl\n", caller, cmd);
	return -EFAULT;
}
