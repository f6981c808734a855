/* The card driver "rfp": one card record for each RFP line card, one message device for each of its
 * ports, the statistics attribute rfp2_stats, the card's UART and the poll timer of the ports.
 * A message is a length byte N, counting itself, then N - 1 bytes of which the first is the code.
 */
#include "drivers/qbp/drivers/rfphdlc/rfphdlc.h"

#define DEVICE_NAME "rfp2"
#define NODE_NAME "rpn"
#define ERROR_LEVEL_JAIL 40
#define STATS_SIZE 4096
#define PLL_OUT_OF_LOCK 0x0a
#define PLL_PROLONG 0x0c
#define PLL_SHORT 0x0e
#define EIGHT_PORTS 12 /* sub-devices of a card with 8 ports */
#define TWO_PORTS 6

bool l1_trace_frames;
module_param(l1_trace_frames, bool, 0644);
bool l1_debug_rx_fsm;
module_param(l1_debug_rx_fsm, bool, 0644);
static char *bif_card_firmware = "jtag_bp_bif_fpga_hdlc.rbf";
module_param(bif_card_firmware, charp, 0644);

static bool probed[QBP_SLOTS];
static struct rfp_card *cards[QBP_SLOTS]; /* for open, under cards_lock */
static DEFINE_MUTEX(cards_lock);

int from_hard_fifo_put(struct rfp_device *dev, const u8 *data, int length)
{
	const u8 size = length + 1;

	if (kfifo_avail(&dev->from_hard) < size) {
		/* A message that fits only in part would break the framing of all that follow. */
		pr_err("%s buffer full\n", __func__);
	} else {
		kfifo_in(&dev->from_hard, &size, 1);
		kfifo_in(&dev->from_hard, data, length);
	}
	wake_up_interruptible(&dev->from_hard_wq);
	return length;
}

static void free_card(struct kref *references)
{
	struct rfp_card *card = container_of(references, struct rfp_card, references);

	for (unsigned int p = 0; p < RFP_PORTS; p++) {
		struct rfp_device *dev = &card->devices[p];

		kfree(dev->pending);
		kfree(dev->read_buffer);
		kfree(dev->write_buffer);
		kfifo_free(&dev->from_hard);
		kfifo_free(&dev->to_hard);
	}
	kfree(card);
}

static int rfp2_open(struct inode *inode, struct file *file)
{
	const unsigned int slot = iminor(inode) / RFP_PORTS;
	const unsigned int p = iminor(inode) % RFP_PORTS;
	struct rfp_card *card = NULL;

	mutex_lock(&cards_lock);
	if (slot < QBP_SLOTS)
		card = cards[slot];
	if (card && p < card->port_count)
		kref_get(&card->references);
	else
		card = NULL;
	mutex_unlock(&cards_lock);
	if (!card)
		return -ENODEV;
	file->private_data = &card->devices[p];
	return 0;
}

static int rfp2_release(struct inode *inode, struct file *file)
{
	struct rfp_device *dev = file->private_data;

	kref_put(&dev->card->references, free_card);
	return 0;
}

static bool gone(const struct rfp_device *dev)
{
	return READ_ONCE(dev->card->gone);
}

static long rfp2_ioctl(struct file *file, unsigned int command, unsigned long argument)
{
	return gone(file->private_data) ? -ENODEV : 0;
}

static ssize_t rfp2_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct rfp_device *dev = file->private_data;
	unsigned long flags;
	unsigned int taken;
	ssize_t result;

	for (;;) {
		if (down_interruptible(&dev->lock))
			return -ERESTARTSYS;
		if (gone(dev)) {
			up(&dev->lock);
			return -ENODEV;
		}
		if (!kfifo_is_empty(&dev->from_hard))
			break;
		up(&dev->lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(dev->from_hard_wq,
					     !kfifo_is_empty(&dev->from_hard) || gone(dev)))
			return -ERESTARTSYS;
	}
	spin_lock_irqsave(&dev->card->lock, flags);
	taken = kfifo_out(&dev->from_hard, dev->read_buffer, min_t(size_t, count, RFP_FIFO_SIZE));
	spin_unlock_irqrestore(&dev->card->lock, flags);
	result = copy_to_user(buf, dev->read_buffer, taken) ? -EFAULT : taken;
	up(&dev->lock);
	return result;
}

