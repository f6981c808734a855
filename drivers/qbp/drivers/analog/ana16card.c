/* ana16card: probe and remove of the analog line card, the wait for its blocks' drivers, the card's
 * set-up and the steps that reset it and boot its chips, and the statistics attribute. */
#include "drivers/qbp/drivers/analog/ana16card.h"

#define DRIVER_NAME "ana16card"
#define DRIVER_VERSION "0.02"
#define FIRMWARE_NAME "jtag_bp_ana16card.rbf"
#define TL20_SUB_DEVICES 10
#define TL10_SUB_DEVICES 8
/* Ticks are jiffies, so the real time depends on HZ: 5 ticks are 5 ms at HZ 1000 and 50 ms at HZ
   100. */
#define WAIT_TICKS 5
#define WAIT_ROUNDS 99 /* retries before a card is given up */
#define WAITING_MAX 8
#define RESET_TICKS 500
/* entry_for treats each type above ANALOG_SUB_RING_FULL up to and including this one as the full
   ring block. */
#define RING_TYPE_LAST 0x03000042

#define SUB_FIRST_FURTHER 0x00000030
#define SUB_SECOND_FURTHER 0x00000020

/* The TL20's table; the TL10 differs in its two chips. */
static const struct analog_sub_entry tl20_table[] = {
	{ SUB_FIRST_FURTHER, PLACE_FIRST_FURTHER, 1 },
	{ ANALOG_SUB_CSR, PLACE_CSR, 1 },
	{ ANALOG_SUB_LED, PLACE_LED, 1 },
	{ SUB_SECOND_FURTHER, PLACE_SECOND_FURTHER, 1 },
	{ ANALOG_SUB_VIN, PLACE_CHIPS, 4 },
	{ ANALOG_SUB_RING_FULL, PLACE_RING, 1 },
};

static const struct analog_sub_entry tl10_table[] = {
	{ SUB_FIRST_FURTHER, PLACE_FIRST_FURTHER, 1 },
	{ ANALOG_SUB_CSR, PLACE_CSR, 1 },
	{ ANALOG_SUB_LED, PLACE_LED, 1 },
	{ SUB_SECOND_FURTHER, PLACE_SECOND_FURTHER, 1 },
	{ ANALOG_SUB_VIN, PLACE_CHIPS, 2 },
	{ ANALOG_SUB_RING_FULL, PLACE_RING, 1 },
};

/* One place in the waiting list. A NULL card marks it free; retries counts the rounds in which
   blocks were still lacking. */
struct waiting_card {
	struct analog_card *card;
	u8 retries;
};

static u8 probed[QBP_SLOTS];
/* The wait worker runs beside probe and remove: it holds this for the whole of its round, so that
 * a card that remove takes off the list is neither looked at nor set up any more. */
static DEFINE_MUTEX(waiting_lock);
static struct waiting_card waiting[WAITING_MAX];
/* True while a round of subdev_work is due. The worker clears it as it starts. */
static bool wait_scheduled;
static struct workqueue_struct *subdev_wq;
static struct delayed_work subdev_work;

/* Runs when the last reference goes. The record came zeroed from kzalloc, so buffers and fifos
   that were never allocated are NULL here and freeing them does nothing; a set-up that failed
   halfway needs no other cleaning of its buffers. */
static void analog_card_release(struct kref *ref)
{
	struct analog_card *card = container_of(ref, struct analog_card, ref);

	kfree(card->read_buffer);
	kfree(card->write_buffer);
	kfifo_free(&card->from_hard);
	kfifo_free(&card->to_hard);
	kfree(card);
}

void analog_card_put(struct analog_card *card)
{
	kref_put(&card->ref, analog_card_release);
}

static struct analog_card *nodes[QBP_SLOTS]; /* for open, under nodes_lock */
static DEFINE_MUTEX(nodes_lock);

