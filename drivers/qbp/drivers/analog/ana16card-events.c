/* ana16card: the card's node, its interrupt and its event thread. The interrupt only reads status
 * and counts events; the thread, the only sender of chip commands after the boot, turns them into
 * messages to user space and runs the commands that user space wrote. */
#include "drivers/qbp/drivers/analog/ana16card.h"

#define ISR_CHIPS 0x000f
#define ISR_RING_START BIT(8)
#define ISR_RING_END BIT(9)
#define RIR_CHANNELS 0x0f00
#define RIR_BOX BIT(1)
#define RIR_OTHER0 BIT(0)
#define RIR_OTHER2 BIT(2)
/* Left out of the loop test in decode_chip, where this bit alone would otherwise keep the rounds
   going. */
#define RIR_IGNORED 0x0080
#define DECODE_ROUNDS 50
#define BXSR2_MAILBOX 0x19
#define EVENT_DTMF BIT(15)
#define EVENT_DTMF_ACK BIT(5)
#define EVENT_DTMF_TX BIT(4)
/* In jiffies, so the real time depends on HZ: at 250, 2 ticks are 8 ms and 13 are 52 ms. */
#define SOON_TICKS 2
#define LATER_TICKS 13
#define MESSAGE_HEAD 3

/* --- messages to user space --- */

/* Under the card's lock. */
void send_to_user(struct analog_card *card, const u8 *message)
{
	const u8 n = message[0];

	/* A message goes in whole or is dropped whole; part of one would break the framing that
	   take_message relies on. */
	if (kfifo_avail(&card->from_hard) >= n) {
		card->to_user++;
		kfifo_in(&card->from_hard, message, n);
	} else {
		pr_err("from_hard_fifo overflow %d|%d\n", n, kfifo_avail(&card->from_hard));
	}
	/* Also done after an overflow, as a reader that drains the FIFO is what makes room. */
	wake_up_interruptible(&card->from_hard_wq);
}

void send_to_user_ring(struct analog_card *card, u8 lid, bool start)
{
	const u8 message[] = { 4, lid, ALIF_RING_ind, start };

	send_to_user(card, message);
}

void send_to_user_dtmf(struct analog_card *card, u8 lid, char digit)
{
	const u8 message[] = { 4, lid, ALIF_DIGITS_ind, digit };

	send_to_user(card, message);
}

/* The caller-ID buffer lies behind room for the message's head. */
void send_to_user_cid(struct analog_card *card, struct vin_channel *ch)
{
	/* cid_packet stores at most 198 bytes, so the length is at most 201 and fits its byte. */
	ch->cid.head[0] = ch->cid_length + MESSAGE_HEAD;
	ch->cid.head[1] = ch->lid;
	ch->cid.head[2] = ALIF_DIGITS_ind;
	/* The struct is packed, so head and data lie together and go out as one message. */
	send_to_user(card, ch->cid.head);
	card->cid_sent++;
}

void send_to_user_cpt_detect(struct analog_card *card, u8 lid)
{
	const u8 message[] = { 3, lid, ALIF_CPT_DETECT_ind };

	send_to_user(card, message);
}

void send_to_user_on_hook(struct analog_card *card, u8 lid)
{
	const u8 message[] = { 3, lid, ALIF_ON_HOOK_ind };

	send_to_user(card, message);
}

void send_to_user_hook_state(struct analog_card *card, u8 lid, u8 state, u8 line_status)
{
	const u8 message[] = { 5, lid, ALIF_HOOK_STATE_ind, state, line_status };

	send_to_user(card, message);
}

/* --- the node --- */

static int analog_open(struct inode *inode, struct file *file)
{
	/* The matching analog_card_put is in analog_release, which does not run when open fails. */
	struct analog_card *card = analog_card_get(iminor(inode));

	file->private_data = card;
	return card ? 0 : -ENODEV;
}

static int analog_release(struct inode *inode, struct file *file)
{
	struct analog_card *card = file->private_data;

	if (card)
		analog_card_put(card);
	return 0;
}

/* One whole message, taken only when it fits the caller's buffer. A length that cannot be means
 * the FIFO has lost its framing, and all of it goes. */
