/* The handover detector, which sits in the link FPGA when a link board is mounted and else in the
 * main FPGA. */
#include "drivers/qbp/link/hosense.h"

#include "drivers/board_support.h"
#include "drivers/qbp/board/cpugpio.h"
#include "drivers/qbp/board/mainfpgaio.h"

/* Runs up to 32 handovers at a time, each on a hardware detector that listens to one source, and
   calls the caller's done function when the detector fires, when a deadline passes or, for some
   types, as soon as the caller says proceed. After hosense_open(), hosense_startstop() arms or
   cancels a detector and hosense_proceed() sets its deadline. The interrupt handler only marks
   detectors and wakes a thread, which finishes them. ho_lock guards the detectors, the mask and
   the statistics; timers are waited for after it is dropped, in release_stopped(). */
#define DETECTORS 32
/* In jiffies, so the time depends on HZ: 250 ms at 100 Hz, 100 ms at 250 Hz. */
#define PROCEED_TICKS 25
#define DEFAULT_COUNTER 12

/* Registers of the detector block. All but the counter are pairs: detectors 0 to 15, then 16 to 31.
 */
#define REG_DETECT 0x0A
#define REG_INTERRUPT 0x0E
#define REG_MASK 0x12
#define REG_COUNTER 0x16

/* Detector n takes its source from the register first_input + n * input_stride: detector 3 is at
   0x343 in the main FPGA and at 0x1006 in the link FPGA. The idle_input is what a detector gets
   when it is not to listen. */
struct placement {
	u32 block;
	u32 first_input;
	u32 input_stride;
	u16 idle_input;
	unsigned int irq_source;
};

static const struct placement in_main_fpga = { 0, 0x340, 1, SEC_TSI_MUTE, MFPGA_IRQ_MAIN_DETECTOR };
static const struct placement in_link_fpga = { 0x2000, 0x1000, 2, 0x8000, MFPGA_IRQ_LINK_DETECTOR };

static const char *const type_names[] = { "W2W - ", "W2L - ", "L2W - ", "L2L - " };

/* The two _ms fields are sums, which the statistics file divides by the matching counts. */
struct type_stats {
	u32 started;
	u16 timeout;
	u32 canceled;
	u32 force_ho;
	u32 before_proceed, after_proceed;
	u32 before_proceed_ms, after_proceed_ms;
};

struct stats {
	u8 active, max_active;
	u32 interrupts, interrupts_without_pending;
	u32 started, proceeded, canceled;
	struct type_stats types[ARRAY_SIZE(type_names)];
};

/* A detector that leaves PROCEEDING other than by its own timer is STOPPING until that timer's
 * handler, which may have begun already and wait for ho_lock, is known to be over: only then can it
 * be armed again. */
enum detector_state { FREE, STARTED, PROCEEDING, STOPPING };

/* The context is owned by the detector while it is active. A cancel or hosense_close() frees it
   with kfree(); a finished handover passes it to done and drops the pointer without freeing it. */
struct detector {
	enum detector_state state;
	bool detected;
	unsigned int resource;
	void *context;
	hosense_done_fn done;
	u16 key;
	struct timer_list proceed_timer;
	u16 type;
	unsigned long start_time, proceed_time;
	struct type_stats *stats;
};

struct hosense {
	struct device *dev;
	const struct placement *placement;
	void __iomem *window; /* in the main FPGA only */
	hosense_write_fn write_input;
	hosense_read_fn read_block;
	hosense_write_fn write_block;
	bool open;
	unsigned int irq;
	atomic_t wakeups;
	wait_queue_head_t wakeup_event;
	struct task_struct *thread;

	/* Under ho_lock. */
	struct detector detectors[DETECTORS];
	unsigned int next_free;
	u32 mask;
	u32 stopping; /* the detectors whose timers release_stopped() is to wait for */
	struct stats stats;
};

static struct hosense *ho;
static DEFINE_SPINLOCK(ho_lock);

static int mfpga_hosense_ioread16be(u32 reg)
{
	return mfpga_ioread16be(ho->window + reg);
}

static int mfpga_hosense_iowrite16be(u16 value, u32 reg)
{
	mfpga_iowrite16be(value, ho->window + reg);
	return 0;
}