/* Puts the card where analog_card_get finds it, or withdraws it when card is NULL. Withdrawal must
   come before the driver drops its own reference, or a lookup could take a reference on a record
   already being freed. */
static void publish(unsigned int slot, struct analog_card *card)
{
	mutex_lock(&nodes_lock);
	nodes[slot] = card;
	mutex_unlock(&nodes_lock);
}

/* Returns the card with a reference the caller must give back through analog_card_put, or NULL for
   a minor out of range or a slot with no published card. The minor works as the slot index because
   card_set_up asks for a region that starts at minor card->slot. */
struct analog_card *analog_card_get(unsigned int minor)
{
	struct analog_card *card = NULL;

	mutex_lock(&nodes_lock);
	if (minor < QBP_SLOTS)
		card = nodes[minor];
	/* The reference is taken while nodes_lock is still held, so the card cannot be withdrawn and
	   freed between the lookup and the kref_get. */
	if (card)
		kref_get(&card->ref);
	mutex_unlock(&nodes_lock);
	return card;
}

/* --- the card's blocks --- */

static const struct analog_sub_entry *entry_for(struct analog_card *card, u32 type)
{
	/* The tables hold one row for the ring block, so its variants are folded into that row's type
	   before the search. Any other type must match a row exactly. */
	if (type > ANALOG_SUB_RING_FULL && type <= RING_TYPE_LAST)
		type = ANALOG_SUB_RING_FULL;
	for (int i = 0; i < card->table_size; i++) {
		if (card->table[i].sub_dev_type == type)
			return &card->table[i];
	}
	return NULL;
}

static void store_place(struct analog_card *card, enum analog_place place, u8 index, void *data)
{
	switch (place) {
	case PLACE_FIRST_FURTHER:
		card->further[0] = data;
		break;
	case PLACE_SECOND_FURTHER:
		card->further[1] = data;
		break;
	case PLACE_CSR:
		card->head.csr = data;
		break;
	case PLACE_LED:
		card->head.led = data;
		break;
	case PLACE_RING:
		card->head.ring = data;
		break;
	case PLACE_CHIPS:
		/* Only the chips use the index; the other places hold a single block each. */
		if (index < ANALOG_CHIPS)
			card->chips[index] = data;
		break;
	default:
		break;
	}
}

/* A block with a driver of its own counts only once that driver has bound it. */
static int check_child(struct device *dev, void *data)
{
	struct analog_card *card = data;
	const struct qbp_device *sub = to_qbp_device(dev);
	const struct analog_sub_entry *entry = entry_for(card, sub->sub_dev_type);
	const bool has_driver =
		sub->sub_dev_type != SUB_FIRST_FURTHER && sub->sub_dev_type != SUB_SECOND_FURTHER;
	u8 *seen;

	if (!entry) {
		pr_info("sub_device_type is unknown\n");
		/* Zero keeps device_for_each_child going. A nonzero return would end the walk and leave
		   the later blocks uncounted. */
		return 0;
	}
	if (has_driver && !dev_get_drvdata(dev))
		return 0;
	seen = &card->seen[entry->place];
	/* A surplus block is reported and dropped, so it cannot overwrite a place. On a TL20 a fifth
	   VIN block finds seen at 4, logs 5 > 4 and leaves the four stored chips as they are. */
	if (*seen >= entry->expected) {
		pr_err("sds->nseen(%i) > sds->nexp(%i)\n", *seen + 1, entry->expected);
		return 0;
	}
	/* The count before the increment is the index, so chips fill chips[0], chips[1] and so on in
	   the order the bus lists its children. The two further blocks may store NULL, since they
	   count without a driver. */
	store_place(card, entry->place, *seen, dev_get_drvdata(dev));
	(*seen)++;
	return 0;
}

/* Walks the card's children, stores their driver data in the card and tells whether each row of
   the table has its full number. The table decides, not n_sub_dev: the TL20's rows add up to 9
   blocks. */