static ssize_t take_message(struct analog_card *card, size_t count)
{
	unsigned long flags;
	ssize_t result;
	u8 n;

	spin_lock_irqsave(&card->lock, flags);
	/* Only peeks at the length, so a message too long for the caller stays queued for a read with
	   a larger buffer. The FIFO can be empty here if another reader was faster after the wait. */
	if (!kfifo_out_peek(&card->from_hard, &n, 1)) {
		pr_err("bugger1\n");
		result = -EFAULT;
	} else if (n == 0) {
		pr_err("bugger2 len=%d kfifo_len=%d\n", n, kfifo_len(&card->from_hard));
		kfifo_reset(&card->from_hard);
		result = -EFAULT;
	} else if (kfifo_len(&card->from_hard) < n) {
		pr_err("bugger3 len= %d lenght=%d kfifo_len=%d\n", n, kfifo_len(&card->from_hard),
		       kfifo_len(&card->from_hard));
		kfifo_reset(&card->from_hard);
		result = -EFAULT;
	} else if (n > count) {
		result = -EINVAL;
	} else {
		result = kfifo_out(&card->from_hard, card->read_buffer, n);
	}
	spin_unlock_irqrestore(&card->lock, flags);
	return result;
}

static ssize_t analog_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct analog_card *card = file->private_data;
	ssize_t n;

	if (!card || card->head.removing) {
		pr_info("removing analog_read\n");
		return -EFAULT;
	}
	if (wait_event_interruptible(card->from_hard_wq,
				     !kfifo_is_empty(&card->from_hard) || card->head.removing)) {
		pr_err("%s wait_event_interruptible failed\n", __func__);
		return -EFAULT;
	}
	if (card->head.removing)
		return -EFAULT;
	/* Guards read_buffer from filling to copying. The copy may sleep, so it cannot be done under
	   the card's spinlock. */
	mutex_lock(&card->reading);
	n = take_message(card, count);
	if (n >= 0 && copy_to_user(buf, card->read_buffer, n))
		n = -EFAULT;
	mutex_unlock(&card->reading);
	return n;
}

/* The bytes must be whole messages, one or several: the thread empties the FIFO in one go, and a
   message cut short makes it discard the rest. */
static ssize_t analog_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct analog_card *card = file->private_data;
	unsigned long flags;

	if (!card || card->head.removing) {
		pr_info("removing analog_write\n");
		return -EFAULT;
	}
	/* More than the FIFO holds would never fit, and the wait below would not end. */
	if (count > ANALOG_FIFO_SIZE) {
		pr_err("%s - msg is too large %d\n", __func__, (int)count);
		return -ENOSPC;
	}
	if (mutex_lock_interruptible(&card->writing))
		return -ERESTARTSYS;
	/* The writing mutex is held through the wait. Only writers add to this FIFO, so the room found
	   here is still there at kfifo_in. */
	if (wait_event_interruptible(card->to_hard_wq,
				     kfifo_avail(&card->to_hard) >= count || card->head.removing)) {
		pr_err("%s - wait_event_interruptible failed\n", __func__);
		mutex_unlock(&card->writing);
		return -EFAULT;
	}
	if (card->head.removing) {
		mutex_unlock(&card->writing);
		return -EFAULT;
	}
	/* Copied to a buffer first, as a copy from user space may sleep and the spinlock below forbids
	   that. */
	if (copy_from_user(card->write_buffer, buf, count)) {
		pr_err("%s - copy_from_user failed\n", __func__);
		mutex_unlock(&card->writing);
		return -EFAULT;
	}
	spin_lock_irqsave(&card->lock, flags);
	kfifo_in(&card->to_hard, card->write_buffer, count);
	spin_unlock_irqrestore(&card->lock, flags);
	mutex_unlock(&card->writing);
	if (card->running)
		analog_wake(card, &card->events.to_hard);
	return count;
}

