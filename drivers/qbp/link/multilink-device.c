/* The multi-link controller, a token ring between the shelves: its node, its attributes and its
 * set-up. */
#include "drivers/board_support.h"
#include "drivers/qbp/link/multilink.h"

#define DEVICE_NAME "Multi Link Controller"
#define DEVICE_MAJOR 235

#define BAUD_RATE 8
#define TOKEN_DELAY 200
#define ALMOST_FULL_LEVEL 0x400
#define MASTER_SHELF 1

#define PRIORITY_SIZE 1
#define MIN_FRAME 4
#define RX_STREAM_SIZE 40960
#define RX_ASSEMBLY_SIZE 4096

static struct multilink *multilink;

static void stop_controller(struct multilink *ml)
{
	if (!ml->running)
		return;
	ml_write(ml, 0, ML_REG_CONTROL);
	free_irq(ml->irq, ml);
	ml->running = false;
}

static int set_shelf_address(struct multilink *ml, s32 address)
{
	int err;

	stop_controller(ml);
	if (address < 0) {
		ml->role = ML_DISABLED;
		return 0;
	}
	ml->role = (u8)address == MASTER_SHELF ? ML_MASTER : ML_SLAVE;
	ml_write(ml, BAUD_RATE, ML_REG_BAUD_RATE);
	ml_write(ml, address, ML_REG_SHELF_ADDRESS);
	ml_write(ml, TOKEN_DELAY, ML_REG_TOKEN_DELAY);
	ml_write(ml, ALMOST_FULL_LEVEL, ML_REG_ALMOST_FULL);
	err = request_irq(ml->irq, multilink_isr, 0, "multilink", ml);
	if (err)
		return err;
	ml_reset_fifos(ml);
	ml_write(ml, ML_CONTROL_RUN, ML_REG_CONTROL);
	ml->running = true;
	ml_wake_thread(ml); /* messages may have queued up meanwhile */
	return 0;
}

static void do_cmd_user_startstop_token(struct multilink *ml, bool start)
{
	spin_lock_irq(&ml->lock);
	switch (ml->role) {
	case ML_UNDEFINED:
		pr_err("%s Shelf address is undefined!!\n", __func__);
		break;
	case ML_DISABLED:
		break;
	case ML_MASTER:
		ml_change_control(ml, ML_CONTROL_TOKEN_GENERATE | ML_CONTROL_TOKEN_ENABLE, start);
		ml->count.token_restart_cnt += start;
		break;
	case ML_SLAVE:
		ml_change_control(ml, ML_CONTROL_TOKEN_ENABLE, start);
		break;
	}
	spin_unlock_irq(&ml->lock);
}

static u32 token_count(struct multilink *ml)
{
	u32 high = ml_read(ml, ML_REG_TOKENS_HIGH);

	return high << 16 | ml_read(ml, ML_REG_TOKENS_LOW);
}

static long multilink_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct multilink *ml = multilink;
	u32 __user *word = (u32 __user *)arg;
	u32 value;
	int err = 0;

	switch (cmd) {
	case CMD_USER_SET_SHELF_ADDRESS:
		err = get_user(value, word);
		if (err) {
			pr_err("%s CMD_USER_SET_SHELF_ADDRESS failed!, err = %d\n", __func__, err);
			break;
		}
		pr_info("%s - CMD_USER_SET_SHELF_ADDRESS: 0x%08x\n", __func__, value);
		mutex_lock(&ml->setup_lock);
		err = set_shelf_address(ml, value);
		mutex_unlock(&ml->setup_lock);
		break;
	case CMD_USER_GET_TOKEN:
		value = token_count(ml);
		err = put_user(value, word);
		if (err)
			pr_err("%s CMD_USER_GET_TOKEN failed!, err = %d\n", __func__, err);
		break;
	case CMD_USER_START_TOKEN:
		do_cmd_user_startstop_token(ml, true);
		pr_info("%s - CMD_USER_START_TOKEN\n", __func__);
		break;
	case CMD_USER_STOP_TOKEN:
		do_cmd_user_startstop_token(ml, false);
		pr_info("%s - CMD_USER_STOP_TOKEN\n", __func__);
		break;
	default:
		pr_err("%s - unsupported cmd: %d\n", __func__, cmd);
	}
	return err;
}

