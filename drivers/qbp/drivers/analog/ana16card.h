/* ana16card: the analog line card, 16 lines on four VIN chips (TL20) or 8 on two (TL10). Once the
 * card's blocks are bound by their own drivers it resets the card, boots the chips, and then one
 * thread per card carries line events to user space and user commands to the chips, as messages
 * [N][line id][type][data] on the card's node, N counting all bytes. */
#pragma once

#include "drivers/qbp/board/tlvclass.h"
#include "drivers/qbp/drivers/alif/vinchip.h"
#include "drivers/qbp/drivers/analog/analog_board.h"

#define ANALOG_CHIPS 4
#define ANALOG_LINES (ANALOG_CHIPS * VIN_CHANNELS)
#define ANALOG_FIFO_SIZE 8192
#define ANALOG_STATS_SIZE 4096

/* Events to user space */
enum {
	ALIF_RING_ind = 1,
	ALIF_DIGITS_ind = 2,
	ALIF_CPT_DETECT_ind = 3,
	ALIF_ON_HOOK_ind = 4,
	ALIF_HOOK_STATE_ind = 7,
};

/* Commands from user space */
enum {
	ALIF_OFF_HOOK_req = 51,
	ALIF_DTMF_SEND_req = 52,
	ALIF_DTMF_SEND_WAIT_req = 53,
	ALIF_ON_HOOK_req = 54,
	ALIF_SETTINGS_req = 55,
	ALIF_LED_AUTO_req = 56,
	ALIF_LED_req = 57,
	ALIF_TEST_MODE_req = 59,
	ALIF_LAST_req = 61,
};

/* Entries of the sub-device table, by their place in the card record. */
enum analog_place {
	PLACE_FIRST_FURTHER,
	PLACE_CSR,
	PLACE_LED,
	PLACE_SECOND_FURTHER,
	PLACE_CHIPS,
	PLACE_RING,
	PLACES,
};

struct analog_sub_entry {
	u32 sub_dev_type;
	enum analog_place place;
	u8 expected;
};

struct analog_chip_counts {
	u32 tone, dtmf, dtmf_tx, mailbox, ring_start, ring_end;
};

/* What wakes the card's thread. */
struct analog_events {
	atomic_t tone[ANALOG_CHIPS];
	atomic_t dtmf[ANALOG_CHIPS];
	atomic_t dtmf_tx[ANALOG_CHIPS];
	atomic_t dtmf_send[ANALOG_CHIPS];
	atomic_t mailbox[ANALOG_CHIPS];
	atomic_t to_hard, ring_start, ring_end, poll;
};

/* What a set-up has done, so that remove undoes exactly that. */
enum {
	DONE_STATS = BIT(0),
	DONE_WAITING = BIT(1),
	DONE_BUFFERS = BIT(2),
	DONE_WORK = BIT(3),
	DONE_REGION = BIT(4),
	DONE_CDEV = BIT(5),
	DONE_TLV = BIT(6),
	DONE_IRQ = BIT(7),
};

struct analog_card {
	struct analog_card_head head; /* first: its first byte is the removing flag */
	struct qbp_device *kd;
	u32 slot;
	u32 irq;
	const struct analog_sub_entry *table;
	u8 table_size;
	u8 lines;
	void *further[2];
	struct vin_chip *chips[ANALOG_CHIPS];
	u8 seen[PLACES];
	u16 done;
	struct kref ref; /* held by the card device and by each open file */

	struct tlv_device *tlv;
	wait_queue_head_t from_hard_wq;
	wait_queue_head_t to_hard_wq;
	/* The FIFOs, the ring bits and the chips' mailboxes, between the interrupt, the event
	 * thread, the work and the files. */
	spinlock_t lock;
	struct kfifo from_hard;
	struct kfifo to_hard;
	struct mutex reading; /* read_buffer, and one whole message to each reader */
	struct mutex writing; /* write_buffer, and one whole message from each writer */
	u8 *read_buffer;
	u8 *write_buffer;
	struct workqueue_struct *wq;
	struct delayed_work work;
	void (*step)(struct analog_card *card);
	dev_t devt;
	struct cdev *cdev; /* its own, for an open file holds it beyond the card's removal */

	u32 to_user;
	u32 to_hard_passes;
	u32 cid_sent;
	u32 decode_give_ups;
	struct analog_chip_counts counts[ANALOG_CHIPS];

	u16 isr;
	u16 rir;
	u16 bxsr1, bxsr2;
	u16 ring_starts, ring_ends;
	bool sources_masked; /* while the interrupt's registers cannot be read */

	u8 running;
	wait_queue_head_t event_wq;
	struct task_struct *thread;
	struct analog_events events;
	struct timer_list poll_timer;
};

static inline struct vin_channel *analog_channel(struct analog_card *card, u8 lid)
{
	return &card->chips[lid / VIN_CHANNELS]->channels[lid % VIN_CHANNELS];
}

/* ana16card-events.c */
extern const struct file_operations analog_fops;
void send_to_user(struct analog_card *card, const u8 *message);
void send_to_user_ring(struct analog_card *card, u8 lid, bool start);
void send_to_user_dtmf(struct analog_card *card, u8 lid, char digit);
void send_to_user_cid(struct analog_card *card, struct vin_channel *ch);
void send_to_user_cpt_detect(struct analog_card *card, u8 lid);
void send_to_user_on_hook(struct analog_card *card, u8 lid);
void send_to_user_hook_state(struct analog_card *card, u8 lid, u8 state, u8 line_status);
irqreturn_t analog_interrupt(int irq, void *data);
int analog_event_thread(void *data);
void analog_wake(struct analog_card *card, atomic_t *event);
void analog_poll_timer(struct timer_list *timer);

/* For other modules: a line's test mode, and a notice. */
void set_test_mode(struct analog_card *card, int line, int mode);
void init_vin(void);
/* The card of the node's minor, with a reference that analog_card_put drops; NULL when it has none.
 */
struct analog_card *analog_card_get(unsigned int minor);
void analog_card_put(struct analog_card *card);

/* ana16card-commands.c */
void send_to_hard(struct analog_card *card, const u8 *message);