static int read_block(u32 reg)
{
	return ho->read_block(ho->placement->block + reg);
}

/* A write that the TSI's FPGA does not take has been logged by its accessor. */
static void write_block(u16 value, u32 reg)
{
	ho->write_block(value, ho->placement->block + reg);
}

/* Joins two 16-bit registers: 0x0003 and then 0x8000 give 0x80000003, that is detectors 0, 1 and
   31. A negative read is an error and leaves *value unset, so callers must test the result first. */
static int read_pair(u32 reg, u32 *value)
{
	const int low = read_block(reg);
	const int high = low < 0 ? low : read_block(reg + 2);

	if (high < 0)
		return high;
	*value = low | (u32)high << 16;
	return 0;
}

/* The full mask is kept in memory and only the half that holds the detector is written: for
   detector 20 half is 1, so bits 16 to 31 go to REG_MASK + 2. The u16 parameter of write_block()
   cuts off the rest. */
static void set_mask_bit(unsigned int resource, bool enabled)
{
	unsigned int half = resource / 16;

	ho->mask = enabled ? ho->mask | BIT(resource) : ho->mask & ~BIT(resource);
	write_block(ho->mask >> 16 * half, REG_MASK + 2 * half);
}

static void clear_masks(void)
{
	ho->mask = 0;
	write_block(0, REG_MASK);
	write_block(0, REG_MASK + 2);
}

static void write_input(unsigned int resource, u16 source)
{
	ho->write_input(source,
			ho->placement->first_input + resource * ho->placement->input_stride);
}

/* The source is selected before the detector is unmasked, so that it cannot interrupt for its
   former input. stop_listening() goes the opposite way for the same reason. */
static void listen_to(unsigned int resource, u16 source)
{
	write_input(resource, source);
	set_mask_bit(resource, true);
}

static void stop_listening(unsigned int resource)
{
	set_mask_bit(resource, false);
	write_input(resource, ho->placement->idle_input);
}

static bool is_active(const struct detector *d)
{
	return d->state == STARTED || d->state == PROCEEDING;
}

/* STOPPING detectors are passed over, so a key can be started again on another detector while the
   old one's timer is still being waited for. */
static struct detector *find_active(u16 key)
{
	for (struct detector *d = ho->detectors; d < ho->detectors + DETECTORS; d++) {
		if (is_active(d) && d->key == key)
			return d;
	}
	return NULL;
}

/* Searches round from the detector after the last one taken, so that a freed one is not reused at
   once; after 31 the search goes on at 0. The caller has to set the state, for the detector is
   already counted as active here. */
static struct detector *take_free(void)
{
	for (unsigned int i = 0; i < DETECTORS; i++) {
		struct detector *d = &ho->detectors[(ho->next_free + i) % DETECTORS];

		if (d->state != FREE)
			continue;
		ho->next_free = (d->resource + 1) % DETECTORS;
		ho->stats.active++;
		ho->stats.max_active = max(ho->stats.max_active, ho->stats.active);
		return d;
	}
	return NULL;
}

/* Under ho_lock, where a running timer cannot be waited for, or in the detector's own timer. */
static void set_free(struct detector *d, bool by_own_timer)
{
	/* proceed() arms the timer only on the way to PROCEEDING, so a STARTED detector has none to
	   wait for and is free at once. */
	if (d->state == PROCEEDING && !by_own_timer) {
		d->state = STOPPING;
		ho->stopping |= BIT(d->resource);
	} else {
		d->state = FREE;
	}
	d->context = NULL;
	d->done = NULL;
	if (ho->stats.active) /* the statistics may have been cleared meanwhile */
		ho->stats.active--;
}