static bool queue_for_sending(struct multilink *ml, u8 priority, struct ml_message *message)
{
	bool high = priority == MULTILINK_HIGH_PRIORITY;
	bool queued;

	spin_lock_irq(&ml->lock);
	if (high)
		ml->count.from_user_msg_h_cnt++;
	else
		ml->count.from_user_msg_l_cnt++;
	queued = write_to_ringbuffer(high ? &ml->from_user_high : &ml->from_user_low, message);
	if (!queued)
		ml->count.from_user_rb_overflow++;
	if (!ml->tx_waits_for_room)
		ml_wake_thread(ml);
	spin_unlock_irq(&ml->lock);
	return queued;
}

static ssize_t refuse_corrupt(struct multilink *ml)
{
	ml->count.from_user_msg_corrupt++;
	return -EINVAL;
}

static ssize_t multilink_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct multilink *ml = multilink;
	struct ml_message *message;
	ssize_t err;
	u8 priority;

	if (count < MIN_FRAME || count > MULTILINK_MAX_FRAME)
		return refuse_corrupt(ml);
	message = ml_message_alloc(count - PRIORITY_SIZE, GFP_KERNEL);
	if (!message)
		return -ENOMEM;

	if (get_user(priority, buf) ||
	    copy_from_user(message->bytes, buf + PRIORITY_SIZE, message->size))
		err = -EFAULT;
	else if (get_unaligned_le16(message->bytes) != message->size - ML_LENGTH_SIZE)
		err = refuse_corrupt(ml);
	else if (!queue_for_sending(ml, priority, message))
		err = -ENOSPC;
	else
		return count;
	kfree(message);
	return err;
}

static struct ml_message *take_received(struct multilink *ml, size_t room)
{
	struct ml_message *message = NULL;
	int length;

	spin_lock_irq(&ml->lock);
	length = get_ringbuffer_next_length(&ml->to_user);
	if (length >= 0 && length <= room)
		message = read_from_ringbuffer(&ml->to_user);
	spin_unlock_irq(&ml->lock);
	return message;
}

static ssize_t multilink_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct multilink *ml = multilink;
	struct ml_message *message;
	size_t copied = 0;

	if (is_ringbuffer_empty(&ml->to_user) && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	if (wait_event_interruptible(ml->to_user_waitq, !is_ringbuffer_empty(&ml->to_user)))
		return -EFAULT;

	while ((message = take_received(ml, count - copied))) {
		bool failed = copy_to_user(buf + copied, message->bytes, message->size);

		copied += message->size;
		kfree(message);
		if (failed)
			return -EFAULT;
		ml->count.to_user_msg_posted++;
	}
	return copied ? (ssize_t)copied : -EINVAL;
}

static __poll_t multilink_poll(struct file *file, poll_table *wait)
{
	struct multilink *ml = multilink;

	poll_wait(file, &ml->to_user_waitq, wait);
	return EPOLLOUT | EPOLLWRNORM |
	       (is_ringbuffer_empty(&ml->to_user) ? 0 : EPOLLIN | EPOLLRDNORM);
}

static const struct file_operations multilink_fops = {
	.owner = THIS_MODULE,
	.read = multilink_read,
	.write = multilink_write,
	.poll = multilink_poll,
	.unlocked_ioctl = multilink_ioctl,
};