/* Returns the bytes of buf that were taken, or an error. */
static ssize_t write_message(struct rfp_device *dev, const char __user *buf, size_t left)
{
	struct rfp_frame *frame = dev->pending;
	size_t taken = 0;
	size_t part;

	if (!frame) {
		u8 length;

		frame = bl2_alloc_tx_frame(dev->port);
		if (!frame)
			return -ENOMEM;
		if (copy_from_user(&length, buf, 1)) {
			bl2_free_tx_frame(dev->port, frame);
			return -EFAULT;
		}
		if (length > RFP_RECORD_MAX) {
			pr_err("DDDDDDDDDDDDDDDDDDDd\n");
			bl2_free_tx_frame(dev->port, frame);
			return -EFAULT;
		}
		frame->length = length;
		taken = 1;
		dev->pending = frame;
	}
	part = min_t(size_t, frame->length > 1 ? frame->length - 1 - frame->filled : 0,
		     left - taken);
	if (copy_from_user(frame->bytes + 1 + frame->filled, buf + taken, part))
		return -EFAULT;
	frame->filled += part;
	taken += part;
	if (frame->length < 2) {
		/* No code: the RFP could only fail to acknowledge it, and the link would restart.
		 */
		dev->pending = NULL;
		bl2_free_tx_frame(dev->port, frame);
	} else if (frame->filled == frame->length - 1) {
		dev->pending = NULL;
		if (!sdu_to_bif2(dev->port, frame)) {
			kfree(frame);
			return -ENODEV;
		}
	}
	return taken;
}

static ssize_t rfp2_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct rfp_device *dev = file->private_data;
	size_t done = 0;

	if (down_interruptible(&dev->lock))
		return -ERESTARTSYS;
	if (count == 0 || gone(dev)) {
		up(&dev->lock);
		return count == 0 ? 0 : -ENODEV;
	}
	for (;;) {
		const ssize_t taken = write_message(dev, buf + done, count - done);

		up(&dev->lock);
		if (taken < 0)
			return taken;
		done += taken;
		if (done == count)
			return count;
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (down_interruptible(&dev->lock))
			return -ERESTARTSYS;
		if (gone(dev)) {
			up(&dev->lock);
			return -ENODEV;
		}
	}
}

static __poll_t rfp2_poll(struct file *file, poll_table *wait)
{
	struct rfp_device *dev = file->private_data;
	__poll_t mask = 0;

	down(&dev->lock);
	poll_wait(file, &dev->from_hard_wq, wait);
	poll_wait(file, &dev->to_hard_wq, wait);
	if (gone(dev)) {
		mask = EPOLLERR | EPOLLHUP;
	} else {
		if (!kfifo_is_empty(&dev->from_hard))
			mask |= EPOLLIN | EPOLLRDNORM;
		if (kfifo_len(&dev->to_hard) < RFP_FIFO_SIZE)
			mask |= EPOLLOUT | EPOLLWRNORM;
	}
	up(&dev->lock);
	return mask;
}

static const struct file_operations rfp2_fops = {
	.owner = THIS_MODULE,
	.open = rfp2_open,
	.release = rfp2_release,
	.unlocked_ioctl = rfp2_ioctl,
	.read = rfp2_read,
	.write = rfp2_write,
	.poll = rfp2_poll,
};

static struct rfp_card *card_of(struct device *dev)
{
	return dev_get_drvdata(dev);
}

static unsigned int show_port(char *buf, unsigned int at, unsigned int slot, unsigned int p)
{
	const unsigned int index = slot * RFP_PORTS + p;
	const struct rfp_l2_stats *s = get_statistics_l2(index);
	const u32 *too_long = get_statistics_l1(index);
	u32 total;
	u8 ratio;

	if (!s || !too_long)
		return at;
	total = s->wrong_sequence + s->ok_sequence;
	ratio = s->wrong_sequence ? (total / 2 + s->wrong_sequence * 100) / total : 0;
	if (!s->wrong_sequence && !s->invalid_header && !s->reset_frames && !*too_long)
		return at;
	at += scnprintf(
		buf + at, STATS_SIZE - at,
		"rpn(%d,%d): wrong/ok/ratio/err_level(%d)/n_jailed -sequence=%d/%d/%d%%/%d/%d\n",
		slot + 1, p, ERROR_LEVEL_JAIL, s->wrong_sequence, s->ok_sequence, ratio,
		s->error_level, s->jailed);
	return at + scnprintf(buf + at, STATS_SIZE - at,
			      "        : invalid_header=%d n_resetframes=%d frame_to_long=%d \n",
			      s->invalid_header, s->reset_frames, *too_long);
}