/* Without ho_lock: waits for the timers of the detectors left STOPPING, then frees them. */
static void release_stopped(void)
{
	unsigned long flags;
	u32 stopping;

	spin_lock_irqsave(&ho_lock, flags);
	stopping = ho && ho->open ? ho->stopping : 0;
	spin_unlock_irqrestore(&ho_lock, flags);
	if (!stopping)
		return;
	for (unsigned int resource = 0; resource < DETECTORS; resource++) {
		if (stopping & BIT(resource))
			del_timer_sync(&ho->detectors[resource].proceed_timer);
	}
	spin_lock_irqsave(&ho_lock, flags);
	for (unsigned int resource = 0; resource < DETECTORS; resource++) {
		/* Another caller may have waited for the same timer and freed the detector, which may be
		   armed again by now. Only one that is still STOPPING is freed. */
		if (stopping & BIT(resource) && ho->detectors[resource].state == STOPPING)
			ho->detectors[resource].state = FREE;
	}
	ho->stopping &= ~stopping;
	spin_unlock_irqrestore(&ho_lock, flags);
}

/* Runs done under ho_lock with interrupts off: done must not sleep, and a call from it to
   hosense_startstop() or hosense_proceed() would deadlock. */
static void make_switch(struct detector *d)
{
	stop_listening(d->resource);
	if (d->done)
		d->done(d->context, d->key);
}

static void finish(struct detector *d, bool by_own_timer)
{
	make_switch(d);
	set_free(d, by_own_timer);
}

/* Keeps a key on at most one active detector. Starting a key that is active already first calls
   the old done; a STARTED detector is then used again in place and stays counted as active. On -1
   the new context has not been stored and is still the caller's. */
static int start_detection(u16 type, u16 key, void *context, hosense_done_fn done)
{
	bool known_type = type >= TSI_HANDOVER_W2W && type <= TSI_HANDOVER_L2L;
	struct detector *d = find_active(key);

	ho->stats.started++;
	if (d && d->state == PROCEEDING) {
		/* Its timer may still run: the key moves to another detector. */
		finish(d, false);
		d = NULL;
	} else if (d) {
		make_switch(d);
	}
	if (!d)
		d = take_free();
	if (!d) {
		pr_err("No ho resource available!!\n");
		return -1;
	}
	d->state = STARTED;
	/* A mark left from the previous use would let the thread finish this handover at its next
	   pass, with nothing detected. */
	d->detected = false;
	d->key = key;
	d->context = context;
	d->done = done;
	d->type = type;
	/* An unknown type is counted in the first row, but d->type keeps it as given, so proceed()
	   treats it as one that waits for its timer. */
	d->stats = &ho->stats.types[known_type ? type - TSI_HANDOVER_W2W : 0];
	d->stats->started++;
	d->start_time = jiffies;
	listen_to(d->resource, key);
	return 0;
}

/* Cancels without calling done. The context is freed here, so it must be NULL or come from
   kmalloc(). The total counts a cancel even for a key that is not active, so it can exceed the sum
   over the types. */
static int stop_detection(u16 key)
{
	struct detector *d = find_active(key);

	ho->stats.canceled++;
	if (!d)
		return -1;
	stop_listening(d->resource);
	d->stats->canceled++;
	kfree(d->context);
	set_free(d, false);
	return 0;
}

/* W2W and L2W switch at once, detected or not. The other types get PROCEED_TICKS more for the
   detector to fire; a repeated call for the same key starts that time afresh. */
static int proceed(u16 key)
{
	struct detector *d = find_active(key);

	ho->stats.proceeded++;
	if (!d)
		return -1;
	d->proceed_time = jiffies;
	if (d->type == TSI_HANDOVER_W2W || d->type == TSI_HANDOVER_L2W) {
		d->stats->force_ho++;
		finish(d, false);
	} else {
		mod_timer(&d->proceed_timer, jiffies + PROCEED_TICKS);
		d->state = PROCEEDING;
	}
	return 0;
}

int hosense_startstop(int start, u16 type, u16 key, void *context, hosense_done_fn done)
{
	unsigned long flags;
	int result = -1;

	spin_lock_irqsave(&ho_lock, flags);
	if (ho && ho->open)
		result = start ? start_detection(type, key, context, done) : stop_detection(key);
	spin_unlock_irqrestore(&ho_lock, flags);
	/* This has to follow the unlock: the timer's handler takes ho_lock, so waiting for it with the
	   lock held would deadlock. The wait also bars calls from hard interrupt context. */
	release_stopped();
	return result;
}
EXPORT_SYMBOL(hosense_startstop);