static bool sub_devices_complete(struct analog_card *card)
{
	bool complete = true;

	/* The count starts afresh on each call. The wait calls this round after round, and blocks
	   counted earlier would otherwise show up as surplus. */
	memset(card->seen, 0, sizeof(card->seen));
	device_for_each_child(&card->kd->dev, card, check_child);
	for (int i = 0; i < card->table_size; i++) {
		const struct analog_sub_entry *entry = &card->table[i];

		if (card->seen[entry->place] != entry->expected) {
			pr_info("sds->nexp(%i) != sds->nseen(%i)\n", entry->expected,
				card->seen[entry->place]);
			complete = false;
		}
	}
	return complete;
}

/* --- the steps of the card's start --- */

static void analog_work_enqueue(struct analog_card *card, void (*step)(struct analog_card *),
				unsigned long ticks)
{
	/* The step is stored before the work is queued, so the run finds it. If the work is already
	   pending, that run keeps its old time but carries out the new step. A step may queue its
	   successor from within analog_work, because the work no longer counts as pending once it
	   runs. */
	card->step = step;
	if (!queue_delayed_work(card->wq, &card->work, ticks))
		pr_info("%s: work already in queue.\n", __func__);
}

/* The single work item behind all the start steps. Each step queues the next, so skipping one when
   removing is set ends the chain. */
static void analog_work(struct work_struct *work)
{
	struct analog_card *card = container_of(to_delayed_work(work), struct analog_card, work);

	if (!card->head.removing && card->step)
		card->step(card);
}

/* The last step: starts the event thread, then opens the chips' interrupts and marks the card as
   running. If the thread cannot be created, the mask stays untouched, running stays 0 and
   card->thread stays NULL, which take_down checks. */
static void analog_work_running(struct analog_card *card)
{
	struct task_struct *thread = kthread_run(analog_event_thread, card, "alif_event_th");

	if (IS_ERR(thread)) {
		pr_err("Couldn't create analog_event_thread\n");
		return;
	}
	/* The extra reference keeps the task structure valid for kthread_stop even if the thread has
	   already ended; take_down gives it back. */
	card->thread = get_task_struct(thread);
	pr_info("%s - unmask vins interrupt slot: %d\n", __func__, card->slot);
	/* One bit for each chip: four chips give 0x0f, two give 0x03. Bits already in the mask are
	   kept. */
	card->head.fpga_mask |= card->head.chips == 4 ? 0x0f : 0x03;
	anacsr_fpga_irq_sources(card->head.csr, card->head.fpga_mask);
	card->running = 1;
	analog_wake(card, &card->events.to_hard);
	ana_cpower_led_set(card->head.led, ANA_POWER_ON);
}

/* Polls the chips once per tick and queues itself again while any is busy. */
static void analog_work_init_vins(struct analog_card *card)
{
	unsigned long flags;
	int busy = 0;

	spin_lock_irqsave(&card->lock, flags);
	/* The results are gathered with |= so that each chip is polled in every round, even when an
	   earlier one is still busy. */
	for (int i = 0; i < card->head.chips; i++)
		busy |= vin_poll(card->chips[i]);
	spin_unlock_irqrestore(&card->lock, flags);
	if (busy) {
		analog_work_enqueue(card, analog_work_init_vins, 1);
		return;
	}
	pr_info("%s - complete slot:%d\n", __func__, card->slot);
	analog_work_enqueue(card, analog_work_running, 1);
}

/* chips[] has no gaps here: set-up starts only after sub_devices_complete has found every expected
   VIN block bound to its driver. */
static void analog_work_boot_vins(struct analog_card *card)
{
	for (int i = 0; i < card->head.chips; i++) {
		struct vin_chip *chip = card->chips[i];

		chip->index = i;
		vin_mbox_inits(chip);
		vin_boot_register_tasks(chip);
	}
	analog_work_enqueue(card, analog_work_init_vins, 1);
}

/* Does no work of its own; it puts one more tick between the timing set-up and the boot of the
   chips. */
