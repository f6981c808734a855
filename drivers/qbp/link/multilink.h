/* What the source units of the module shelflink share. */
#pragma once

#include "drivers/kernel.h"
#include "proto/device/shelf_link.h"

#define ML_REG_DATA 0x00
#define ML_REG_RX_STATUS 0x02
#define ML_REG_TX_STATUS 0x04
#define ML_FIFO_MESSAGES(status) ((status) >> 12)
#define ML_FIFO_WORDS(status) ((status)&0xFFF)
#define ML_REG_TOKENS_HIGH 0x06
#define ML_REG_TOKENS_LOW 0x08
#define ML_REG_SHELF_ADDRESS 0x0A
#define ML_REG_BAUD_RATE 0x0C
#define ML_REG_CONTROL 0x0E
#define ML_CONTROL_RUN 0x000D
#define ML_CONTROL_FIFO_RESET 0x0800
#define ML_CONTROL_TOKEN_ENABLE 0x4000
#define ML_CONTROL_TOKEN_GENERATE 0x8000
#define ML_REG_STATUS 0x10
#define ML_STATUS_RX_MESSAGE 0x01
#define ML_STATUS_TX_EMPTY 0x02
#define ML_STATUS_RX_ALMOST_FULL 0x04
#define ML_STATUS_RX_FULL 0x08
#define ML_STATUS_RX_EMPTY 0x10
#define ML_REG_TOKEN_DELAY 0x12
#define ML_REG_ALMOST_FULL 0x14

#define ML_FIFO_SIZE 2048 /* words, each way */
#define ML_LENGTH_SIZE 2
#define ML_RING_SLOTS 1024

/* The little-endian length and the payload. */
struct ml_message {
	size_t size;
	u8 bytes[];
};

/* One slot stays free. Its users hold multilink.lock. */
struct ml_ring {
	struct ml_message *slots[ML_RING_SLOTS];
	unsigned int head, tail;
};

/* With undefined bytes; NULL without memory. */
struct ml_message *ml_message_alloc(size_t size, gfp_t gfp);

/* False when the ring is full; the message then stays the caller's. */
bool write_to_ringbuffer(struct ml_ring *ring, struct ml_message *message);
struct ml_message *read_from_ringbuffer(struct ml_ring *ring);
int get_ringbuffer_next_length(const struct ml_ring *ring); /* -1 when empty */
bool is_ringbuffer_empty(const struct ml_ring *ring);
void clear_ringbuffer(struct ml_ring *ring);

enum ml_role { ML_UNDEFINED, ML_DISABLED, ML_MASTER, ML_SLAVE };

struct ml_counters {
	u32 interrupts, rx_fifo_full, msg_in_rx_fifo, rx_fifo_almost_full;
	u32 link_errors[MULTILINK_ETX_ERROR + 1]; /* by status */
	u32 rx_msg_pending_corrupt, rx_stream_kfifo_overflow;
	u32 from_user_rb_overflow, from_user_msg_corrupt;
	u32 to_user_rb_overflow, to_user_msg_corrupt;
	u32 token_restart_cnt;
	u32 from_user_msg_h_cnt, from_user_msg_l_cnt, from_user_msg_posted;
	u32 to_user_msg_cnt, to_user_msg_posted;
};

struct multilink {
	void __iomem *regs;
	unsigned int irq;
	struct task_struct *thread;
	atomic_t pending; /* events for the thread */
	wait_queue_head_t fpga_fifo_waitq;
	wait_queue_head_t to_user_waitq;

	struct mutex setup_lock;
	bool running;
	enum ml_role role;

	spinlock_t lock; /* over all below */
	struct ml_ring from_user_high, from_user_low, to_user;
	struct ml_message *tx_message;
	size_t tx_sent;	       /* bytes of tx_message */
	unsigned int tx_words; /* written since the FIFO was last seen empty */
	bool tx_waits_for_room;
	u16 rx_words[ML_FIFO_SIZE];
	struct kfifo rx_stream; /* from the interrupt to the thread */
	u8 *rx_msg_pending;
	size_t rx_length;
	struct ml_counters count;
};

u16 ml_read(struct multilink *ml, u32 reg);
void ml_write(struct multilink *ml, u16 value, u32 reg);
void ml_change_control(struct multilink *ml, u16 bits, bool set);

/* Empties both FIFOs and forgets the messages that were under way. */
void ml_reset_fifos(struct multilink *ml);

void ml_wake_thread(struct multilink *ml);
irqreturn_t multilink_isr(int irq, void *data);
int multilink_thread(void *data);
