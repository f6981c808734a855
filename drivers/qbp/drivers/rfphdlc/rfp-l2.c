/* Layer 2 of an RFP port: numbered frames with 3-bit counters, go-back-N retransmission, the
 * supervision of line sync, sequence errors and CDV, and the timed task lists that power the RFP,
 * reset the link, run the normal mode, park a faulty RFP or hand the port to the UART. */
#include "drivers/qbp/drivers/rfphdlc/rfphdlc.h"

#define CARD_DNIC_PINS 0x08
#define DNIC_CONFIGURATION 0x28
#define DNIC_ALL_PINS 0x1ff

/* The top two bits of a frame's first byte give its type. In a numbered frame bits 3 to 5 carry
   its own number and bits 0 to 2 the number of the last frame received: 0x2f is frame 5,
   acknowledging frame 7. */
#define CONTROL_TYPE 0xc0
#define TYPE_NUMBERED 0x00
#define TYPE_ACK 0x40
#define TYPE_RESET 0x80
#define TYPE_INVALID 0xc0

/* The SYNC and CDV counts are in calls of supervise_sync and measure_cdv, the two delays in
   jiffies. */
#define SYNC_OK_LINK_UP 10
#define SYNC_ERRORS_MAX 60
#define CDV_TICKS 1600
#define ACK_DELAY 22
#define RETRANSMIT_DELAY 57
#define TRANSMISSIONS_MAX 10
#define WINDOW 7
#define ERROR_STEP 6
#define ERROR_JAIL 40
#define NO_CDV 255

/* Categories of the debug log, and those printed. */
#define DBG_ERROR 1
#define DBG_IND 2
#define DBG_LINK 4
#define DBG_TIMER 8
#define DBG_QUEUE 16
#define DBG_SEQUENCE 32
#define DBG_MODEM 64
#define DBG_MASK (DBG_ERROR | DBG_MODEM)

/* The arguments are evaluated only when the category is in DBG_MASK, so they must have no side
   effects. */
