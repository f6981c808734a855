/* The relay between the frame devices and the card's TDM server module: a thread that the TDM tick
 * wakes, and that moves one frame each way on each of the 32 TDM channels. /proc/bp2tdm and
 * /proc/tdm2bp show captures of the frames that it moved. */
#include "drivers/mr-card/voicedsp/voicedsp.h"

#include "drivers/board_support.h"

#define CAPTURE_RECORDS 15
#define CAPTURE_TEXT_SIZE 8192

struct capture_record {
	u8 channel;
	u32 time; /* in jiffies */
	u8 frame[FRAME_BYTES];
};

struct capture {
	const char *name;
	struct capture_record records[CAPTURE_RECORDS];
	int fill; /* full at CAPTURE_RECORDS: a read then shows it and arms it again */
	struct proc_dir_entry *entry;
};

struct capture_text {
	struct capture *capture;
	size_t length;
	char text[CAPTURE_TEXT_SIZE];
};

static struct capture bp2tdm_dbg = { .name = "bp2tdm" };
static struct capture tdm2bp_dbg = { .name = "tdm2bp" };
static struct tdm_client client;
static struct task_struct *tdm_thread;
static bool registered;

static void capture(struct capture *c, int n, const u8 *frame)
{
	struct capture_record *record;

	if (c->fill >= CAPTURE_RECORDS)
		return;
	record = &c->records[c->fill++];
	record->channel = n;
	record->time = jiffies;
	memcpy(record->frame, frame, FRAME_BYTES);
}

static void relay_channel(int n)
{
	u8 *buffer;

	if (dsp_bp2tdm_to_external(n, &buffer)) {
		client.receive_frame(client.handle, n, buffer, FRAME_BYTES);
		capture(&bp2tdm_dbg, n, buffer);
		dsp_wakeup_bp2tdm_to_external(n);
	}
	switch (dsp_tdm2bp_from_external(n, &buffer)) {
	case 1:
		client.send_frame(client.handle, n, buffer, FRAME_BYTES);
		capture(&tdm2bp_dbg, n, buffer);
		dsp_wakeup_tdm2bp_from_external(n);
		break;
	case 2:
		client.send_frame(client.handle, n, dsp_silence, FRAME_BYTES);
		break;
	}
}

/* Linux lets a module choose only the middle real-time priority. */
static int relay_thread(void *unused)
{
	sched_set_fifo(current);
	while (!kthread_should_stop()) {
		if (!READ_ONCE(*client.tick) &&
		    wait_event_interruptible(*client.tick_waitq,
					     READ_ONCE(*client.tick) || kthread_should_stop()))
			continue;
		if (kthread_should_stop())
			break;
		WRITE_ONCE(*client.tick, 0);
		mutex_lock(&dsp_relay_lock);
		for (int n = 0; n < TDM_CHANNELS; n++)
			relay_channel(n);
		mutex_unlock(&dsp_relay_lock);
	}
	return 0;
}

static void show_record(struct capture_text *out, int i, const struct capture_record *record)
{
	char *text = out->text;
	const size_t size = sizeof(out->text);

	out->length += scnprintf(text + out->length, size - out->length, "%2d %i ms ch:%2d", i,
				 jiffies_to_msecs(record->time), record->channel);
	for (int b = 0; b < FRAME_BYTES; b++) {
		if (b % 16 == 0)
			out->length += scnprintf(text + out->length, size - out->length, "\n\t");
		out->length += scnprintf(text + out->length, size - out->length, "%02x ",
					 record->frame[b]);
	}
	out->length += scnprintf(text + out->length, size - out->length, "\n");
}

/* The text is made at the open, so that one capture is shown once, whatever the reads. */
static int capture_open(struct inode *inode, struct file *file)
{
	struct capture *c = pde_data(inode);
	struct capture_text *out = kzalloc(sizeof(*out), GFP_KERNEL);

	if (!out)
		return -ENOMEM;
	if (c->fill < CAPTURE_RECORDS) {
		out->length = scnprintf(out->text, sizeof(out->text), "try again\n");
	} else {
		for (int i = 0; i < CAPTURE_RECORDS; i++)
			show_record(out, i, &c->records[i]);
		c->fill = 0;
	}
	file->private_data = out;
	return 0;
}

static ssize_t capture_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	const struct capture_text *out = file->private_data;
	size_t left;

	if (*pos < 0 || *pos >= out->length)
		return 0;
	left = min_t(size_t, count, out->length - *pos);
	if (copy_to_user(buf, out->text + *pos, left))
		return -EFAULT;
	*pos += left;
	return left;
}

static int capture_release(struct inode *inode, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static const struct proc_ops capture_ops = {
	.proc_open = capture_open,
	.proc_read = capture_read,
	.proc_lseek = default_llseek,
	.proc_release = capture_release,
};

static void create_capture_file(struct capture *c, const char *creator)
{
	c->entry = proc_create_data(c->name, 0444, NULL, &capture_ops, c);
	if (!c->entry)
		pr_err("%s failed\n", creator);
}

/* Right after loading, a read shows empty records. */
void dsp_relay_reset(void)
{
	memset(bp2tdm_dbg.records, 0, sizeof(bp2tdm_dbg.records));
	memset(tdm2bp_dbg.records, 0, sizeof(tdm2bp_dbg.records));
	bp2tdm_dbg.fill = tdm2bp_dbg.fill = CAPTURE_RECORDS;
	tdm_thread = NULL;
	registered = false;
}

void open_tdm_client(void)
{
	pr_notice("exec: %s.\n", __func__);
	create_capture_file(&bp2tdm_dbg, "bp2tdm_create_proc_files");
	create_capture_file(&tdm2bp_dbg, "tdm2bp_create_proc_files");
	memset(&client, 0, sizeof(client));
	if (tdm_register_client(&client)) {
		pr_err(" tdm_register_client failed\n");
		pr_err("%s failed\n", __func__);
		return;
	}
	registered = true;
	tdm_thread = kthread_run(relay_thread, NULL, "tdm_thread");
	if (IS_ERR(tdm_thread)) {
		pr_err("%s failed\n", "tdm_thread");
		tdm_thread = NULL;
	}
}

/* Undoes only what the open did. */
void close_tdm_client(void)
{
	pr_notice("exec: %s.\n", __func__);
	proc_remove(bp2tdm_dbg.entry);
	proc_remove(tdm2bp_dbg.entry);
	bp2tdm_dbg.entry = tdm2bp_dbg.entry = NULL;
	if (tdm_thread)
		kthread_stop(tdm_thread);
	tdm_thread = NULL;
	if (registered)
		tdm_deregister_client(&client);
	registered = false;
}