static void analog_work_timing_done(struct analog_card *card)
{
	analog_work_enqueue(card, analog_work_boot_vins, 1);
}

static void analog_work_timing(struct analog_card *card)
{
	anacsr_timing_initial(card->head.led);
	analog_work_enqueue(card, analog_work_timing_done, 1);
}

static void analog_work_reset_release(struct analog_card *card)
{
	anacsr_reset_release(card->head.csr);
	analog_work_enqueue(card, analog_work_timing, 1);
}

/* First link of the chain: reset, release, timing, timing_done, boot_vins, init_vins, running. The
   reset is held for RESET_TICKS, which is half a second at HZ 1000, before the release step runs. */
static void analog_work_reset(struct analog_card *card)
{
	anacsr_reset_activate(card->head.csr);
	analog_work_enqueue(card, analog_work_reset_release, RESET_TICKS);
}

/* --- set-up and take-down --- */

/* The boot's work goes before the thread, since its last step is what starts the thread. */
static void take_down(struct analog_card *card)
{
	/* Each part is undone only if its bit is set, and the bits are cleared at the end. So this
	   serves a half-finished set-up, a card that never left the waiting list, and a second call
	   from remove after card_set_up has failed. The interrupt goes first, since free_irq waits for
	   a running handler and the rest can then be dismantled without one. */
	if (card->done & DONE_IRQ)
		free_irq(card->irq, card);
	if (card->done & DONE_WORK) {
		/* The steps queue themselves again, so a plain flush could leave a new one pending; the
		   sync cancel stops that as well. */
		cancel_delayed_work_sync(&card->work);
		flush_workqueue(card->wq);
		destroy_workqueue(card->wq);
	}
	if (card->thread) {
		wake_up(&card->event_wq);
		kthread_stop(card->thread);
		put_task_struct(card->thread);
		card->thread = NULL;
	}
	del_timer_sync(&card->poll_timer);
	if (card->done & DONE_TLV)
		tlv_device_unregister(card->tlv);
	if (card->done & DONE_CDEV) {
		/* Withdrawn before the cdev goes, so that a late open finds no card. Files already open
		   hold their own reference. */
		publish(card->slot, NULL);
		cdev_del(card->cdev);
	}
	if (card->done & DONE_REGION)
		unregister_chrdev_region(card->devt, 1);
	/* The buffers go with the record, when the last open file lets it go. */
	card->done &= DONE_STATS | DONE_WAITING | DONE_BUFFERS;
	card->running = 0;
}

/* On failure whatever was allocated stays in the card, and analog_card_release frees it.
   DONE_BUFFERS is set only when all four allocations succeeded. */
static int set_up_buffers(struct analog_card *card)
{
	card->read_buffer = kmalloc(ANALOG_FIFO_SIZE, GFP_KERNEL);
	card->write_buffer = kmalloc(ANALOG_FIFO_SIZE, GFP_KERNEL);
	if (!card->read_buffer || !card->write_buffer ||
	    kfifo_alloc(&card->from_hard, ANALOG_FIFO_SIZE, GFP_KERNEL) ||
	    kfifo_alloc(&card->to_hard, ANALOG_FIFO_SIZE, GFP_KERNEL)) {
		pr_err("Unable to init adrv.\n");
		return -ENOMEM;
	}
	card->done |= DONE_BUFFERS;
	return 0;
}

/* Called from probe when all blocks are there, otherwise from check_subdev_worker with
   waiting_lock held. On failure the parts already set up are undone, but the record stays for
   probe or remove to put. */