int hosense_proceed(u16 key)
{
	unsigned long flags;
	int result = -1;

	spin_lock_irqsave(&ho_lock, flags);
	if (ho && ho->open)
		result = proceed(key);
	spin_unlock_irqrestore(&ho_lock, flags);
	release_stopped();
	return result;
}
EXPORT_SYMBOL(hosense_proceed);

static void proceed_timer_expired(struct timer_list *timer)
{
	struct detector *d = from_timer(d, timer, proceed_timer);
	unsigned long flags;

	spin_lock_irqsave(&ho_lock, flags);
	/* The handler may have waited for ho_lock while the handover was finished or cancelled
	   elsewhere. The state is then STOPPING and there is nothing left to do. */
	if (d->state == PROCEEDING) {
		d->stats->timeout++;
		finish(d, true);
	}
	spin_unlock_irqrestore(&ho_lock, flags);
}

static irqreturn_t hosense_isr(int irq, void *unused)
{
	u32 pending;

	spin_lock(&ho_lock);
	ho->stats.interrupts++;
	/* A status that cannot be read is taken for none: the masks are cleared, so that it does
	 * not come again at once. */
	if (read_pair(REG_INTERRUPT, &pending))
		pending = 0;
	for (int resource = DETECTORS - 1; resource >= 0; resource--) {
		if (pending & BIT(resource)) {
			/* Masked until it is armed again, so that it does not interrupt once more before the
			   thread has come to it. */
			set_mask_bit(resource, false);
			ho->detectors[resource].detected = true;
		}
	}
	if (pending) {
		atomic_inc(&ho->wakeups);
		wake_up_interruptible(&ho->wakeup_event);
	} else {
		clear_masks();
		ho->stats.interrupts_without_pending++;
	}
	spin_unlock(&ho_lock);
	return IRQ_HANDLED;
}

/* The time counts from the proceed if there was one, else from the start. It is taken before
   finish(), which changes the state that tells the two apart. */
static void finish_detected(struct detector *d)
{
	if (d->state == PROCEEDING) {
		d->stats->after_proceed++;
		d->stats->after_proceed_ms += jiffies_to_msecs(jiffies - d->proceed_time);
	} else {
		d->stats->before_proceed++;
		d->stats->before_proceed_ms += jiffies_to_msecs(jiffies - d->start_time);
	}
	finish(d, false);
}

/* Each interrupt with a detector pending adds one to wakeups and each pass takes one off, so an
   interrupt during a pass is not lost. A pass finishes every detector marked so far; a later pass
   may therefore find none. */
static int hosenseed_thread(void *unused)
{
	unsigned long flags;

	/* Realtime priority keeps ordinary tasks from delaying the switch after a detection. */
	sched_set_fifo(current);
	for (;;) {
		wait_event_interruptible(ho->wakeup_event,
					 atomic_read(&ho->wakeups) || kthread_should_stop());
		if (kthread_should_stop())
			return 0;
		atomic_dec(&ho->wakeups);

		spin_lock_irqsave(&ho_lock, flags);
		for (struct detector *d = ho->detectors; d < ho->detectors + DETECTORS; d++) {
			if (is_active(d) && d->detected)
				finish_detected(d);
		}
		spin_unlock_irqrestore(&ho_lock, flags);
		release_stopped();
	}
}

static u32 average(u32 sum, u32 count)
{
	return count ? sum / count : 0;
}