static ssize_t rfp2_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static const u32 counters[] = { PLL_OUT_OF_LOCK, PLL_PROLONG, PLL_SHORT };
	struct rfp_card *card = card_of(dev);
	int pll[ARRAY_SIZE(counters)];
	unsigned int at;

	for (size_t i = 0; i < ARRAY_SIZE(counters); i++) {
		pll[i] = qbp_ioread16be(card->base + counters[i]);
		if (pll[i] < 0)
			return pll[i];
	}
	at = scnprintf(buf, STATS_SIZE, "PLL: outoflock=%d prolong=%d short=%d\n", pll[0], pll[1],
		       pll[2]);
	for (unsigned int p = 0; p < RFP_PORTS && card->slot < QBP_SLOTS; p++)
		at = show_port(buf, at, card->slot, p);
	return at;
}

static ssize_t rfp2_stats_store(struct device *dev, struct device_attribute *attr, const char *buf,
				size_t count)
{
	reset_statistics();
	pr_info("statistics for layer1 and layer2 has been reset by user\n");
	return count;
}
static DEVICE_ATTR(rfp2_stats, 0644, rfp2_stats_show, rfp2_stats_store);

/* What remove undoes; the memory goes with the card's last reference. */
static void remove_device(struct rfp_device *dev)
{
	if (dev->tlv)
		tlv_device_unregister(dev->tlv);
	dev->tlv = NULL;
	if (dev->cdev)
		cdev_del(dev->cdev); /* frees one that was never added */
	dev->cdev = NULL;
}

static int set_up_device(struct rfp_card *card, unsigned int p)
{
	struct rfp_device *dev = &card->devices[p];
	const unsigned int number = card->slot * RFP_PORTS + p;
	int err;

	dev->read_buffer = kmalloc(RFP_FIFO_SIZE, GFP_KERNEL);
	dev->write_buffer = kmalloc(RFP_FIFO_SIZE, GFP_KERNEL);
	if (!dev->read_buffer || !dev->write_buffer ||
	    kfifo_alloc(&dev->from_hard, RFP_FIFO_SIZE, GFP_KERNEL) ||
	    kfifo_alloc(&dev->to_hard, RFP_FIFO_SIZE, GFP_KERNEL)) {
		pr_err("Unable to init rfp2_dev\n");
		return -ENOMEM;
	}
	dev->cdev = cdev_alloc();
	if (!dev->cdev)
		return -ENOMEM;
	dev->cdev->ops = &rfp2_fops;
	dev->cdev->owner = THIS_MODULE;
	err = cdev_add(dev->cdev, MKDEV(MAJOR(card->devt), number), 1);
	if (err)
		return err;
	card->ports[p].dev = dev;
	dev->tlv = tlv_device_register(NODE_NAME, &card->kd->dev, THIS_MODULE, number,
				       MKDEV(MAJOR(card->devt), number));
	if (IS_ERR(dev->tlv)) {
		err = PTR_ERR(dev->tlv);
		dev->tlv = NULL;
		return err;
	}
	return 0;
}

/* Marks the card gone, wakes every sleeper and undoes what probe did but the memory. */
static void take_down(struct rfp_card *card)
{
	unsigned long flags;

	mutex_lock(&cards_lock);
	if (cards[card->slot] == card)
		cards[card->slot] = NULL;
	mutex_unlock(&cards_lock);
	spin_lock_irqsave(&card->lock, flags);
	WRITE_ONCE(card->gone, true);
	spin_unlock_irqrestore(&card->lock, flags);
	for (unsigned int p = 0; p < card->port_count; p++) {
		wake_up_interruptible_all(&card->devices[p].from_hard_wq);
		wake_up_interruptible_all(&card->devices[p].to_hard_wq);
	}
	/* The timers first: a port in modem mode moves the UART's bytes from the poll timer. */
	del_timer_sync(&card->led_timer);
	bif_phys_exit(card);
	if (card->uart)
		fpga_rfp_uart_exit(card);
	for (unsigned int p = 0; p < RFP_PORTS; p++)
		remove_device(&card->devices[p]);
	if (card->region)
		unregister_chrdev_region(card->devt, RFP_PORTS);
}

static int load_fpga(struct device *dev)
{
	const struct firmware *image;
	const int err = request_firmware(&image, bif_card_firmware, dev);

	if (err) {
		pr_err("request_firmware failed\n");
		return err;
	}
	release_firmware(image);
	return 0;
}

static u8 port_count(u8 sub_devices)
{
	return sub_devices >= EIGHT_PORTS ? 8 : sub_devices >= TWO_PORTS ? 2 : 0;
}