static int card_set_up(struct analog_card *card)
{
	int err;

	ana_cpower_led_set(card->head.led, ANA_POWER_BLINK);
	err = alloc_chrdev_region(&card->devt, card->slot, 1, DRIVER_NAME);
	if (err) {
		pr_warn("analog: could not major %d.\n", MAJOR(card->devt));
		return err;
	}
	card->done |= DONE_REGION;
	pr_info("major (%i) minor(%i)\n", MAJOR(card->devt), MINOR(card->devt));
	err = set_up_buffers(card);
	if (err)
		goto fail;
	card->wq = create_singlethread_workqueue("analog");
	if (!card->wq) {
		err = -ENOMEM;
		goto fail;
	}
	card->done |= DONE_WORK;
	/* The steps run on the card's own queue while set-up goes on below, so the first may run
	   before the character device exists. */
	analog_work_enqueue(card, analog_work_reset, 0);
	/* Preset for cdev_alloc, which reports failure only as NULL. */
	err = -ENOMEM;
	card->cdev = cdev_alloc();
	if (!card->cdev)
		goto fail;
	card->cdev->ops = &analog_fops;
	card->cdev->owner = THIS_MODULE;
	err = cdev_add(card->cdev, card->devt, 1);
	if (err) {
		/* DONE_CDEV is not set yet, so take_down will not delete it a second time. */
		cdev_del(card->cdev); /* frees it */
		goto fail;
	}
	card->done |= DONE_CDEV;
	publish(card->slot, card);
	card->tlv =
		tlv_device_register("analog", &card->kd->dev, THIS_MODULE, card->slot, card->devt);
	if (IS_ERR(card->tlv)) {
		err = PTR_ERR(card->tlv);
		goto fail;
	}
	card->done |= DONE_TLV;
	/* Requested last, since the handler may run as soon as this succeeds. The card passed here is
	   also the key that free_irq needs in take_down. */
	err = request_irq(card->irq, analog_interrupt, IRQF_TRIGGER_LOW, dev_name(&card->kd->dev),
			  card);
	if (err) {
		pr_err("Cannot claim analog IRQ\n");
		goto fail;
	}
	card->done |= DONE_IRQ;
	return 0;

fail:
	take_down(card);
	return err;
}

/* --- the wait for the blocks --- */

static void leave_waiting(struct analog_card *card)
{
	/* Call with waiting_lock held. Clearing the whole entry also resets retries for the next card
	   to use it. */
	for (int i = 0; i < WAITING_MAX; i++) {
		if (waiting[i].card == card)
			waiting[i] = (struct waiting_card){ 0 };
	}
	card->done &= ~DONE_WAITING;
}

static bool any_waiting(void)
{
	for (int i = 0; i < WAITING_MAX; i++) {
		if (waiting[i].card)
			return true;
	}
	return false;
}

/* Call with waiting_lock held. One work item serves all waiting cards, so a card that joins while
   a round is due shares it and may get its first check in fewer than WAIT_TICKS. */
static void schedule_wait(void)
{
	if (wait_scheduled)
		return;
	wait_scheduled = true;
	queue_delayed_work(subdev_wq, &subdev_work, WAIT_TICKS);
}

static void check_subdev_worker(struct work_struct *work)
{
	mutex_lock(&waiting_lock);
	/* Cleared before the scan; otherwise schedule_wait at the end would take this round for one
	   still to come, and the waiting would stop. */
	wait_scheduled = false;
	for (int i = 0; i < WAITING_MAX; i++) {
		struct waiting_card *entry = &waiting[i];
		struct analog_card *card = entry->card;

		if (!card)
			continue;
		if (sub_devices_complete(card)) {
			/* The card leaves the list before its set-up, so its place is free whichever way that
			   ends. A failed set-up is not tried again; the record stays bound until remove. */
			leave_waiting(card);
			card_set_up(card);
		} else if (++entry->retries > WAIT_ROUNDS) {
			/* Reached on the 100th failed check, when retries goes from 99 to 100, after roughly
			   500 ticks. The card stays bound without being set up, and remove frees it. */
			leave_waiting(card);
			probed[card->slot] = 0;
			pr_err("wait subdev failed slot = %d\n", card->slot);
		}
	}
	if (any_waiting())
		schedule_wait();
	mutex_unlock(&waiting_lock);
}