static __poll_t analog_poll(struct file *file, poll_table *wait)
{
	struct analog_card *card = file->private_data;
	__poll_t mask = 0;

	if (!card || card->head.removing) {
		pr_info("removing analog_poll\n");
		return 0;
	}
	/* Both queues are registered before the FIFOs are tested, so a wake-up in between is not lost. */
	poll_wait(file, &card->from_hard_wq, wait);
	poll_wait(file, &card->to_hard_wq, wait);
	if (!kfifo_is_empty(&card->from_hard))
		mask |= EPOLLIN | EPOLLRDNORM;
	/* One free byte is enough to report the node writable; a longer write may still wait for room. */
	if (kfifo_len(&card->to_hard) <= ANALOG_FIFO_SIZE - 1)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

const struct file_operations analog_fops = {
	.owner = THIS_MODULE,
	.open = analog_open,
	.release = analog_release,
	.read = analog_read,
	.write = analog_write,
	.poll = analog_poll,
};

/* --- the interrupt --- */

void analog_wake(struct analog_card *card, atomic_t *event)
{
	/* Counted before the wake-up, so the thread finds its condition true when it looks. */
	atomic_inc(event);
	wake_up(&card->event_wq);
}

/* Leaves what happened in the channel's flags and counts one event per chip; chip_events then
   searches the four channels for the flags. */
static void decode_channel(struct analog_card *card, int i, int c)
{
	struct vin_chip *chip = card->chips[i];
	struct vin_channel *ch = &chip->channels[c];
	struct analog_chip_counts *n = &card->counts[i];
	u16 first[3], second[3];

	vin_read_sc(chip, 0x90, c, 3, first);
	ch->isre1 = first[0];
	ch->isrs1 = first[2];
	vin_read_sc(chip, 0x10, c, 3, second);
	ch->sre1 = second[0];
	ch->srs1 = second[2];
	if (vin_cpt_detected(ch->isre1)) {
		ch->tone_flag = true;
		n->tone++;
		atomic_inc(&card->events.tone[i]);
	}
	if (ch->isre1 & EVENT_DTMF) {
		ch->digit_flag = true;
		/* The digit sits in bits 10 to 13: 0x2C00 gives 11, which is '#'. */
		ch->dtmf_digit = (second[0] >> 10) & 0xf;
		n->dtmf++;
		atomic_inc(&card->events.dtmf[i]);
	}
	if (ch->isre1 & (EVENT_DTMF_ACK | EVENT_DTMF_TX)) {
		/* When both bits are set only the acknowledgement is noted, and that is the one that moves
		   the transmitter on. */
		ch->dtmf_tx_flags |=
			ch->isre1 & EVENT_DTMF_ACK ? VIN_DTMF_GEN_ACK : VIN_DTMF_GEN_EVENT;
		n->dtmf_tx++;
		atomic_inc(&card->events.dtmf_tx[i]);
	}
}

static void decode_chip(struct analog_card *card, int i)
{
	struct vin_chip *chip = card->chips[i];
	u16 words[2];
	int rounds = 0;

	card->rir = vin_read_sc(chip, 0x00, 0, 1, words);
	/* Read again after each round, since new causes can appear while earlier ones are handled. */
	while (card->rir & ~RIR_IGNORED) {
		/* Bounds the time spent with the lock held and interrupts off if a cause does not go away. */
		if (++rounds > DECODE_ROUNDS) {
			pr_err("deadlock in vin interrupt %d\n!", card->slot);
			card->decode_give_ups++;
			return;
		}
		for (int c = 0; c < VIN_CHANNELS; c++) {
			/* Bits 8 to 11 stand for channels 0 to 3: 0x0400 is channel 2. */
			if (card->rir & BIT(8 + c))
				decode_channel(card, i, c);
		}
		if (card->rir & RIR_OTHER2) {
			vin_read_sc(chip, 0xB0, 0, 1, words);
			vin_read_sc(chip, 0x30, 0, 1, words);
		}
		if (card->rir & RIR_OTHER0) {
			vin_read_sc(chip, 0xA0, 0, 2, words);
			vin_read_sc(chip, 0x20, 0, 2, words);
		}
		if (card->rir & RIR_BOX) {
			vin_read_sc(chip, 0xC0, 0, 2, words);
			card->bxsr1 = words[0];
			card->bxsr2 = words[1];
			if (card->bxsr2 & BXSR2_MAILBOX) {
				card->counts[i].mailbox++;
				atomic_inc(&card->events.mailbox[i]);
			}
			vin_read_sc(chip, 0x40, 0, 2, words);
		}
		card->rir = vin_read_sc(chip, 0x00, 0, 1, words);
	}
}

static void count_rings(struct analog_card *card, u16 bits, bool start)
{
	for (int line = 0; line < card->lines; line++) {
		if (bits & BIT(line)) {
			struct analog_chip_counts *n = &card->counts[line / VIN_CHANNELS];

			if (start)
				n->ring_start++;
			else
				n->ring_end++;
		}
	}
}

/* While the interrupt's registers cannot be read, it cannot be acknowledged and would come again at
 * once: the card's sources are masked until the thread can read the status again. */
static void mask_while_unreadable(struct analog_card *card)
{
	/* The timer set below is what brings the thread back to unmask_once_readable, as no interrupt
	   will. */
	anacsr_fpga_irq_sources(card->head.csr, 0);
	card->sources_masked = true;
	mod_timer(&card->poll_timer, jiffies + LATER_TICKS);
}

static void unmask_once_readable(struct analog_card *card)
{
	if (!card->sources_masked)
		return;
	/* A trial read. While it fails the sources stay masked and the timer is set again. */
	if (anacsr_read_fpga_isr(card->head.csr) < 0) {
		mod_timer(&card->poll_timer, jiffies + LATER_TICKS);
		return;
	}
	card->sources_masked = false;
	anacsr_fpga_irq_sources(card->head.csr, card->head.fpga_mask);
}

/* A status or ring register that could not be read is not taken, for its all-ones would be every
 * source and every line. */
irqreturn_t analog_interrupt(int irq, void *data)
{
	struct analog_card *card = data;
	unsigned long flags;
	/* Signed, so a failed read shows as a negative value apart from the register's bits. */
	int isr, bits;

	spin_lock_irqsave(&card->lock, flags);
	isr = anacsr_read_fpga_isr(card->head.csr);
	if (isr < 0)
		goto unreadable;
	card->isr = isr;
	if (isr & ISR_RING_START) {
		bits = anaring_start_get(card->head.ring);
		if (bits < 0)
			goto unreadable;
		/* Acknowledges just the bits that were read, so a ring that starts in between is not wiped
		   unseen. */
		anaring_start_ack(card->head.ring, bits);
		/* Added to what the thread has not yet taken, so a second interrupt before it runs loses
		   no line. */
		card->ring_starts |= bits;
		count_rings(card, bits, true);
		atomic_inc(&card->events.ring_start);
	}
	if (isr & ISR_RING_END) {
		bits = anaring_end_get(card->head.ring);
		/* Ring starts taken above stay recorded and counted even when this read fails. */
		if (bits < 0)
			goto unreadable;
		anaring_end_ack(card->head.ring, bits);
		card->ring_ends |= bits;
		count_rings(card, bits, false);
		atomic_inc(&card->events.ring_end);
	}
	for (int i = 0; i < card->head.chips; i++) {
		if (card->isr & BIT(i))
			decode_chip(card, i);
	}
	spin_unlock_irqrestore(&card->lock, flags);
	wake_up(&card->event_wq);
	return IRQ_HANDLED;

unreadable:
	mask_while_unreadable(card);
	spin_unlock_irqrestore(&card->lock, flags);
	wake_up(&card->event_wq);
	return IRQ_HANDLED;
}

/* --- the event thread --- */

static bool any_event(struct analog_card *card)
{
	struct analog_events *e = &card->events;

	for (int i = 0; i < card->head.chips; i++) {
		if (atomic_read(&e->tone[i]) || atomic_read(&e->dtmf[i]) ||
		    atomic_read(&e->dtmf_tx[i]) || atomic_read(&e->dtmf_send[i]) ||
		    atomic_read(&e->mailbox[i]))
			return true;
	}
	return atomic_read(&e->to_hard) || atomic_read(&e->ring_start) ||
	       atomic_read(&e->ring_end) || atomic_read(&e->poll);
}

static void analog_empty_to_hard_fifo(struct analog_card *card)
{
	u8 message[256]; /* N is one byte */

	for (;;) {
		bool whole = false;

		if (kfifo_is_empty(&card->to_hard)) {
			break;
		}
		/* N counts itself, so N - 1 bytes follow. N = 0 cannot be a message. */
		if (kfifo_out(&card->to_hard, message, 1) != 1 || message[0] == 0)
			pr_err("%s - invalid msg in to_hard_fifo 1\n", __func__);
		else if (kfifo_out(&card->to_hard, message + 1, message[0] - 1) != message[0] - 1u)
			pr_err("%s - invalid msg in to_hard_fifo 2\n", __func__);
		else
			whole = true;
		/* Without a valid length the next message's start cannot be found, so everything queued
		   goes. */
		if (!whole)
			kfifo_reset(&card->to_hard);
		if (!whole)
			break;
		send_to_hard(card, message);
	}
	wake_up_interruptible(&card->to_hard_wq);
	card->to_hard_passes++;
}

static void send_rings(struct analog_card *card, atomic_t *event, u16 *accumulated, bool start)
{
	u16 bits;

	/* Takes all counts at once: several interrupts before this pass give one message for each line
	   marked. */
	if (!atomic_xchg(event, 0))
		return;
	/* Read and cleared under the card's lock, so the interrupt cannot add a bit in between. */
	bits = *accumulated;
	*accumulated = 0;
	for (int line = 0; line < card->lines; line++) {
		if (!(bits & BIT(line)))
			continue;
		if (start)
			analog_channel(card, line)->line_state = VIN_LINE_RINGING_IN;
		send_to_user_ring(card, line, start);
	}
}

static void tone_heard(struct analog_card *card, struct vin_chip *chip, struct vin_channel *ch)
{
	ch->tone_flag = false;
	/* A tone matters only while the line is off hook. */
	if (ch->hook_state != 0)
		return;
	/* The first tone on a line waiting for dial tone is that dial tone, and the detector is
	   switched to busy tone. Any other is taken as the far end gone: the detector is turned off
	   and user space is told on hook. */
	if (ch->line_state == VIN_LINE_WAIT_DIAL_TONE) {
		ch->line_state = VIN_LINE_TONE;
		send_to_user_cpt_detect(card, ch->lid);
		vin_cpt_set_ctrl(chip, ch->channel, 1, 1);
		/* The digits held back for the dial tone may go now. */
		ch->dtmf_timer.due = jiffies;
	} else {
		vin_cpt_set_ctrl(chip, ch->channel, 1, 0);
		send_to_user_on_hook(card, ch->lid);
	}
}

static void chip_events(struct analog_card *card, int i)
{
	struct analog_events *e = &card->events;
	struct vin_chip *chip = card->chips[i];

	if (atomic_xchg(&e->tone[i], 0)) {
		for (int c = 0; c < VIN_CHANNELS; c++) {
			if (chip->channels[c].tone_flag)
				tone_heard(card, chip, &chip->channels[c]);
		}
	}
	if (atomic_xchg(&e->dtmf[i], 0)) {
		for (int c = 0; c < VIN_CHANNELS; c++) {
			struct vin_channel *ch = &chip->channels[c];

			if (!ch->digit_flag)
				continue;
			ch->digit_flag = false;
			send_to_user_dtmf(card, ch->lid, vin_convert_dtmf_digit(ch->dtmf_digit));
		}
	}
	if (atomic_xchg(&e->dtmf_send[i], 0)) {
		for (int c = 0; c < VIN_CHANNELS; c++) {
			struct vin_channel *ch = &chip->channels[c];

			if (!(ch->dtmf_tx_flags & VIN_DTMF_NEW_DIGITS))
				continue;
			vin_dtmf_tx_sm(chip, ch);
			/* Cleared only after the state machine has read it. If the transmitter was busy, the
			   digits are still in the queue and follow later. */
			ch->dtmf_tx_flags &= ~VIN_DTMF_NEW_DIGITS;
		}
	}
	if (atomic_xchg(&e->dtmf_tx[i], 0)) {
		for (int c = 0; c < VIN_CHANNELS; c++) {
			struct vin_channel *ch = &chip->channels[c];

			if (!(ch->dtmf_tx_flags & (VIN_DTMF_GEN_EVENT | VIN_DTMF_GEN_ACK)))
				continue;
			vin_dtmf_tx_sm(chip, ch);
			ch->dtmf_tx_flags &= ~(VIN_DTMF_GEN_EVENT | VIN_DTMF_GEN_ACK);
		}
	}
	/* Serves only to wake the thread; vin_poll runs in each pass whatever the event was. */
	atomic_set(&e->mailbox[i], 0);
	vin_poll(chip);
}

static void poll_channel(struct analog_card *card, struct vin_chip *chip, struct vin_channel *ch)
{
	/* Set for this call alone. It lets the state machine look at its deadlines, which other events
	   do not. */
	ch->dtmf_tx_flags |= VIN_DTMF_POLL;
	if (ch->dtmf_tx_state != VIN_DTMF_TX_IDLE)
		vin_dtmf_tx_sm(chip, ch);
	if (ch->cid_complete) {
		send_to_user_cid(card, ch);
		/* Must follow the sending, which takes the message's length from cid_length. */
		vin_cid_prepare_next(ch);
	}
	if (ch->hook_report_pending && time_after_eq(jiffies, ch->hook_report_due)) {
		set_hook_status(ch, false);
		ch->hook_reported = ch->hook_state;
		send_to_user_hook_state(card, ch->lid, ch->hook_state, ch->srs1 & 1);
	}
	ch->dtmf_tx_flags &= ~VIN_DTMF_POLL;
}

static void poll_chips(struct analog_card *card)
{

	if (!atomic_xchg(&card->events.poll, 0))
		return;
	for (int i = 0; i < card->head.chips; i++) {
		struct vin_chip *chip = card->chips[i];

		for (int c = 0; c < VIN_CHANNELS; c++)
			poll_channel(card, chip, &chip->channels[c]);
		vin_poll(chip);
	}
}

/* Runs in timer context, so it only raises the event; the work is done by the thread under the
   card's lock. */
void analog_poll_timer(struct timer_list *timer)
{
	struct analog_card *card = from_timer(card, timer, poll_timer);

	analog_wake(card, &card->events.poll);
}

/* A line with something to finish brings the thread back: soon for a caller ID or a timed element
 * of dialling, later for digits on their way or a hook report. */
static void schedule_poll(struct analog_card *card)
{
	unsigned long ticks = 0;

	/* A pending event or timer brings the thread back here anyway, and the need is judged again
	   then. */
	if (any_event(card) || timer_pending(&card->poll_timer))
		return;
	for (int l = 0; l < card->lines; l++) {
		const struct vin_channel *ch = analog_channel(card, l);

		if (ch->cid_complete || vin_dtmf_waits_in_element(ch)) {
			ticks = SOON_TICKS;
			break;
		}
		/* No break, since a line further on may need the shorter time. */
		if (ch->dtmf_tx_state == VIN_DTMF_TX_SENDING || ch->hook_report_pending)
			ticks = LATER_TICKS;
	}
	/* With nothing to finish no timer is set, and an idle card causes no wake-ups. */
	if (ticks)
		mod_timer(&card->poll_timer, jiffies + ticks);
}

/* Under the card's lock, for the chips' mailboxes, the FIFOs and the ring bits are the interrupt's
 * and the files' too. */
static void event_pass(struct analog_card *card)
{
	unmask_once_readable(card);
	/* Commands run before the chips' events, so digits queued here are sent in this same pass. */
	if (atomic_xchg(&card->events.to_hard, 0))
		analog_empty_to_hard_fifo(card);
	send_rings(card, &card->events.ring_start, &card->ring_starts, true);
	send_rings(card, &card->events.ring_end, &card->ring_ends, false);
	for (int i = 0; i < card->head.chips; i++)
		chip_events(card, i);
	poll_chips(card);
	/* Comes last, to judge the state that all the steps above have left. */
	schedule_poll(card);
}

int analog_event_thread(void *data)
{
	struct analog_card *card = data;
	unsigned long flags;

	pr_info("start %s\n", __func__);
	for (;;) {
		wait_event_interruptible(card->event_wq, any_event(card) || card->head.removing ||
								 kthread_should_stop());
		if (card->head.removing || kthread_should_stop())
			break;
		/* The whole pass runs with interrupts off, so nothing called from it may sleep, command
		   handlers included. */
		spin_lock_irqsave(&card->lock, flags);
		event_pass(card);
		spin_unlock_irqrestore(&card->lock, flags);
	}
	pr_info("stop %s\n", __func__);
	return 0;
}
