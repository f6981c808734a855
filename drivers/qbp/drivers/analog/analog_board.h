/* The register blocks of the analog line card's FPGA that the card and voice-chip drivers use: the
 * line and power LEDs with the voice chips' bus timing (analed), the ring detectors (anaring) and
 * board control and status (anacsr). */
#pragma once

#include "drivers/qbp/qbp.h"

#define ANALOG_SUB_CSR 0x03000010
#define ANALOG_SUB_LED 0x03000020
#define ANALOG_SUB_VIN 0x03000030
#define ANALOG_SUB_RING_FULL 0x03000040
#define ANALOG_SUB_RING_HALF 0x03000041
#define ANALOG_SUB_RING_FULL_CLIP 0x03000042

struct analed {
	struct qbp_device *kd;
	u16 active[2]; /* by LED kind, a bit for each line that keeps its group's LED on */
	u16 on;
	u16 blink;
};

struct anaring {
	struct qbp_device *kd;
};

struct anacsr {
	struct qbp_device *kd;
};

/* The start of the analog card driver's record, the card device's driver data, where the voice
 * chips' driver finds the card's blocks. */
struct analog_card_head {
	u8 removing; /* set, read, write and poll fail and the card's thread ends */
	u8 chips;
	u16 fpga_mask; /* shadow of the FPGA interrupt mask */
	struct anacsr *csr;
	struct analed *led;
	struct anaring *ring;
};

static inline struct analog_card_head *analog_card_of(struct qbp_device *sub_device)
{
	return dev_get_drvdata(sub_device->dev.parent);
}

/* Power LED events */
enum { ANA_POWER_BLINK = 0, ANA_POWER_ON = 1, ANA_POWER_BOTH = 2, ANA_POWER_OFF = 3 };

void analed_set(struct analed *led, int line, int kind, int value);
void analed_set_auto(struct analed *led, int line, int kind, int value);
void ana_cpower_led_set(struct analed *led, int event);
void anacsr_timing_initial(struct analed *led);
void anacsr_timing_final(struct analed *led);

/* The readers give the register, or the error of a read that the backplane never ended. */
int anaring_start_get(struct anaring *ring);
int anaring_end_get(struct anaring *ring);
void anaring_start_ack(struct anaring *ring, u16 bits);
void anaring_end_ack(struct anaring *ring, u16 bits);
void anaring_detect_init(struct anaring *ring, int fmin, int fmax, int nhw, int stoms);

/* The readers give the register, or the error of a read that the backplane never ended. */
int anacsr_read_fpga_isr(struct anacsr *csr);
int anacsr_read_fpga_iar(struct anacsr *csr);
int anacsr_read_fpga_imr(struct anacsr *csr);
void anacsr_fpga_irq_sources(struct anacsr *csr, u16 mask);
void anacsr_reset_activate(struct anacsr *csr);
void anacsr_reset_release(struct anacsr *csr);
int anacsr_board_present(struct anacsr *csr);

/* Probe of a block: its zero-filled record of `size` bytes, with the device first and the window
 * mapped, becomes the device's driver data. */
static inline void *analog_block_probe(struct device *dev, size_t size)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct qbp_device **record = kzalloc(size, GFP_KERNEL);
	int err;

	if (!record) {
		pr_err("Memory exhausted\n");
		return ERR_PTR(-ENOMEM);
	}
	err = qbp_request_resources(kd);
	if (err) {
		pr_err("Memory region busy\n");
		kfree(record);
		return ERR_PTR(err);
	}
	if (qbp_map_io_resources(kd)) {
		pr_err("Unable to map registers\n");
		qbp_release_resources(kd);
		kfree(record);
		return ERR_PTR(-EIO);
	}
	*record = kd;
	dev_set_drvdata(dev, record);
	return record;
}

static inline void analog_block_remove(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);

	qbp_unmap_io_resources(kd);
	qbp_release_resources(kd);
	kfree(dev_get_drvdata(dev));
	dev_set_drvdata(dev, NULL);
}