/* Takes the first free place and makes sure a round is due. With all WAITING_MAX places taken it
   returns -EBUSY, and probe then undoes the card. */
static int join_waiting(struct analog_card *card)
{
	int err = -EBUSY;

	mutex_lock(&waiting_lock);
	for (int i = 0; i < WAITING_MAX; i++) {
		if (!waiting[i].card) {
			waiting[i] = (struct waiting_card){ card, 0 };
			card->done |= DONE_WAITING;
			schedule_wait();
			err = 0;
			break;
		}
	}
	mutex_unlock(&waiting_lock);
	return err;
}

/* --- the statistics --- */

static int show_chip(struct analog_card *card, int i, char *buf, int at)
{
	const struct analog_chip_counts *n = &card->counts[i];
	const struct vin_chip *chip = card->chips[i];

	/* scnprintf returns what it really wrote, without the terminating zero, so at stays below
	   ANALOG_STATS_SIZE and the room left never falls to zero. Text that does not fit is cut off. */
	at += scnprintf(
		buf + at, ANALOG_STATS_SIZE - at,
		"Vin%d - EVENT tone dt: %d dtmf dt: %d dtmf tx: %d mailbox: %d ring start: %d ring end: %d\n",
		i, n->tone, n->dtmf, n->dtmf_tx, n->mailbox, n->ring_start, n->ring_end);
	at += scnprintf(buf + at, ANALOG_STATS_SIZE - at, "   Error - missing dtmftx ack: %d\n",
			chip ? chip->dtmf_missing_acks : 0);
	/* The attribute can be read while the card still waits for its blocks, so a chip may be
	   missing; its channels are then left out. */
	for (int c = 0; chip && c < VIN_CHANNELS; c++) {
		const struct vin_channel *ch = &chip->channels[c];

		at += scnprintf(
			buf + at, ANALOG_STATS_SIZE - at,
			"   Ch%d- srs1: 0x%04x isre1: 0x%04x isrs1: 0x%04x sre1: 0x%04x dtmf tx state:%d\n",
			c, ch->srs1, ch->isre1, ch->isrs1, ch->sre1, ch->dtmf_tx_state);
	}
	return at;
}

static ssize_t analog_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct analog_card *card = dev_get_drvdata(dev);
	struct anacsr *csr;
	struct anaring *ring;
	int isr = 0, imr = 0, iar = 0, ring_start = 0, ring_end = 0;
	int at;

	if (!card)
		return -ENODEV;
	csr = card->head.csr;
	ring = card->head.ring;
	/* A block that has not been found yet leaves its values at 0, which are printed as such and do
	   not count as a failed read below. */
	if (csr) {
		isr = anacsr_read_fpga_isr(csr);
		imr = anacsr_read_fpga_imr(csr);
		iar = anacsr_read_fpga_iar(csr);
	}
	if (ring) {
		ring_start = anaring_start_get(ring);
		ring_end = anaring_end_get(ring);
	}
	if (isr < 0 || imr < 0 || iar < 0 || ring_start < 0 || ring_end < 0)
		return -ETIMEDOUT;
	/* sysfs hands over a buffer of one page, so ANALOG_STATS_SIZE must not be larger than
	   PAGE_SIZE. */
	at = scnprintf(buf, ANALOG_STATS_SIZE, "Analog log - slot: %d running: %d\n", card->slot,
		       card->running);
	at += scnprintf(buf + at, ANALOG_STATS_SIZE - at,
			"   Pkt - msg to/from user: %d/%d send cid: %d\n", card->to_user,
			card->to_hard_passes, card->cid_sent);
	/* The mask the driver keeps comes first, with the value read back from the register in
	   brackets. */
	at += scnprintf(buf + at, ANALOG_STATS_SIZE - at,
			"   Fpga Interrupt status - isr: 0x%04x imr: 0x%04x(0x%04x) iar: 0x%04x\n",
			isr, card->head.fpga_mask, imr, iar);
	at += scnprintf(
		buf + at, ANALOG_STATS_SIZE - at,
		"   Vin Interrupt status - rir: 0x%04x bxsr1: 0x%04x bxsr2: 0x%04x ring start: 0x%04x(0x%04x) ring end: 0x%04x(0x%04x)\n",
		card->rir, card->bxsr1, card->bxsr2, card->ring_starts, ring_start, card->ring_ends,
		ring_end);
	at += scnprintf(buf + at, ANALOG_STATS_SIZE - at, "   Error - isr deadlock: %d\n",
			card->decode_give_ups);
	for (int i = 0; i < card->head.chips; i++)
		at = show_chip(card, i, buf, at);
	return at;
}
static DEVICE_ATTR(analog_stats, 0444, analog_stats_show, NULL);