static ssize_t hosense_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static const u32 pairs[] = { REG_DETECT, REG_INTERRUPT, REG_MASK };
	const struct stats *all = &ho->stats;
	u32 value[ARRAY_SIZE(pairs)];
	unsigned long flags;
	int counter = 0, length;

	spin_lock_irqsave(&ho_lock, flags);
	/* Stops at the first failed read, whose negative value is then returned to the reader in place
	   of the text; value[] is used only when all reads succeeded. */
	for (size_t i = 0; i < ARRAY_SIZE(pairs) && counter >= 0; i++)
		counter = read_pair(pairs[i], &value[i]);
	if (counter >= 0)
		counter = read_block(REG_COUNTER);
	if (counter < 0) {
		spin_unlock_irqrestore(&ho_lock, flags);
		return counter;
	}
	length = sysfs_emit(buf, "registers: detect=0x%08X int=0x%08X mask=0x%08X counter=0x%04X\n",
			    value[0], value[1], value[2], counter);
	length += sysfs_emit_at(
		buf, length,
		"active: %d (max: %d) total started|proceeded|canceled: %d|%d|%d isr: %d isr_no_pending: %d\n",
		all->active, all->max_active, all->started, all->proceeded, all->canceled,
		all->interrupts, all->interrupts_without_pending);
	for (size_t i = 0; i < ARRAY_SIZE(type_names); i++) {
		const struct type_stats *type = &all->types[i];

		length += sysfs_emit_at(buf, length, "%s", type_names[i]);
		length += sysfs_emit_at(
			buf, length,
			"started: %d timeout: %d canceled: %d force_ho: %d detected bproceed|aproceed: %d|%d bavr|aavr: %d|%d\n",
			type->started, type->timeout, type->canceled, type->force_ho,
			type->before_proceed, type->after_proceed,
			average(type->before_proceed_ms, type->before_proceed),
			average(type->after_proceed_ms, type->after_proceed));
	}
	spin_unlock_irqrestore(&ho_lock, flags);
	return length;
}
static DEVICE_ATTR_RO(hosense_stats);

enum command { CLEAR_STATISTICS, SET_DETECTOR, SET_COUNTER };

/* Drives a detector by hand, past the state machine: "1,7,1,2,5" unmasks detector 7 on source
   0x0205 in the link FPGA, with the shelf in the high byte, and on source 5 in the main FPGA.
   Fields left out stay 0, so "1,7" stops it listening. An interrupt from a detector that is not
   active marks it, but the thread passes it over. */
static bool set_detector(const char *buf)
{
	int command, resource = -1, unmask = 0, shelf = 0, slot = 0;

	sscanf(buf, "%d,%d,%d,%d,%d", &command, &resource, &unmask, &shelf, &slot);
	pr_info("#%s - resource_nr: %d unmask:%d shelf_up_strm: %d slt_up_strm: %d\n", __func__,
		resource, unmask, shelf, slot);
	if (resource < 0 || resource >= DETECTORS)
		return false;
	if (unmask)
		listen_to(resource, ho->placement == &in_link_fpga ? (u8)shelf << 8 | slot : slot);
	else
		stop_listening(resource);
	return true;
}

/* The first number is the enum's value: "0" clears the statistics, "2,20" writes 20 to the counter
   register, and "1" with its own fields goes to set_detector(), which parses the line again. */
static bool run_command(const char *buf)
{
	int command, counter;
	int fields = sscanf(buf, "%d,%d", &command, &counter);

	if (fields >= 1 && command == CLEAR_STATISTICS) {
		memset(&ho->stats, 0, sizeof(ho->stats));
		return true;
	}
	if (fields == 2 && command == SET_COUNTER) {
		pr_info("#%s - counter: %d\n", __func__, counter);
		write_block(counter, REG_COUNTER);
		return true;
	}
	return fields >= 1 && command == SET_DETECTOR && set_detector(buf);
}

static ssize_t hosense_cmd_store(struct device *dev, struct device_attribute *attr, const char *buf,
				 size_t count)
{
	unsigned long flags;

	pr_info("%s - count: %d buf: %s\n", __func__, (int)count, buf);
	spin_lock_irqsave(&ho_lock, flags);
	if (!run_command(buf))
		pr_err("%s - unsupported cmd: %s\n", __func__, buf);
	spin_unlock_irqrestore(&ho_lock, flags);
	/* Also returned for an unsupported command, which shows in the log only. */
	return count;
}
static DEVICE_ATTR_WO(hosense_cmd);

static void remove_attributes(void)
{
	device_remove_file(ho->dev, &dev_attr_hosense_cmd);
	device_remove_file(ho->dev, &dev_attr_hosense_stats);
}

/* Needs a probe to have made ho. The caller's write selects the inputs in both placements, while
   the detector's own registers go through the mapped window if there is one and else through the
   caller's two functions. */