static int show_registers(struct multilink *ml, char *buf)
{
	static const char *const status_bits[] = { "msg in rx fifo|", "tx fifo empty|",
						   "rx fifo almost full|", "rx fifo full|",
						   "rx fifo empty|" };
	u16 rx = ml_read(ml, ML_REG_RX_STATUS);
	u16 tx = ml_read(ml, ML_REG_TX_STATUS);
	u16 status = ml_read(ml, ML_REG_STATUS);
	int at = sysfs_emit(buf, "\nfifo_rx_status = nmsg: %d ndata: %d\n", ML_FIFO_MESSAGES(rx),
			    ML_FIFO_WORDS(rx));

	at += sysfs_emit_at(buf, at, "fifo_tx_status = nmsg: %d ndata: %d\n", ML_FIFO_MESSAGES(tx),
			    ML_FIFO_WORDS(tx));
	at += sysfs_emit_at(buf, at, "status         = %04x - ", status);
	for (size_t bit = 0; bit < ARRAY_SIZE(status_bits); bit++) {
		if (status & BIT(bit))
			at += sysfs_emit_at(buf, at, "%s", status_bits[bit]);
	}
	at += sysfs_emit_at(buf, at, "\ntoken count    = %d\n\n", token_count(ml));
	at += sysfs_emit_at(buf, at, "baudrate       = %04x\n", ml_read(ml, ML_REG_BAUD_RATE));
	at += sysfs_emit_at(buf, at, "shelf_address  = %04x\n", ml_read(ml, ML_REG_SHELF_ADDRESS));
	at += sysfs_emit_at(buf, at, "control        = %04x\n", ml_read(ml, ML_REG_CONTROL));
	at += sysfs_emit_at(buf, at, "token_delay    = %04x\n", ml_read(ml, ML_REG_TOKEN_DELAY));
	at += sysfs_emit_at(buf, at, "almost_full    = %04x\n\n", ml_read(ml, ML_REG_ALMOST_FULL));
	return at;
}

static ssize_t multilink_stats_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct multilink *ml = multilink;
	const struct ml_counters *c = &ml->count;
	int at = show_registers(ml, buf);

	at += sysfs_emit_at(
		buf, at, "datalink err   = dle: %d length: %d checksum: %d stx: %d etx: %d\n",
		c->link_errors[MULTILINK_DLE_ERROR], c->link_errors[MULTILINK_LENGTH_ERROR],
		c->link_errors[MULTILINK_CHECKSUM_ERROR], c->link_errors[MULTILINK_STX_ERROR],
		c->link_errors[MULTILINK_ETX_ERROR]);
	at += sysfs_emit_at(
		buf, at,
		"internal err   = rx_msg_pending_corrupt: %d from_user_msg_corrupt: %d to_user_msg_corrupt: %d rx_stream_kfifo_overflow: %d from_user_rb_overflow: %d to_user_rb_overflow: %d token_restart_cnt: %d\n",
		c->rx_msg_pending_corrupt, c->from_user_msg_corrupt, c->to_user_msg_corrupt,
		c->rx_stream_kfifo_overflow, c->from_user_rb_overflow, c->to_user_rb_overflow,
		c->token_restart_cnt);
	at += sysfs_emit_at(
		buf, at,
		"msg stat = from_user_msg_h_cnt: %d from_user_msg_l_cnt: %d from_user_msg_posted: %d to_user_msg_cnt: %d to_user_msg_posted: %d rhigh empty: %d rlow empty: %d \n",
		c->from_user_msg_h_cnt, c->from_user_msg_l_cnt, c->from_user_msg_posted,
		c->to_user_msg_cnt, c->to_user_msg_posted, is_ringbuffer_empty(&ml->from_user_high),
		is_ringbuffer_empty(&ml->from_user_low));
	at += sysfs_emit_at(
		buf, at,
		"irq stat = total: %d rx_fifo_full: %d msg_in_rx_fifo: %d rx_fifo_almost_full: %d\n",
		c->interrupts, c->rx_fifo_full, c->msg_in_rx_fifo, c->rx_fifo_almost_full);
	ml_wake_thread(ml);
	return at;
}

static ssize_t set_reg_store(struct device *dev, struct device_attribute *attr, const char *buf,
			     size_t count)
{
	static const u8 registers[] = { ML_REG_BAUD_RATE, ML_REG_SHELF_ADDRESS, ML_REG_CONTROL,
					ML_REG_TOKEN_DELAY, ML_REG_ALMOST_FULL };
	int reg_id = -1, value = -1;

	if (sscanf(buf, "%i %i", &reg_id, &value) != 2) {
		pr_err("%s invalid value = %d\n", __func__, value);
	} else if (reg_id < 0 || reg_id >= ARRAY_SIZE(registers)) {
		pr_err("%s unknown reg_id = %d\n", __func__, reg_id);
	} else {
		ml_write(multilink, value, registers[reg_id]);
		pr_info("%s - buf %s reg_id %d value %x\n", __func__, buf, reg_id, value);
	}
	return count;
}