#define l2_log(port, category, format, ...)                                                  \
	do {                                                                                 \
		if ((category)&DBG_MASK)                                                     \
			printk(KERN_INFO "RPN: %i,%d " format, (port)->slot, (port)->number, \
			       ##__VA_ARGS__);                                               \
	} while (0)

/* One entry for each port of each slot, at slot * RFP_PORTS + number. An index beyond the table
   gives NULL, which the users of stats_of check for. */
static struct rfp_l2_stats statistics_l2[RFP_STATS];

struct rfp_l2_stats *get_statistics_l2(unsigned int index)
{
	return index < RFP_STATS ? &statistics_l2[index] : NULL;
}

u8 bl2_get_rpn(const struct rfp_port *port)
{
	return port->number;
}

u8 bl2_get_slot(const struct rfp_port *port)
{
	return port->slot;
}

static struct rfp_l2_stats *stats_of(const struct rfp_port *port)
{
	return get_statistics_l2(port->slot * RFP_PORTS + port->number);
}

/* Stepping back by the port's number lands on ports[0], from which container_of finds the card.
   This holds only while number equals the port's index in card->ports. */
static struct rfp_card *card_of(struct rfp_port *port)
{
	return container_of(port - port->number, struct rfp_card, ports[0]);
}

/* The sequence word */
static u8 v_s(const struct rfp_port *p)
{
	return p->sequence >> 13 & 7;
}
static u8 v_a(const struct rfp_port *p)
{
	return p->sequence >> 10 & 7;
}
static u8 v_r(const struct rfp_port *p)
{
	return p->sequence >> 7 & 7;
}

/* The sequence word packs 3-bit fields: v_s from bit 13, v_a from bit 10, v_r from bit 7 and the
   outstanding count from bit 4. The value is cut to three bits, so that a counter at 7 plus 1
   becomes 0 without touching its neighbour. */
static void set_field(struct rfp_port *p, unsigned int shift, u8 value)
{
	p->sequence = (p->sequence & ~(7u << shift)) | (value & 7) << shift;
}

static void set_v_s(struct rfp_port *p, u8 value)
{
	set_field(p, 13, value);
}
static void set_v_a(struct rfp_port *p, u8 value)
{
	set_field(p, 10, value);
}
static void set_v_r(struct rfp_port *p, u8 value)
{
	set_field(p, 7, value);
}
static void set_outstanding(struct rfp_port *p, u8 value)
{
	set_field(p, 4, value);
}

static void indicate(struct rfp_port *port, const u8 *message, int length)
{
	if (port->dev)
		from_hard_fifo_put(port->dev, message, length);
}

static void indicate_code(struct rfp_port *port, u8 code)
{
	indicate(port, &code, 1);
}

/* Nothing is run here: bif_poll takes up the list at the port's next turn, and a second request
   before that replaces the first. The mode changes at once, so code later in the same pass already
   sees the new one. */
static void request_list(struct rfp_port *port, int list)
{
	port->requested = list;
	port->mode = list;
}

/* The frame must be off the transmit queue, for its link is used again here. Static frames are
   part of the port and stay out of the free list, where bl2_alloc_tx_frame would hand them out. */
static void release_frame(struct rfp_port *port, struct rfp_frame *frame)
{
	if (!frame->is_static)
		list_add_tail(&frame->link, &port->free_list);
}

static void flush_queue(struct rfp_port *port)
{
	struct rfp_frame *frame, *next;

	list_for_each_entry_safe(frame, next, &port->tx_queue, link) {
		list_del(&frame->link);
		frame->ack_timer = 0;
		release_frame(port, frame);
	}
}

/* The frame must not be queued already, unless the flush takes it off first: linking it twice
   would corrupt the list. */
static void tx_enqueue_frame(struct rfp_port *port, struct rfp_frame *frame, bool flush)
{
	if (flush)
		flush_queue(port);
	frame->transmissions = 0;
	frame->ack_timer = 0;
	list_add_tail(&frame->link, &port->tx_queue);
}

static bool is_queued(struct rfp_port *port, const struct rfp_frame *wanted)
{
	const struct rfp_frame *frame;

	list_for_each_entry(frame, &port->tx_queue, link) {
		if (frame == wanted)
			return true;
	}
	return false;
}

/* Frames that were sent and acknowledged are used again before new memory is asked for. The
   allocation may sleep, so the lock is dropped first and callers must be in process context; the
   result may be NULL. */
struct rfp_frame *bl2_alloc_tx_frame(struct rfp_port *port)
{
	struct rfp_card *card = card_of(port);
	struct rfp_frame *frame;
	unsigned long flags;

	spin_lock_irqsave(&card->lock, flags);
	if (!list_empty(&port->free_list)) {
		frame = list_first_entry(&port->free_list, struct rfp_frame, link);
		list_del(&frame->link);
		spin_unlock_irqrestore(&card->lock, flags);
		/* Clears the flags, transmission count and timer of the frame's last use. No lock is
		   needed, as the frame is now on no list. */
		memset(frame, 0, sizeof(*frame));
		return frame;
	}
	spin_unlock_irqrestore(&card->lock, flags);
	return kzalloc(sizeof(*frame), GFP_KERNEL);
}

/* A frame that the card, gone, no longer takes is freed. */
void bl2_free_tx_frame(struct rfp_port *port, struct rfp_frame *frame)
{
	struct rfp_card *card = card_of(port);
	unsigned long flags;
	bool gone;

	spin_lock_irqsave(&card->lock, flags);
	/* Read under the lock, because bif_phys_exit may already have emptied the free list of a card
	   that is gone; a frame put there afterwards would leak. */
	gone = card->gone;
	if (!gone)
		release_frame(port, frame);
	spin_unlock_irqrestore(&card->lock, flags);
	if (gone && !frame->is_static)
		kfree(frame);
}

static void free_frames(struct list_head *list)
{
	struct rfp_frame *frame, *next;

	list_for_each_entry_safe(frame, next, list, link) {
		list_del(&frame->link);
		if (!frame->is_static)
			kfree(frame);
	}
}

static void reset_link_state(struct rfp_port *port)
{
	port->cdv_ticks = 0;
	/* Sets v_s, v_a and v_r, in bits 7 to 15, to 0. The outstanding count below them stays until
	   bif_normal_mode computes it anew. */
	port->sequence &= 0x007f;
	/* A frame that layer 1 still waits to send goes back to the free list with the rest;
	 * kept, it would go out ahead of the reset frame with whatever a write puts there. */
	port->l1.tx_frame = NULL;
	flush_queue(port);
	port->ack_pending = 0;
}

/* The task functions */

static int bif_dnic_conf(struct rfp_card *card, struct rfp_port *port)
{
	qbp_iowrite16be(DNIC_CONFIGURATION, port->dnic_control);
	return 0;
}

static int bif_dnic_pin_conf_dn(struct rfp_card *card, struct rfp_port *port)
{
	card->dnic_pins = 0;
	qbp_iowrite16be(card->dnic_pins, card->base + CARD_DNIC_PINS);
	return 0;
}

static int bl2_wrap_bl1_reset(struct rfp_card *card, struct rfp_port *port)
{
	hdlc_reset(&port->l1);
	return 0;
}

static int bl2_wrap_bl1_init(struct rfp_card *card, struct rfp_port *port)
{
	hdlc_init(&port->l1);
	return 0;
}

static int bl2_init(struct rfp_card *card, struct rfp_port *port)
{
	port->link_up = 0;
	port->sync_ok = 0;
	port->sync_errors = 0;
	reset_link_state(port);
	return 0;
}

/* The ports take turns at the CDV measurement. Without ports the index stays 0 and the division by
   zero is avoided. */
static void advance_cdv_index(struct rfp_card *card)
{
	card->cdv_index = card->port_count ? (card->cdv_index + 1) % card->port_count : 0;
}

/* Runs while it is this port's turn. After 1600 calls it stores the port's value and passes the
   turn on; the end of a round sends the bytes of all ports in one message. */
static void measure_cdv(struct rfp_card *card, struct rfp_port *port)
{
	u8 message[2 + RFP_PORTS] = { BIF_ACDV_ind_code, card->slot };
	unsigned int last = card->port_count - 1;

	if (port->cdv_ticks < CDV_TICKS) {
		port->cdv_ticks++;
		return;
	}
	card->cdv_bytes[port->number] =
		port->link_up && port->in_sync ? hdlc_update_cdv(port) & 0xff : NO_CDV;
	/* Zombies directly behind this port are filled in here. If they reach to the end, this port
	   closes the round: with four ports and 2 and 3 zombies, port 1 sets both bytes to 255, sends
	   the message and gives the turn to port 0. */
	for (unsigned int p = port->number + 1; p < card->port_count; p++) {
		if (card->ports[p].mode != LIST_ZOMBIE)
			break;
		card->cdv_bytes[p] = NO_CDV;
		if (p == last)
			card->cdv_index = last;
	}
	if (port->number == last || card->cdv_index == last) {
		card->cdv_index = last;
		memcpy(message + 2, card->cdv_bytes, card->port_count);
		indicate(port, message, sizeof(message));
	}
	advance_cdv_index(card);
	port->cdv_ticks = 0;
}

/* Returns whether the line is in sync. */
static bool supervise_sync(struct rfp_card *card, struct rfp_port *port)
{
	/* The link comes up on the eleventh poll in sync in a row: ten raise sync_ok to 10, and the
	   next one finds it there. One poll out of sync starts the count again. */
	port->in_sync = bif_dnic_is_sync(port);
	if (port->in_sync) {
		if (port->sync_ok == SYNC_OK_LINK_UP && !port->link_up) {
			port->link_up = 1;
			port->sync_errors = 0;
			l2_log(port, DBG_LINK, "Link in sync.\n");
			hdlc_enable_xmit(&port->l1);
		}
		if (port->link_up) {
			if (port->sync_errors > 0) {
				/* A short loss of sync is reported once it is over, as a severity: up to 14 errors
				   give 1, 37 give (37 - 10) / 5 = 5, and 60 give 10. */
				const u8 message[] = { BIF_SYNC_ERROR_ind_code,
						       port->sync_errors <= 14
							       ? 1
							       : (port->sync_errors - 10) / 5 };

				indicate(port, message, sizeof(message));
				l2_log(port, DBG_IND, "(%d) BIF_SYNC_ERROR_ind: %i sync err.\n",
				       port->mode, port->sync_errors);
			}
			port->sync_errors = 0;
		}
		if (port->sync_ok < SYNC_OK_LINK_UP)
			port->sync_ok++;
	} else {
		/* Sixty bad polls are tolerated; the next one with the link up starts the port again.
		   Without a link the count rests at 60 and nothing is reported. */
		if (port->sync_errors == SYNC_ERRORS_MAX && port->link_up) {
			indicate_code(port, BIF_RESET_SYNC_ERR_ind_code);
			indicate_code(port, BIF_LINK_DOWN_ind);
			request_list(port, LIST_START_UP);
		} else if (port->sync_errors < SYNC_ERRORS_MAX) {
			port->sync_errors++;
		}
		port->sync_ok = 0;
	}
	/* The CDV turn advances from here, whether or not the line is in sync. */
	if (card->cdv_index == port->number)
		measure_cdv(card, port);
	return port->in_sync;
}

/* Repeats itself by returning a positive delay until frame_received has seen a reset frame. The
   FIFO is read only once supervise_sync has brought the link up. */
static int bl2_wait_reset(struct rfp_card *card, struct rfp_port *port)
{
	if (port->reset_received)
		return 0;
	supervise_sync(card, port);
	if (port->link_up)
		bl1_hard_rx(port);
	return RFP_POLL_TICKS;
}

static int bl2_ack_reset_goto_normal(struct rfp_card *card, struct rfp_port *port)
{
	l2_log(port, DBG_LINK, "Send reset frame.\n");
	/* Emptying the queue first also unlinks the control frame if it was still waiting. The reset
	   frame itself goes out later, from bif_normal_mode. */
	port->control_frame.bytes[0] = TYPE_RESET;
	tx_enqueue_frame(port, &port->control_frame, true);
	port->reset_received = 0;
	/* This is the last task of its list. Without a new list requested here, bif_delayed_task_exec
	   would find no task left and log an error at every poll. */
	request_list(port, LIST_NORMAL);
	return 0;
}

/* The frame that goes out next, or none: at most 7 numbered frames are outstanding, and an
 * unnumbered frame behind them still goes. */
static struct rfp_frame *choose_frame(struct rfp_port *port, u8 outstanding)
{
	struct rfp_frame *frame;
	unsigned int count = 0;

	list_for_each_entry(frame, &port->tx_queue, link) {
		if (frame->unnumbered)
			return frame;
		/* The first numbered frames in the queue, as many as are outstanding, have been sent and
		   wait for their acknowledgement. With v_a 2 and v_s 5 three are passed over and the
		   fourth goes next; after a timeout none is outstanding and the head goes again. */
		if (count == outstanding && outstanding != WINDOW)
			return frame;
		count++;
	}
	return NULL;
}

static void send_frame(struct rfp_port *port, struct rfp_frame *frame)
{
	/* Taken before the byte is rewritten. A number and an acknowledgement fill only the low six
	   bits, so a frame sent again still reads as numbered. */
	const u8 type = frame->bytes[0] & CONTROL_TYPE;

	/* An unnumbered frame is not acknowledged and leaves the queue now; a numbered one stays for a
	   possible retransmission until acknowledge removes it. */
	if (frame->unnumbered)
		list_del(&frame->link);
	if (type == TYPE_NUMBERED && !frame->unnumbered) {
		/* The eleventh attempt is not sent: the link is declared down and the start-up list
		   requested. */
		if (++frame->transmissions > TRANSMISSIONS_MAX) {
			indicate_code(port, BIF_RESET_RETRANS_ERR_ind_code);
			indicate_code(port, BIF_LINK_DOWN_ind);
			request_list(port, LIST_START_UP);
			port->sync_ok = 0;
			return;
		}
		frame->bytes[0] = v_s(port) << 3;
		set_v_s(port, v_s(port) + 1);
		frame->ack_timer = 1;
		frame->ack_due = jiffies + RETRANSMIT_DELAY;
	}
	/* Every type but a reset carries the number of the last frame received in order, v_r - 1. With
	   v_s 5 and v_r 0 the byte is 0x28 | 7 = 0x2f. */
	if (type != TYPE_RESET)
		frame->bytes[0] = (frame->bytes[0] & 0xf8) | ((v_r(port) - 1) & 7);
	/* Layer 1 keeps a pointer to these bytes and may need several polls to write them, so they
	   must stay in place until bl1_hard_tx_ready reports the frame done. */
	bl1_to_hard(port, frame->bytes, frame->length);
	port->ack_pending = 0;
	bl1_hard_tx(port);
}

static int bif_normal_mode(struct rfp_card *card, struct rfp_port *port)
{
	struct rfp_frame *head;
	struct rfp_frame *frame;
	u8 outstanding;

	if (!supervise_sync(card, port))
		return RFP_POLL_TICKS;
	/* An acknowledgement first waits 22 ticks for an outgoing frame that can carry it; if none has
	   gone by then, the control frame is queued for it. */
	if (port->ack_pending && time_after_eq(jiffies, port->ack_due)) {
		port->ack_pending = 0;
		l2_log(port, DBG_TIMER, "piggyback_timeout\n");
		port->control_frame.bytes[0] = TYPE_ACK;
		if (!is_queued(port, &port->control_frame))
			tx_enqueue_frame(port, &port->control_frame, false);
	}
	if (!list_empty(&port->tx_queue)) {
		head = list_first_entry(&port->tx_queue, struct rfp_frame, link);
		/* Only the head's timer is looked at, for frames are acknowledged in order. Setting v_s
		   back to v_a sends all unacknowledged frames again under their old numbers: with v_a 2
		   and v_s 5, frames 2, 3 and 4. */
		if (head->ack_timer && time_after_eq(jiffies, head->ack_due)) {
			head->ack_timer = 0;
			l2_log(port, DBG_TIMER, "ack_timeout\n");
			set_v_s(port, v_a(port));
		}
	}
	if (!port->link_up)
		return RFP_POLL_TICKS;
	/* Receiving comes before the choice of a frame, so that acknowledgements just read already
	   widen the window and the frame sent carries the newest v_r. */
	bl1_hard_rx(port);
	if (!bl1_hard_tx_ready(port))
		return RFP_POLL_TICKS;
	outstanding = (v_s(port) - v_a(port)) & 7;
	set_outstanding(port, outstanding);
	frame = choose_frame(port, outstanding);
	if (frame)
		send_frame(port, frame);
	return RFP_POLL_TICKS;
}

static int change_to_zombie_mode(struct rfp_card *card, struct rfp_port *port)
{
	request_list(port, LIST_ZOMBIE);
	return 0;
}

static int zombie_dummy(struct rfp_card *card, struct rfp_port *port)
{
	/* A zombie does not call supervise_sync, so it must pass the CDV turn on itself, or the round
	   would stop at this port. */
	if (card->cdv_index == port->number) {
		card->cdv_bytes[port->number] = NO_CDV;
		advance_cdv_index(card);
	}
	return RFP_POLL_TICKS;
}

static int bif_dummy(struct rfp_card *card, struct rfp_port *port)
{
	return RFP_POLL_TICKS;
}

static int bif_enable_modem_mode(struct rfp_card *card, struct rfp_port *port)
{
	const u8 confirm[] = { RPN_IMAGE_UPDATE_cfm_code, 0 };

	/* Ports with a higher number take up the new list later in this same pass of bif_poll, the
	   lower ones in the next. */
	for (unsigned int p = 0; p < card->port_count; p++) {
		if (p != port->number)
			request_list(&card->ports[p], LIST_POWERED_DOWN);
	}
	/* All nine pins are set but the one of this port: for port 2, 0x1ff & ~0x04 = 0x1fb. */
	card->dnic_pins = DNIC_ALL_PINS & ~(1u << port->number);
	qbp_iowrite16be(card->dnic_pins, card->base + CARD_DNIC_PINS);
	uart_configure(card, port->stop_bits, port->prescale);
	indicate(port, confirm, sizeof(confirm));
	l2_log(port, DBG_MODEM, "Enter Modem Mode\n");
	return 0;
}

static int bif_modem_reset_fifos(struct rfp_card *card, struct rfp_port *port)
{
	/* The FIFOs are emptied before reception is enabled again; take_message had switched it off
	   when the image update was requested. */
	uart_reset_fifos(card->slot);
	uart_set_rx_ready(1, card->slot);
	return 0;
}

static int bif_modem_mode(struct rfp_card *card, struct rfp_port *port)
{
	poll_fpga_uart_rx(card->slot);
	poll_fpga_uart_tx(card->slot);
	return RFP_POLL_TICKS;
}

/* The delay is in ticks and is waited before the task runs, counted from the end of the task
   before it. The function's name goes along for the log. */
#define TASK(function, delay)              \
	{                                  \
#function, function, delay \
	}

static const struct rfp_task list_to_zombie[] = {
	TASK(bif_rfp_power_off, 2),
	{ "bif_dnic_conf_release", bif_dnic_conf, 2 },
	{ "bif_dnic_conf_activate", bif_dnic_conf, 2 },
	TASK(bif_dnic_pin_conf_dn, 2),
	TASK(change_to_zombie_mode, 2),
};
static const struct rfp_task list_zombie[] = { TASK(zombie_dummy, 2) };
/* The line is powered off and the link state cleared before power returns 250 ticks later, so no
   sync or sequence count of the old link survives. The list then stays at bl2_wait_reset until the
   other side sends a reset frame. */
static const struct rfp_task list_start_up[] = {
	TASK(bif_rfp_power_off, 2),
	{ "bif_dnic_conf_release", bif_dnic_conf, 2 },
	{ "bif_dnic_conf_activate", bif_dnic_conf, 2 },
	TASK(bif_dnic_pin_conf_dn, 2),
	TASK(bl2_wrap_bl1_reset, 2),
	TASK(bl2_wrap_bl1_init, 2),
	TASK(bl2_init, 2),
	TASK(bif_rfp_power_on, 250),
	TASK(bl2_wait_reset, 2),
	TASK(bl2_ack_reset_goto_normal, 10),
};
static const struct rfp_task list_normal[] = { TASK(bif_normal_mode, 2) };
static const struct rfp_task list_powered_down[] = { TASK(bif_rfp_power_off, 2),
						     TASK(bif_dummy, 2) };
static const struct rfp_task list_modem[] = {
	TASK(bif_enable_modem_mode, 2), TASK(bif_rfp_power_off, 2), TASK(bif_modem_reset_fifos, 2),
	TASK(bif_rfp_power_on, 1000),	TASK(bif_modem_mode, 2),
};

/* Indexed by the LIST_ numbers. LIST_NONE is no list to run, and bif_poll tests for it before
   looking here. */
static const struct {
	const struct rfp_task *tasks;
	u8 count;
} task_lists[] = {
	[LIST_TO_ZOMBIE] = { list_to_zombie, ARRAY_SIZE(list_to_zombie) },
	[LIST_ZOMBIE] = { list_zombie, ARRAY_SIZE(list_zombie) },
	[LIST_START_UP] = { list_start_up, ARRAY_SIZE(list_start_up) },
	[LIST_NORMAL] = { list_normal, ARRAY_SIZE(list_normal) },
	[LIST_POWERED_DOWN] = { list_powered_down, ARRAY_SIZE(list_powered_down) },
	[LIST_MODEM] = { list_modem, ARRAY_SIZE(list_modem) },
};

/* Whatever the old list had left to do is dropped, even in the middle. */
static void bif_delayed_task_list_register(struct rfp_port *port, int list)
{
	port->tasks = task_lists[list].tasks;
	port->task_count = task_lists[list].count;
	port->task = 0;
	port->task_due = jiffies + port->tasks[0].delay;
	l2_log(port, DBG_LINK, "exec %s in %i ms.\n", port->tasks[0].name,
	       jiffies_to_msecs(port->tasks[0].delay));
}

static void bif_delayed_task_exec(struct rfp_card *card, struct rfp_port *port)
{
	const struct rfp_task *task;
	int result;

	if (port->task == port->task_count) {
		pr_err("%s te->curr == te->ntask == %i probably an error!\n", __func__, port->task);
		return;
	}
	if (time_before(jiffies, port->task_due))
		return;
	task = &port->tasks[port->task];
	result = task->run(card, port);
	/* A positive result means the same task again after that many ticks, which is how the polling
	   tasks run on; anything else moves to the next task. */
	if (result > 0) {
		port->task_due = jiffies + result;
		return;
	}
	/* A task may have replaced the list it belongs to; the request is taken at the next poll.
	 */
	if (++port->task < port->task_count) {
		port->task_due = jiffies + port->tasks[port->task].delay;
		l2_log(port, DBG_LINK, "exec %s in %i ms.\n", port->tasks[port->task].name,
		       jiffies_to_msecs(port->tasks[port->task].delay));
	}
}

static void bif_poll(struct timer_list *timer)
{
	struct rfp_card *card = from_timer(card, timer, poll_timer);
	unsigned long flags;

	/* Held for the whole pass, so tasks and the handling of received frames run under it, in timer
	   context: they must not sleep or take this lock. */
	spin_lock_irqsave(&card->lock, flags);
	for (unsigned int p = 0; p < card->port_count; p++) {
		struct rfp_port *port = &card->ports[p];

		if (port->requested != LIST_NONE) {
			bif_delayed_task_list_register(port, port->requested);
			port->requested = LIST_NONE;
		}
		/* rx_errors counts receive errors in a row. From 1000 on the port's tasks are suspended
		   and the counter serves as a clock, going up by one each poll until it passes 60000 and
		   the port is tried again, some 59000 polls later. */
		if (port->l1.rx_errors > 999) {
			if (++port->l1.rx_errors > 60000)
				port->l1.rx_errors = 0;
			continue;
		}
		bif_delayed_task_exec(card, port);
	}
	spin_unlock_irqrestore(&card->lock, flags);
	mod_timer(&card->poll_timer, jiffies + RFP_POLL_TICKS);
}

void bif_phys_init(struct rfp_card *card)
{
	for (unsigned int p = 0; p < card->port_count; p++) {
		struct rfp_port *port = &card->ports[p];

		INIT_LIST_HEAD(&port->tx_queue);
		INIT_LIST_HEAD(&port->free_list);
		port->control_frame = (struct rfp_frame){
			.unnumbered = 1, .is_static = 1, .length = 2, .bytes = { TYPE_RESET }
		};
		/* Not marked unnumbered, so the CDV answer gets a sequence number and is sent again until
		   acknowledged. Being static, it is not put on the free list afterwards. */
		port->cdv_frame = (struct rfp_frame){ .is_static = 1,
						      .length = 4,
						      .bytes = { 0, CCF_ME_CDV_res } };
		/* Ports start powered off and rest as zombies until a message such as RPN_POWER_UP_req
		   requests another list. */
		port->requested = LIST_TO_ZOMBIE;
		port->mode = LIST_TO_ZOMBIE;
	}
	reset_statistics();
	card->cdv_index = 0;
	timer_setup(&card->poll_timer, bif_poll, 0);
	/* Started last, as bif_poll walks the queues and lists set up above. */
	mod_timer(&card->poll_timer, jiffies);
}

/* Once the card is gone, so that no writer queues a frame any more. */
void bif_phys_exit(struct rfp_card *card)
{
	unsigned long flags;

	/* Must come before the lock is taken: it waits for a running bif_poll, which itself needs the
	   lock. Afterwards nothing else walks the lists. */
	del_timer_sync(&card->poll_timer);
	spin_lock_irqsave(&card->lock, flags);
	for (unsigned int p = 0; p < card->port_count; p++) {
		free_frames(&card->ports[p].tx_queue);
		free_frames(&card->ports[p].free_list);
	}
	spin_unlock_irqrestore(&card->lock, flags);
}

/* Under the card's lock, for the message changes the port's task state that the poll timer runs. */
static void take_message(struct rfp_card *card, struct rfp_port *port, struct rfp_frame *frame)
{
	const u8 *message = frame->bytes + 1;

	/* Byte 0 of the frame is kept for the control byte, so the message starts at byte 1. Requests
	   meant for the driver are carried out and their frame released; everything else, empty
	   messages included, is queued for the line. */
	switch (frame->length > 1 ? message[0] : 0) {
	case RPN_POWER_DOWN_req:
		release_frame(port, frame);
		request_list(port, LIST_TO_ZOMBIE);
		indicate_code(port, BIF_LINK_DOWN_ind);
		return;
	case RPN_POWER_UP_req:
		release_frame(port, frame);
		request_list(port, LIST_START_UP);
		return;
	case RPN_IMAGE_UPDATE_req_code:
		/* Low byte first: 0x34, 0x12 gives 0x1234. */
		port->prescale = message[1] | message[2] << 8;
		port->stop_bits = message[3];
		uart_set_rx_ready(0, card->slot);
		release_frame(port, frame);
		request_list(port, LIST_MODEM);
		return;
	case RPN_FPGA_UART_CONFIG_req_code:
		port->prescale = message[1] | message[2] << 8;
		uart_configure(card, port->stop_bits, port->prescale);
		uart_reset_fifos(card->slot);
		release_frame(port, frame);
		return;
	case BIF_LED_CTRL_req:
		bif_rfp_led_set(port, message[1]);
		release_frame(port, frame);
		return;
	case CCF_ME_PRELOAD_req:
		l2_log(port, DBG_IND, "CCF_ME_PRELOAD_req\n");
		break;
	}
	frame->unnumbered = 0;
	tx_enqueue_frame(port, frame, false);
}

/* When true, the frame now belongs to the port. When false, the card is gone and the frame is
   still the caller's, to be given to bl2_free_tx_frame. */
bool sdu_to_bif2(struct rfp_port *port, struct rfp_frame *frame)
{
	struct rfp_card *card = card_of(port);
	unsigned long flags;
	bool taken;

	spin_lock_irqsave(&card->lock, flags);
	taken = !card->gone;
	if (taken)
		take_message(card, port, frame);
	spin_unlock_irqrestore(&card->lock, flags);
	return taken;
}

static void acknowledge(struct rfp_port *port, u8 n_r)
{
	/* Releases frames as long as n_r lies between v_a and v_s - 1, modulo 8. With v_a 2, v_s 5 and
	   n_r 3, frames 2 and 3 go and 4 stays. An n_r of v_a - 1 gives a distance of 7 and releases
	   nothing, which is why no more than 7 frames may be outstanding. */
	while (!list_empty(&port->tx_queue) &&
	       ((n_r - v_a(port)) & 7) < ((v_s(port) - v_a(port)) & 7)) {
		struct rfp_frame *head = list_first_entry(&port->tx_queue, struct rfp_frame, link);

		list_del(&head->link);
		head->ack_timer = 0;
		release_frame(port, head);
		set_v_a(port, v_a(port) + 1);
	}
}

static void answer_cdv(struct rfp_port *port)
{
	u8 link_up[3] = { BIF_LINK_UP_ind };

	/* The last answer may still wait for its acknowledgement; its bytes must not change, nor may
	   it be linked twice. */
	if (is_queued(port, &port->cdv_frame))
		return;
	hdlc_update_cdv(port);
	/* The line gets the value with the port's offset, the host the plain one, both low byte first.
	   Port 2 with a CDV of 100 sends 100 + 2 * 162 = 424, as 0xa8, 0x01. */
	port->cdv_frame.bytes[2] = port->cdv_with_offset & 0xff;
	port->cdv_frame.bytes[3] = port->cdv_with_offset >> 8;
	tx_enqueue_frame(port, &port->cdv_frame, false);
	link_up[1] = port->cdv & 0xff;
	link_up[2] = port->cdv >> 8;
	indicate(port, link_up, sizeof(link_up));
}

static void in_sequence(struct rfp_port *port, const u8 *frame, unsigned int length)
{
	struct rfp_l2_stats *stats = stats_of(port);

	set_v_r(port, v_r(port) + 1);
	if (stats) {
		stats->ok_sequence++;
		if (stats->error_level > 0)
			stats->error_level--;
	}
	/* Only the first unacknowledged frame sets the deadline; later ones do not put it off, and one
	   acknowledgement covers them all. */
	if (!port->ack_pending) {
		port->ack_pending = 1;
		port->ack_due = jiffies + ACK_DELAY;
	}
	if (length < 2)
		return;
	switch (frame[1]) {
	case CCF_ME_CDV_ind:
		answer_cdv(port);
		return;
	case CCF_ME_MFNO_ind:
	case CCF_ME_DUMMY_ind_code:
	case CCF_ME_DBG_TXT_ind:
		l2_log(port, DBG_IND, "indication %02x\n", frame[1]);
		break;
	}
	indicate(port, frame + 1, length - 1);
}

/* The frame is dropped whole: v_r stays, and its acknowledgement is not used either. */
static void out_of_sequence(struct rfp_port *port)
{
	struct rfp_l2_stats *stats = stats_of(port);
	const u8 jailed[] = { BIF_JAILED_ind, 1 };

	if (!stats)
		return;
	stats->wrong_sequence++;
	stats->error_level += ERROR_STEP;
	/* A wrong frame adds 6 and a good one takes 1 away, so seven wrong ones in a row, 42, park the
	   port, while six, 36, do not. */
	if (stats->error_level > ERROR_JAIL && port->mode != LIST_MODEM) {
		stats->error_level = 0;
		stats->jailed++;
		indicate(port, jailed, sizeof(jailed));
		request_list(port, LIST_TO_ZOMBIE);
	}
}

void frame_received(struct rfp_port *port, const u8 *frame, unsigned int length)
{
	struct rfp_l2_stats *stats = stats_of(port);
	const u8 control = frame[0];

	switch (control & CONTROL_TYPE) {
	case TYPE_RESET:
		if (stats)
			stats->reset_frames++;
		l2_log(port, DBG_LINK, "Received Reset frame.\n");
		/* In normal mode a reset means that the other side has lost the link, and the port goes
		   through the whole start-up. In any other mode it clears the counters and is the frame
		   bl2_wait_reset waits for. */
		if (port->mode == LIST_NORMAL) {
			indicate_code(port, BIF_RESET_FARME_ERR_ind_code);
			indicate_code(port, BIF_LINK_DOWN_ind);
			request_list(port, LIST_START_UP);
			port->sync_ok = 0;
		} else {
			port->sync_ok = 0;
			port->sync_errors = 0;
			reset_link_state(port);
			port->reset_received = 1;
		}
		return;
	case TYPE_NUMBERED:
		if ((control >> 3 & 7) != v_r(port)) {
			out_of_sequence(port);
			return;
		}
		/* v_r moves on before the acknowledgement in the same frame is handled, and the payload is
		   passed up first. */
		in_sequence(port, frame, length);
		acknowledge(port, control & 7);
		return;
	case TYPE_ACK:
		acknowledge(port, control & 7);
		return;
	default:
		if (stats)
			stats->invalid_header++;
		l2_log(port, DBG_ERROR, "dropping SDU with invalid header.\n");
	}
}

void reset_statistics(void)
{
	memset(statistics_l2, 0, sizeof(statistics_l2));
	reset_statistics_l1();
}