int hosense_open(hosense_read_fn read, hosense_write_fn write)
{
	if (!ho) {
		pr_err("ho is not init.\n");
		return -1;
	}
	ho->write_input = write;
	ho->read_block = ho->window ? mfpga_hosense_ioread16be : read;
	ho->write_block = ho->window ? mfpga_hosense_iowrite16be : write;
	/* All detectors are masked and put on the idle input before the interrupt is requested, so
	   that none is left listening from before. */
	clear_masks();
	for (unsigned int resource = 0; resource < DETECTORS; resource++)
		write_input(resource, ho->placement->idle_input);

	if (device_create_file(ho->dev, &dev_attr_hosense_cmd) ||
	    device_create_file(ho->dev, &dev_attr_hosense_stats)) {
		pr_err("%s - sysfs_create_file failed\n", __func__);
		goto remove_files;
	}
	ho->irq = GET_MFPGA_IRQ(ho->placement->irq_source);
	if (request_irq(ho->irq, hosense_isr, 0, KBUILD_MODNAME, ho)) {
		pr_err("%s - request_irq failed\n", __func__);
		goto remove_files;
	}
	ho->thread = kthread_run(hosenseed_thread, NULL, "hosenseed_thread");
	if (IS_ERR(ho->thread)) {
		free_irq(ho->irq, ho);
		goto remove_files;
	}
	write_block(DEFAULT_COUNTER, REG_COUNTER);
	/* Set last: until then hosense_startstop() and hosense_proceed() return -1 and arm nothing. */
	ho->open = true;
	return 0;

remove_files:
	remove_attributes();
	return -1;
}
EXPORT_SYMBOL(hosense_open);

static void free_state(void)
{
	if (ho && ho->window)
		iounmap(ho->window);
	kfree(ho);
	ho = NULL;
}

/* Clears open first, so that no detector is armed any more, then ends the interrupt, the files and
   the thread before the timers and the memory they use. Contexts still held are freed without a
   call to done. As ho is gone afterwards, opening again takes another probe. */
void hosense_close(void)
{
	if (!ho || !ho->open)
		return;
	spin_lock_irq(&ho_lock);
	ho->open = false;
	spin_unlock_irq(&ho_lock);

	free_irq(ho->irq, ho);
	remove_attributes();
	kthread_stop(ho->thread);
	for (struct detector *d = ho->detectors; d < ho->detectors + DETECTORS; d++) {
		del_timer_sync(&d->proceed_timer);
		kfree(d->context);
	}
	free_state();
}
EXPORT_SYMBOL(hosense_close);

static int map_own_window(struct platform_device *pdev)
{
	struct resource *res = node_window(pdev, 0);

	if (!res)
		return -ENODEV;
	pr_info("Phy base ho detect = %x %x\n", RESOURCE_RANGE(res));
	ho->window = map_window(res);
	if (!ho->window) {
		pr_err("Unable to map registers\n");
		return -EIO;
	}
	return 0;
}

static int hosense_probe(struct platform_device *pdev)
{
	int err;

	log_exec();
	/* The zeroed memory makes every detector FREE, as that is the enum's first value. */
	ho = kzalloc(sizeof(*ho), GFP_KERNEL);
	if (!ho) {
		pr_err("Memory exhausted\n");
		return -ENOMEM;
	}
	ho->dev = &pdev->dev;
	ho->placement = is_link_mounted() ? &in_link_fpga : &in_main_fpga;
	init_waitqueue_head(&ho->wakeup_event);
	for (unsigned int resource = 0; resource < DETECTORS; resource++) {
		ho->detectors[resource].resource = resource;
		/* Done for all detectors here, as hosense_close() deletes every timer, also those never
		   armed. */
		timer_setup(&ho->detectors[resource].proceed_timer, proceed_timer_expired, 0);
	}
	err = is_link_mounted() ? 0 : map_own_window(pdev);
	/* Resets ho to NULL as well, so that a later hosense_open() is refused. */
	if (err)
		free_state();
	return err;
}

static int hosense_remove(struct platform_device *pdev)
{
	log_exec();
	hosense_close();
	/* Needed when the detector was probed but never opened, as hosense_close() then returns early.
	   After a real close ho is NULL and this does nothing. */
	free_state();
	return 0;
}

DEFINE_NODE_DRIVER(hosense, "mfpga,hosense", "mfpga,hosense");
module_platform_driver(hosense_driver);
MODULE_DESCRIPTION("Handover detector");
MODULE_LICENSE("GPL");