/* --- the driver --- */

static int load_fpga(struct device *dev)
{
	const struct firmware *image;
	const int err = request_firmware(&image, FIRMWARE_NAME, dev);

	if (err) {
		pr_err("request_firmware failed\n");
		return err;
	}
	release_firmware(image);
	pr_info("request_firmware done\n");
	return 0;
}

/* Tells the card type by its number of sub-devices, 10 or 8, and sets the table, chip count and
   line count to match. Any other number returns false and leaves the card unchanged. */
static bool choose_table(struct analog_card *card, u8 sub_devices)
{
	if (sub_devices == TL20_SUB_DEVICES) {
		card->table = tl20_table;
		card->table_size = ARRAY_SIZE(tl20_table);
		card->head.chips = 4;
	} else if (sub_devices == TL10_SUB_DEVICES) {
		card->table = tl10_table;
		card->table_size = ARRAY_SIZE(tl10_table);
		card->head.chips = 2;
	} else {
		return false;
	}
	card->lines = card->head.chips * VIN_CHANNELS;
	return true;
}

static int analog_probe(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct analog_card *card;
	int err;

	pr_info("exec: %s slot=%d n_sub_dev=%d\n", __func__, kd->slot, kd->n_sub_dev);
	/* The slot indexes nodes and probed, so it is checked before either is touched. */
	if (kd->slot >= QBP_SLOTS)
		return -ENODEV;
	err = load_fpga(dev);
	if (err) {
		probed[kd->slot] = 0;
		return err;
	}
	card = kzalloc(sizeof(*card), GFP_KERNEL);
	if (!card) {
		pr_err("Memory exhausted\n");
		return -ENOMEM;
	}
	/* This first reference belongs to the binding; remove, or the failure path below, drops it. */
	kref_init(&card->ref);
	spin_lock_init(&card->lock);
	mutex_init(&card->reading);
	mutex_init(&card->writing);
	card->kd = kd;
	/* Remove wakes the queues and stops the timer whether or not the set-up came. */
	init_waitqueue_head(&card->from_hard_wq);
	init_waitqueue_head(&card->to_hard_wq);
	init_waitqueue_head(&card->event_wq);
	INIT_DELAYED_WORK(&card->work, analog_work);
	timer_setup(&card->poll_timer, analog_poll_timer, 0);
	if (!choose_table(card, kd->n_sub_dev)) {
		pr_err("Unsupported card type slot = %d n_sub_dev = %d!\n", kd->slot,
		       kd->n_sub_dev);
		/* Nothing else has been allocated and nobody else knows the card yet, so a plain kfree is
		   enough. */
		kfree(card);
		return -ENODEV;
	}
	card->slot = kd->slot;
	card->irq = kd->irq;
	/* Set before the attribute is created, because analog_stats_show gets the card from here. */
	dev_set_drvdata(dev, card);
	if (device_create_file(dev, &dev_attr_analog_stats))
		pr_err("sysfs_create_file failed\n");
	else
		card->done |= DONE_STATS;
	probed[kd->slot] = 1;
	/* A card that still lacks blocks also makes probe succeed; its set-up then follows from the
	   worker, and the outcome shows only in the log. */
	if (sub_devices_complete(card))
		err = card_set_up(card);
	else
		err = join_waiting(card);
	if (err) {
		/* The attribute goes before the record: device_remove_file waits for reads in progress, so
		   none can still be using the card when it is put. */
		if (card->done & DONE_STATS)
			device_remove_file(dev, &dev_attr_analog_stats);
		dev_set_drvdata(dev, NULL);
		analog_card_put(card);
		probed[kd->slot] = 0;
	}
	return err;
}