static int set_up_ports(struct rfp_card *card)
{
	int err;

	for (unsigned int p = 0; p < card->port_count; p++) {
		struct rfp_port *port = &card->ports[p];

		port->number = p;
		port->slot = card->slot;
		port->l1.hdlc = l1_get_hdlc_base(card->base, p);
		port->cdv_register = l1_get_cdv_base(card->base, p);
		port->dnic_control = l1_get_dniccc_base(card->base, p);
		port->card_base = card->base;
	}
	bif_phys_init(card);
	err = alloc_chrdev_region(&card->devt, card->slot * RFP_PORTS, RFP_PORTS, DEVICE_NAME);
	if (err) {
		pr_warn("rfp2: could not major %d.\n", MAJOR(card->devt));
		return err;
	}
	card->region = true;
	for (unsigned int p = 0; p < card->port_count; p++) {
		err = set_up_device(card, p);
		if (err)
			return err;
	}
	return 0;
}

static int rfp2_probe(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct rfp_card *card;
	int err;

	pr_notice("exec: %s.\n", __func__);
	if (kd->slot >= QBP_SLOTS)
		return -ENODEV;
	probed[kd->slot] = false;
	err = load_fpga(dev);
	if (err)
		return err;
	probed[kd->slot] = true;
	card = kzalloc(sizeof(*card), GFP_KERNEL);
	if (!card) {
		pr_err("Memory exhausted\n");
		probed[kd->slot] = false;
		return -ENOMEM;
	}
	kref_init(&card->references);
	spin_lock_init(&card->lock);
	for (unsigned int p = 0; p < RFP_PORTS; p++) {
		struct rfp_device *port_dev = &card->devices[p];

		port_dev->card = card;
		port_dev->port = &card->ports[p];
		init_waitqueue_head(&port_dev->from_hard_wq);
		init_waitqueue_head(&port_dev->to_hard_wq);
		sema_init(&port_dev->lock, 1);
	}
	card->kd = kd;
	card->slot = kd->slot;
	dev_set_drvdata(dev, card);
	err = qbp_request_resources(kd);
	if (err) {
		pr_err("Memory region busy\n");
		goto free_card;
	}
	if (qbp_map_io_resources(kd)) {
		pr_err("Unable to map registers\n");
		err = -EIO;
		goto release;
	}
	card->base = kd->base;
	pr_info("%s: this is the base pointer %p\n", __func__, card->base);
	card->port_count = port_count(kd->n_sub_dev);
	cpower_led_set(card->base, 0);
	err = set_up_ports(card);
	if (err)
		goto take_down;
	card->uart = fpga_rfp_uart_init(card) == 0;
	cpower_led_set(card->base, 1);
	cpower_timer_init(card);
	if (device_create_file(dev, &dev_attr_rfp2_stats))
		pr_err("sysfs_create_file failed\n");
	mutex_lock(&cards_lock);
	cards[card->slot] = card;
	mutex_unlock(&cards_lock);
	return 0;

take_down:
	take_down(card);
	qbp_unmap_io_resources(kd);
release:
	qbp_release_resources(kd);
free_card:
	dev_set_drvdata(dev, NULL);
	kref_put(&card->references, free_card);
	probed[kd->slot] = false;
	return err;
}

static int rfp2_remove(struct device *dev)
{
	struct qbp_device *kd = to_qbp_device(dev);
	struct rfp_card *card = card_of(dev);

	pr_notice("exec: %s slot=%d\n", __func__, kd->slot);
	if (kd->slot >= QBP_SLOTS || !probed[kd->slot] || !card)
		return 0;
	probed[kd->slot] = false;
	device_remove_file(dev, &dev_attr_rfp2_stats);
	take_down(card);
	qbp_unmap_io_resources(kd);
	qbp_release_resources(kd);
	dev_set_drvdata(dev, NULL);
	kref_put(&card->references, free_card);
	pr_notice("exec: %s done.\n", __func__);
	return 0;
}

static const struct qbp_device_id rfp2_ids[] = {
	{ QBP_VENDOR, QBP_DEVICE_RFP_CARD, 0, "rfp" },
	{},
};

static struct qbp_driver rfp2_driver = {
	.version = "0.01",
	.id_table = rfp2_ids,
	.driver = { .name = "rfp", .probe = rfp2_probe, .remove = rfp2_remove },
};

static int __init rfp2_init(void)
{
	int err;

	pr_notice("exec: %s.\n", __func__);
	memset(probed, 0, sizeof(probed));
	l1_trace_frames = false;
	l1_debug_rx_fsm = false;
	err = qbp_register_driver(&rfp2_driver);
	pr_notice("exec: %s done.\n", __func__);
	return err;
}

static void __exit rfp2_exit(void)
{
	pr_notice("exec: %s.\n", __func__);
	qbp_unregister_driver(&rfp2_driver);
}

module_init(rfp2_init);
module_exit(rfp2_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The RFP line cards on the backplane");
