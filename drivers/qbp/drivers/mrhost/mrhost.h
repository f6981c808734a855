/* A media-resource card in a backplane slot, as the server's CPU drives it: its control register,
 * its power LED, its CPU reset and the TL16C750 UART that joins the card's CPU to qif_mr. */
#pragma once

#include "drivers/qbp/board/tlvclass.h"
#include "drivers/qbp/qbp.h"

#define MR_FIFO_SIZE 2048
#define MR_TX_CHUNK 64

struct mr_uart {
	void __iomem *base;
	struct tlv_device *tlv;
	u32 irq;
	bool irq_requested;
	u32 tx_chunk;
	struct kfifo rx_fifo;
	struct kfifo tx_fifo;
	wait_queue_head_t RxFifoWq;
	wait_queue_head_t TxFifoWq;
	bool rx_data;
	bool tx_ready;
	struct semaphore lock; /* one reader or writer at a time */
	spinlock_t fifo_lock;  /* the FIFOs and the UART's registers, against the interrupt */
	struct cdev *cdev;     /* its own, for an open file holds it beyond the card's removal */
	dev_t devt;
	u8 *bounce; /* between the FIFOs and user space */
	u8 sources; /* of the interrupt, which the UART is kept from while it cannot be read */
	bool sources_masked;
	struct timer_list unmask_timer;
};

struct mr_card {
	struct kref references; /* the bus and each open file */
	struct qbp_device *kd;	/* NULL once the card has gone */
	void __iomem *base;
	u32 slot;
	struct mr_uart uart;
};

void control_init(struct mr_card *card);
void control_led_set(struct mr_card *card, int event);
void control_cpower_led_set(struct mr_card *card, int event);
int control_reset_cpu(struct mr_card *card);
void control_exit(struct mr_card *card);

int tl16c750_init(struct mr_card *card);
void tl16c750_exit(struct mr_card *card);

/* The card in the slot, with a reference that mr_card_put drops; NULL once it is being removed. */
struct mr_card *mr_card_get(unsigned int slot);
void mr_card_put(struct mr_card *card);

void MR_DBG(u32 flags, const char *format, ...) __printf(2, 3);
void DumpData(const char *title, const u8 *bytes, int length);
