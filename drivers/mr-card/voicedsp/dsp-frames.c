/* The frame devices: /dev/pcm2adpcmdsp%d (write side, 245) and /dev/adpcm2pcmdsp%d (read side,
 * 244), one file for each of a DSP's 16 channels of a side, one 80-byte frame for each tick of the
 * TDM bus; and the operations by which the relay thread moves the frames. Readers and writers take
 * no lock: the relay sets rx_ready and clears tx_pending, readers clear the one and writers set the
 * other, each with release when it is done with the frame and acquire before it touches it. Only a
 * start, which frees the codec states that the relay codes with, waits for the relay's pass to end.
 */
#include "drivers/mr-card/voicedsp/voicedsp.h"

DEFINE_MUTEX(dsp_relay_lock);

static void free_codecs(struct dsp_channel *ch)
{
	kfree(ch->encoder);
	kfree(ch->decoder);
	kfree(ch->encode_out);
	kfree(ch->decode_out);
	ch->encoder = ch->decoder = NULL;
	ch->encode_out = ch->decode_out = NULL;
}

void dsp_init_channels(struct voice_dsp *dsp)
{
	for (u32 c = 0; c < DSP_CHANNELS; c++) {
		dsp->write_channels[c] = (struct dsp_channel){
			.channel = c, .dsp = dsp, .tx_frame = dsp->tx_area + c * FRAME_BYTES
		};
		dsp->read_channels[c] =
			(struct dsp_channel){ .is_read_side = 1,
					      .channel = c,
					      .dsp = dsp,
					      .rx_frame = dsp->rx_area + c * FRAME_BYTES };
	}
}

void dsp_free_channels(struct voice_dsp *dsp)
{
	for (u32 c = 0; c < DSP_CHANNELS; c++) {
		free_codecs(&dsp->write_channels[c]);
		free_codecs(&dsp->read_channels[c]);
	}
}

static int frame_open(struct inode *inode, struct file *file)
{
	const unsigned int major = imajor(inode), minor = iminor(inode);
	struct voice_dsp *dsp = minor < DSPS ? get_dsp_devices(minor) : NULL;
	struct dsp_channel *channels;

	if (!dsp || (major != READ_SIDE_MAJOR && major != WRITE_SIDE_MAJOR))
		return -ENODEV;
	channels = major == READ_SIDE_MAJOR ? dsp->read_channels : dsp->write_channels;
	for (int c = 0; c < DSP_CHANNELS; c++) {
		struct dsp_channel *ch = &channels[c];

		if (test_and_set_bit(0, &ch->busy))
			continue;
		ch->rx_ready = 0;
		ch->tx_pending = 0;
		file->private_data = ch;
		return 0;
	}
	return -EBUSY;
}

static int frame_release(struct inode *inode, struct file *file)
{
	struct dsp_channel *ch = file->private_data;

	ch->active = 0;
	clear_bit(0, &ch->busy);
	return 0;
}

static int make_codecs(struct dsp_channel *ch, u8 mode)
{
	const int law = mode == DSP_MODE_PCMU ? 0 : G726_LAW_ALAW;

	ch->encode_out = kzalloc(FRAME_BYTES, GFP_KERNEL);
	ch->decode_out = kzalloc(FRAME_BYTES, GFP_KERNEL);
	ch->encoder = g726_init_state(law);
	ch->decoder = g726_init_state(law);
	if (ch->encode_out && ch->decode_out && ch->encoder && ch->decoder)
		return 0;
	free_codecs(ch);
	return -ENOMEM;
}

/* The relay may be working on the channel with its codec states on another CPU; they go only
 * between its passes. */
static void start(struct dsp_channel *ch, unsigned long arg)
{
	struct voice_dsp *dsp = ch->dsp;
	const u8 mode = arg & 0xFF, gain = (arg >> 8) & 0xFF;
	const u32 size = mode == DSP_MODE_G726 ? PACKED_BYTES : FRAME_BYTES;

	mutex_lock(&dsp_relay_lock);
	ch->active = 0;
	free_codecs(ch);
	if (dsp->present) {
		mutex_lock(&dsp->hpi_lock);
		dsp_queue_command(dsp, ch->channel, !ch->is_read_side, COMMAND_START, mode, gain);
		mutex_unlock(&dsp->hpi_lock);
	} else if (mode != DSP_MODE_G726 && make_codecs(ch, mode)) {
		pr_err("voicedsp%d: no memory for the codec of channel %d\n", dsp->index,
		       ch->channel);
	}
	ch->tx_pending = ch->rx_ready = 0;
	ch->rx_frames = ch->tx_frames = ch->rx_overruns = ch->tx_underruns = 0;
	ch->mode = mode;
	if (ch->is_read_side)
		ch->read_size = size;
	else
		ch->write_size = size;
	ch->active = 1;
	mutex_unlock(&dsp_relay_lock);
}

static long frame_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct dsp_channel *ch = file->private_data;

	switch (cmd) {
	case DSP_FRAME_START:
		start(ch, arg);
		return 0;
	case DSP_FRAME_STOP:
		ch->active = 0;
		ch->silence_sent = 0;
		return 0;
	default:
		return -EINVAL;
	}
}

static ssize_t frame_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct dsp_channel *ch = file->private_data;

	if (count != ch->write_size && count != 0)
		return -EINVAL;
	if (smp_load_acquire(&ch->tx_pending)) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(ch->dsp->tx_waitq, !smp_load_acquire(&ch->tx_pending)))
			return -ERESTARTSYS;
	}
	if (copy_from_user(ch->tx_frame, buf, count))
		return -EFAULT;
	smp_store_release(&ch->tx_pending, 1);
	return count;
}