static ssize_t token_startstop_store(struct device *dev, struct device_attribute *attr,
				     const char *buf, size_t count)
{
	int start;

	if (sscanf(buf, "%i", &start) == 1)
		do_cmd_user_startstop_token(multilink, start);
	return count;
}

static DEVICE_ATTR_RO(multilink_stats);
static DEVICE_ATTR_WO(set_reg);
static DEVICE_ATTR_WO(token_startstop);

static struct attribute *attributes[] = {
	&dev_attr_multilink_stats.attr,
	&dev_attr_set_reg.attr,
	&dev_attr_token_startstop.attr,
	NULL,
};

static const struct attribute_group attribute_group = { .attrs = attributes };

static void free_state(struct multilink *ml)
{
	clear_ringbuffer(&ml->from_user_high);
	clear_ringbuffer(&ml->from_user_low);
	clear_ringbuffer(&ml->to_user);
	kfree(ml->tx_message);
	kfree(ml->rx_msg_pending);
	kfifo_free(&ml->rx_stream);
	if (ml->regs)
		iounmap(ml->regs);
	kfree(ml);
}

static struct multilink *allocate_state(const struct resource *res)
{
	struct multilink *ml = kzalloc(sizeof(*ml), GFP_KERNEL);

	if (!ml) {
		pr_err("Unable to alloc mem\n");
		return NULL;
	}
	ml->irq = GET_MFPGA_IRQ(MFPGA_IRQ_MULTILINK);
	spin_lock_init(&ml->lock);
	mutex_init(&ml->setup_lock);
	init_waitqueue_head(&ml->fpga_fifo_waitq);
	init_waitqueue_head(&ml->to_user_waitq);
	ml->regs = map_window(res);
	ml->rx_msg_pending = kmalloc(RX_ASSEMBLY_SIZE, GFP_KERNEL);

	if (!ml->regs)
		pr_err("Unable to map registers\n");
	else if (kfifo_alloc(&ml->rx_stream, RX_STREAM_SIZE, GFP_KERNEL))
		pr_err("Unable to alloc rx stream fifo mem\n");
	else if (!ml->rx_msg_pending)
		pr_err("Unable to alloc rx_msg_pending mem\n");
	else
		return ml;
	free_state(ml);
	return NULL;
}

static int multilink_probe(struct platform_device *pdev)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	int err;

	log_exec();
	if (!res) {
		pr_err("failed to get address\n");
		return -ENODEV;
	}
	pr_info("Phy base multilink = %x %x\n", RESOURCE_RANGE(res));
	multilink = allocate_state(res);
	if (!multilink)
		return -ENOMEM;

	err = register_chrdev(DEVICE_MAJOR, DEVICE_NAME, &multilink_fops);
	if (err) {
		pr_err("Unable to create Multi Link char device\n");
		goto free;
	}
	err = sysfs_create_group(&pdev->dev.kobj, &attribute_group);
	if (err)
		goto unregister;
	multilink->thread = kthread_run(multilink_thread, multilink, "multilink_thread");
	if (!IS_ERR(multilink->thread))
		return 0;

	err = PTR_ERR(multilink->thread);
	sysfs_remove_group(&pdev->dev.kobj, &attribute_group);
unregister:
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
free:
	free_state(multilink);
	return err;
}

static int multilink_remove(struct platform_device *pdev)
{
	log_exec();
	sysfs_remove_group(&pdev->dev.kobj, &attribute_group);
	unregister_chrdev(DEVICE_MAJOR, DEVICE_NAME);
	stop_controller(multilink);
	kthread_stop(multilink->thread);
	free_state(multilink);
	return 0;
}

DEFINE_NODE_DRIVER(multilink, "mfpga_multilink", "mfpga,multilink");
module_platform_driver(multilink_driver);
MODULE_DESCRIPTION("Multi-link between shelves");
MODULE_LICENSE("GPL");