static int analog_remove(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct analog_card *card = dev_get_drvdata(dev);

	pr_info("exec: %s slot=%d\n", __func__, kd->slot);
	if (!card)
		return -1;
	/* Set before the wake-ups, so that whoever wakes can already see it, and so that the start
	   steps stop queueing one another. */
	card->head.removing = 1;
	wake_up(&card->from_hard_wq);
	wake_up(&card->to_hard_wq);
	/* If the worker is just setting this card up, this waits until it has finished, so take_down
	   sees every done bit it set. */
	mutex_lock(&waiting_lock);
	if (card->done & DONE_WAITING)
		leave_waiting(card);
	mutex_unlock(&waiting_lock);
	take_down(card);
	if (card->done & DONE_STATS)
		device_remove_file(dev, &dev_attr_analog_stats);
	dev_set_drvdata(dev, NULL);
	analog_card_put(card);
	if (kd->slot < QBP_SLOTS)
		probed[kd->slot] = 0;
	pr_info("exec: %s done.\n", __func__);
	return 0;
}

static const struct qbp_device_id analog_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_ANALOG_CARD, 0, DRIVER_NAME },
	{},
};

static struct qbp_driver analog_driver = {
	.version = DRIVER_VERSION,
	.id_table = analog_ids,
	.driver = { .name = DRIVER_NAME, .probe = analog_probe, .remove = analog_remove },
};

/* Lines at or above card->lines are ignored; on a TL10 that limit is 2 * VIN_CHANNELS. */
void set_test_mode(struct analog_card *card, int line, int mode)
{
	if (line < card->lines)
		analog_channel(card, line)->test_mode = mode;
}
EXPORT_SYMBOL(set_test_mode);

/* Only logs its name. The chips are started by analog_work_boot_vins. */
void init_vin(void)
{
	pr_info(" %s ", "init_vin");
}
EXPORT_SYMBOL(init_vin);

static int __init analog_init(void)
{
	int err;

	pr_info("exec: %s version: %s\n", __func__, DRIVER_VERSION);
	memset(probed, 1, sizeof(probed));
	memset(waiting, 0, sizeof(waiting));
	wait_scheduled = false;
	/* The queue and its work must be ready before the driver is registered, since a probe may run
	   during registration and queue a round through join_waiting. */
	subdev_wq = create_singlethread_workqueue("check_subdev_worker");
	if (!subdev_wq)
		return -ENOMEM;
	INIT_DELAYED_WORK(&subdev_work, check_subdev_worker);
	err = qbp_register_driver(&analog_driver);
	if (err) {
		destroy_workqueue(subdev_wq);
		return err;
	}
	wait_scheduled = true;
	/* Asks for a first round at once. If a probe has already queued one, that one stands with its
	   own delay. With no card waiting, the round just clears the flag. */
	queue_delayed_work(subdev_wq, &subdev_work, 0);
	pr_info("exec: %s done.\n", __func__);
	return 0;
}

static void __exit analog_exit(void)
{
	pr_info("exec: %s.\n", __func__);
	/* Unregistering comes first, so that no new probe can queue a round on subdev_wq while it is
	   being destroyed. */
	qbp_unregister_driver(&analog_driver);
	cancel_delayed_work_sync(&subdev_work);
	flush_workqueue(subdev_wq);
	destroy_workqueue(subdev_wq);
}

module_init(analog_init);
module_exit(analog_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The analog line card: its lines' events and commands");