static ssize_t frame_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct dsp_channel *ch = file->private_data;

	if (count != ch->read_size)
		return -EINVAL;
	if (!smp_load_acquire(&ch->rx_ready)) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(ch->dsp->rx_waitq, smp_load_acquire(&ch->rx_ready)))
			return -ERESTARTSYS;
	}
	if (copy_to_user(buf, ch->decoder ? ch->decode_out : ch->rx_frame, count))
		return -EFAULT;
	smp_store_release(&ch->rx_ready, 0);
	return count;
}

static __poll_t frame_poll(struct file *file, poll_table *wait)
{
	struct dsp_channel *ch = file->private_data;

	poll_wait(file, &ch->dsp->rx_waitq, wait);
	poll_wait(file, &ch->dsp->tx_waitq, wait);
	return (READ_ONCE(ch->rx_ready) ? EPOLLIN | EPOLLRDNORM : 0) |
	       (READ_ONCE(ch->tx_pending) ? 0 : EPOLLOUT | EPOLLWRNORM);
}

const struct file_operations dsp_frame_fops = {
	.owner = THIS_MODULE,
	.open = frame_open,
	.release = frame_release,
	.unlocked_ioctl = frame_ioctl,
	.read = frame_read,
	.write = frame_write,
	.poll = frame_poll,
};

static struct dsp_channel *tdm_channel(int n, bool read_side)
{
	struct voice_dsp *dsp =
		n >= 0 && n < TDM_CHANNELS ? get_dsp_devices(n / DSP_CHANNELS) : NULL;

	if (!dsp)
		return NULL;
	return read_side ? &dsp->read_channels[n % DSP_CHANNELS]
			 : &dsp->write_channels[n % DSP_CHANNELS];
}

int dsp_bp2tdm_to_external(int n, u8 **buffer)
{
	struct dsp_channel *ch = tdm_channel(n, true);

	if (!ch || !ch->active)
		return 0;
	if (smp_load_acquire(&ch->rx_ready)) {
		ch->rx_overruns++;
		ch->dsp->tdm_rx_overruns++;
	}
	*buffer = ch->rx_frame;
	return 1;
}
EXPORT_SYMBOL(dsp_bp2tdm_to_external);

/* Byte i takes the low nibbles of bytes 2i and 2i + 1, the first in its high nibble. */
static void pack(u8 *frame)
{
	for (int i = 0; i < PACKED_BYTES; i++)
		frame[i] = (frame[2 * i] & 0xF) << 4 | (frame[2 * i + 1] & 0xF);
}

/* The reverse, from the last byte backwards, so that it works in place. */
static void spread(const u8 *packed, u8 *frame)
{
	for (int i = PACKED_BYTES - 1; i >= 0; i--) {
		const u8 byte = packed[i];

		frame[2 * i] = byte >> 4;
		frame[2 * i + 1] = byte & 0xF;
	}
}

/* The frame is made ready only once it has been packed and decoded. */
void dsp_wakeup_bp2tdm_to_external(int n)
{
	struct dsp_channel *ch = tdm_channel(n, true);

	if (!ch)
		return;
	ch->rx_frames++;
	ch->dsp->tdm_rx_frames++;
	if (ch->decoder || ch->mode == DSP_MODE_G726)
		pack(ch->rx_frame);
	if (ch->decoder && ch->decode_out)
		g726_decode_frame(ch->decoder, ch->rx_frame, ch->decode_out, FRAME_BYTES);
	smp_store_release(&ch->rx_ready, 1);
	wake_up_interruptible_all(&ch->dsp->rx_waitq);
}
EXPORT_SYMBOL(dsp_wakeup_bp2tdm_to_external);

int dsp_tdm2bp_from_external(int n, u8 **buffer)
{
	struct dsp_channel *ch = tdm_channel(n, false);

	if (!ch)
		return 0;
	if (!ch->active) {
		if (ch->silence_sent)
			return 0;
		ch->silence_sent = 1;
		*buffer = (u8 *)dsp_silence;
		return 2;
	}
	if (!smp_load_acquire(&ch->tx_pending)) {
		ch->tx_underruns++;
		ch->dsp->tdm_tx_underruns++;
		*buffer = (u8 *)dsp_silence;
	} else if (ch->encoder && ch->encode_out) {
		g726_encode_frame(ch->encoder, ch->tx_frame, ch->encode_out, FRAME_BYTES);
		spread(ch->encode_out, ch->encode_out);
		*buffer = ch->encode_out;
	} else {
		if (ch->mode == DSP_MODE_G726)
			spread(ch->tx_frame, ch->tx_frame);
		*buffer = ch->tx_frame;
	}
	return 1;
}
EXPORT_SYMBOL(dsp_tdm2bp_from_external);

void dsp_wakeup_tdm2bp_from_external(int n)
{
	struct dsp_channel *ch = tdm_channel(n, false);

	if (!ch)
		return;
	smp_store_release(&ch->tx_pending, 0);
	ch->tx_frames++;
	ch->dsp->tdm_tx_frames++;
	wake_up_interruptible_all(&ch->dsp->tx_waitq);
}
EXPORT_SYMBOL(dsp_wakeup_tdm2bp_from_external);
